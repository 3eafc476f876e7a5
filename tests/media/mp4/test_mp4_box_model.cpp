// The MP4 file output and the box and field model: integer and bit-field output, write guards,
// the box tree's look-ups and insertion, field encodings, and the sizes of written boxes.

#include <gtest/gtest.h>

#include "media/mp4/Mp4Atom.h"
#include "media/mp4/Mp4Errors.h"
#include "media/mp4/Mp4File.h"
#include "media/mp4/Mp4TestUtil.h"

namespace samblor {
namespace {

using test::Bytes;

// Writes with `fn` into a fresh file and returns its bytes.
template <typename Fn>
Bytes written(Fn fn) {
  // The folder object is declared first so that it outlives the file object and still exists when
  // the bytes are read back.
  test::TempDir dir;
  const std::string path = dir.file("out.bin");
  {
    SmartPtr<Mp4File> file(new Mp4File());
    EXPECT_EQ(file->Open(path, "wb"), 0);
    fn(*file);
    // Closing flushes the buffered bytes; reading the file before this could return too little.
    file->Close();
  }
  return test::readFile(path);
}

// Integers go out with the high byte first and keep only the low bytes that fit: 0xAABBCCDD11 in
// four bytes loses 0xAA. A width of 5 is refused, returns 0 and writes nothing.
TEST(Mp4File, IntegersAndBitFields) {
  EXPECT_EQ(written([](Mp4File& f) { f.WriteInteger(0x0102, 2); }), (Bytes{0x01, 0x02}));
  EXPECT_EQ(written([](Mp4File& f) { f.WriteInteger(0x0102, 3); }), (Bytes{0x00, 0x01, 0x02}));
  EXPECT_EQ(written([](Mp4File& f) { f.WriteInteger(0xAABBCCDD11ull, 4); }), (Bytes{0xBB, 0xCC, 0xDD, 0x11}));
  EXPECT_EQ(written([](Mp4File& f) { EXPECT_EQ(f.WriteInteger(1, 5), 0u); }), Bytes{});
  // Bits fill a byte from the top: 7 in three bits is 111 and 1 in five bits is 00001, together
  // 11100001 or 0xE1.
  EXPECT_EQ(written([](Mp4File& f) {
              f.WriteBits(7, 3);
              f.WriteBits(1, 5);
            }),
            Bytes{0xE1});
  // The first two calls make 1 0000000, which is 0x80, and the next two make 11111 000, which is
  // 0xF8. A byte appears once its eight bits are complete.
  EXPECT_EQ(written([](Mp4File& f) {
              f.WriteBits(1, 1);
              f.WriteBits(0, 7);
              f.WriteBits(0x1F, 5);
              f.WriteBits(0, 3);
              f.WriteBits(0xFF, 8);  // outside 1..7: ignored
            }),
            (Bytes{0x80, 0xF8}));
}

TEST(Mp4File, GuardsAndPositions) {
  test::TempDir dir;
  const std::string path = dir.file("a.bin");
  SmartPtr<Mp4File> file(new Mp4File());
  const uint8_t bytes[] = {1, 2, 3, 4};
  EXPECT_EQ(file->Write(bytes, 4), 0u);  // not open
  EXPECT_EQ(file->GetPosition(), 0);
  ASSERT_EQ(file->Open(path, "wb"), 0);
  EXPECT_EQ(file->Open(path, "wb"), kMp4ErrAlreadyOpen);
  EXPECT_EQ(file->Write(bytes, 4), 4u);
  EXPECT_EQ(file->Write(nullptr, 4), 0u);
  EXPECT_EQ(file->GetPosition(), 4);
  // Writing in the middle overwrites and does not insert: the 9 replaces the 2 at offset 1 and
  // moves the position to 2, where the refused seek leaves it. The 3 and 4 behind it survive the
  // close.
  file->SetPosition(1);
  file->WriteInteger(9, 1);
  file->SetPosition(-5);  // ignored
  EXPECT_EQ(file->GetPosition(), 2);
  file->Close();
  EXPECT_EQ(test::readFile(path), (Bytes{1, 9, 3, 4}));

  // The same object can be opened again after Close, and the new mode decides whether it accepts
  // writes.
  ASSERT_EQ(file->Open(path, "rb"), 0);
  EXPECT_EQ(file->Write(bytes, 4), 0u);  // opened without "w"
  file->Close();
  EXPECT_EQ(test::readFile(path), (Bytes{1, 9, 3, 4}));
  EXPECT_EQ(file->Open(dir.file("missing/x.bin"), "wb"), kMp4ErrCannotCreate);
}

TEST(Mp4File, TruncateDropsWhatLiesPastThePosition) {
  test::TempDir dir;
  const std::string path = dir.file("t.bin");
  SmartPtr<Mp4File> file(new Mp4File());
  ASSERT_EQ(file->Open(path, "wb"), 0);
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  file->Write(bytes, 6);
  // The byte 0xAA lands at offset 2 and moves the position to 3, so Truncate cuts the six-byte
  // file to three bytes.
  file->SetPosition(2);
  file->WriteInteger(0xAA, 1);
  EXPECT_TRUE(file->Truncate());
  file->Close();
  EXPECT_EQ(test::readFile(path), (Bytes{1, 2, 0xAA}));
}

// Bytes still buffered when the file is closed may not fit on the disk: the close says so.
TEST(Mp4File, CloseReportsBytesThatCouldNotBeWritten) {
  Mp4File full;
  // This Linux device can be opened for writing, but data sent to it fails as if the disk were
  // full. The 64 bytes stay in the buffer, so the failure first shows when Close flushes them.
  ASSERT_EQ(full.Open("/dev/full", "wb"), 0);
  const uint8_t bytes[64] = {};
  EXPECT_EQ(full.Write(bytes, sizeof bytes), sizeof bytes);  // buffered, not yet on the disk
  EXPECT_EQ(full.Close(), kMp4ErrShortWrite);
  // A failed Close still leaves the object closed.
  EXPECT_FALSE(full.IsOpen());

  test::TempDir dir;
  Mp4File fine;
  ASSERT_EQ(fine.Open(dir.file("ok.bin"), "wb"), 0);
  EXPECT_EQ(fine.Write(bytes, sizeof bytes), sizeof bytes);
  EXPECT_EQ(fine.Close(), 0);
  EXPECT_EQ(fine.Close(), 0);  // nothing open
}

TEST(Mp4Atom, TreeLookupsAndInsertion) {
  SmartPtr<Mp4Atom> root(new Mp4Atom("root"));
  root->Generate();
  ASSERT_EQ(root->Children().Count(), 3u);
  EXPECT_TRUE(root->Children()[0]->TypeIs("ftyp"));
  EXPECT_TRUE(root->Children()[1]->TypeIs("mdat"));
  EXPECT_TRUE(root->Children()[2]->TypeIs("moov"));
  EXPECT_FALSE(root->Children()[7]);  // outside the array: empty, not undefined

  SmartPtr<Mp4Atom> trak = root->AddAtom("moov.trak");
  ASSERT_TRUE(trak);
  EXPECT_EQ(trak->Parent(), root->FindAtom("moov").get());
  // Index 0 puts the new box in front of the two children that minf already has, dinf and stbl.
  // The parents named in the path must exist; only the last name is created.
  ASSERT_TRUE(trak->AddAtom("mdia.minf.vmhd", 0));
  const auto& minf = trak->FindAtom("mdia.minf")->Children();
  ASSERT_EQ(minf.Count(), 3u);
  EXPECT_EQ(minf[0]->Type(), "vmhd");
  EXPECT_EQ(minf[1]->Type(), "dinf");
  EXPECT_EQ(minf[2]->Type(), "stbl");

  // A missing box in the middle of the path makes the call fail without creating it, so mdia keeps
  // its three children.
  EXPECT_FALSE(trak->AddAtom("mdia.nothere.vmhd"));
  EXPECT_EQ(trak->FindAtom("mdia")->Children().Count(), 3u);

  // Field names match without regard to letter case; a missing path sets nothing.
  SmartPtr<Mp4Property> scale = trak->FindProperty("mdia.mdhd.timescale");
  ASSERT_TRUE(scale);
  EXPECT_EQ(scale->Name(), "timeScale");
  trak->SetIntegerProperty("mdia.mdhd.TIMESCALE", 90000);
  // The pointer was fetched before the value was set and still sees 90000, so look-ups hand out
  // the box's own field and not a copy.
  EXPECT_EQ(scale->GetValue(), 90000);
  trak->SetIntegerProperty("mdia.nothere.timeScale", 1);
  EXPECT_FALSE(trak->FindProperty("mdia.mdhd.nothere"));

  EXPECT_TRUE(trak->FindTableColumn("mdia.minf.stbl.stsc.entries", "SAMPLESPERCHUNK"));
  // The path leads to an existing field, but entryCount is no table, so it has no columns to find.
  EXPECT_FALSE(trak->FindTableColumn("mdia.minf.stbl.stsc.entryCount", "samplesPerChunk"));

  // Descriptor lists end a field look-up in their first descriptor, which has no fields.
  EXPECT_FALSE(root->FindProperty("moov.iods.anything"));
  EXPECT_TRUE(root->FindProperty("moov.iods.version"));
  root->Clear();
}

Bytes writeAtom(const SmartPtr<Mp4Atom>& atom) {
  // A failed write is recorded as a test failure, yet the bytes written so far are still returned
  // to the caller.
  return written([&](Mp4File& f) { EXPECT_EQ(atom->Write(&f), 0); });
}

TEST(Mp4Atom, FieldEncodings) {
  // Text of a fixed size is cut or zero-padded.
  SmartPtr<Mp4Atom> hdlr(new Mp4Atom("hdlr"));
  // The four characters start at offset 16: 8 bytes of box header, 4 of version and flags, and a
  // 4-byte field come before them.
  hdlr->SetStringProperty("handlerType", "vide");
  Bytes b = writeAtom(hdlr);
  ASSERT_EQ(b.size(), 33u);
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 20), (Bytes{0x76, 0x69, 0x64, 0x65}));
  // The shorter text replaces the whole earlier value, so the old "de" must not show through in
  // the last two bytes.
  hdlr->SetStringProperty("handlerType", "vi");
  b = writeAtom(hdlr);
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 20), (Bytes{0x76, 0x69, 0x00, 0x00}));

  // Fixed point: 8.8 and 16.16.
  SmartPtr<Mp4Atom> avc1(new Mp4Atom("avc1"));
  avc1->Generate();
  SmartPtr<Mp4Property> hor = avc1->FindProperty("hor");
  SmartPtr<Mp4Property> volume(new Mp4Property(kMp4Fixed, 2, "volume"));
  volume->SetFloat(1.0f);
  EXPECT_EQ(written([&](Mp4File& f) { volume->Write(f); }), (Bytes{0x01, 0x00}));
  // With 8 fraction bits, 1.5 is stored as 1.5 * 256 = 384, which is 0x0180.
  volume->SetFloat(1.5f);
  EXPECT_EQ(written([&](Mp4File& f) { volume->Write(f); }), (Bytes{0x01, 0x80}));
  // This value comes from Generate and not from the test: 0x48 is 72 in the upper 16 bits, with a
  // zero fraction below.
  EXPECT_EQ(written([&](Mp4File& f) { hor->Write(f); }), (Bytes{0x00, 0x48, 0x00, 0x00}));
  SmartPtr<Mp4Property> width(new Mp4Property(kMp4Fixed, 4, "width"));
  // An integer set on a fixed-point field is its whole part: 1920 is 0x0780 in the upper half, and
  // GetValue gives 1920 back without the shift.
  width->SetInteger(1920);
  EXPECT_EQ(written([&](Mp4File& f) { width->Write(f); }), (Bytes{0x07, 0x80, 0x00, 0x00}));
  EXPECT_EQ(width->GetValue(), 1920);
  avc1->Clear();
}

TEST(Mp4Atom, WrittenSizesAndGuards) {
  // avcC with a 10-byte SPS and a 4-byte PPS: 8 + 6 + 12 + 1 + 6 bytes, sixth body byte 0xE1.
  SmartPtr<Mp4Atom> avcC(new Mp4Atom("avcC"));
  avcC->Generate();
  const uint8_t sps[10] = {0x67, 0x42, 0xC0, 0x1E, 1, 2, 3, 4, 5, 6};
  const uint8_t pps[4] = {0x68, 0xCE, 0x3C, 0x80};
  // FindProperty returns the base type, and AddEntry needs the size table type. The cast is
  // unchecked, so the name must belong to a field of that type.
  static_cast<Mp4SizeTableProperty*>(avcC->FindProperty("sequenceEntries").get())->AddEntry(sps, sizeof sps);
  static_cast<Mp4SizeTableProperty*>(avcC->FindProperty("pictureEntries").get())->AddEntry(pps, sizeof pps);
  // The two counts are fields of their own, set here to match the one entry added to each table.
  avcC->SetIntegerProperty("numOfSequenceParameterSets", 1);
  avcC->SetIntegerProperty("numOfPictureParameterSets", 1);
  Bytes b = writeAtom(avcC);
  ASSERT_EQ(b.size(), 33u);
  EXPECT_EQ(test::be32(b.data()), 33u);
  // Six reserved one bits are followed by the NAL length size minus one: 3 stands for four-byte
  // lengths.
  EXPECT_EQ(b[8 + 4], 0xFF);
  // Three reserved one bits stand above a five-bit count of SPS entries, here 1.
  EXPECT_EQ(b[8 + 5], 0xE1);
  EXPECT_EQ(test::be16(&b[14]), 10u);
  // The PPS count follows the 2-byte length and the 10 bytes of the SPS, at offset 8 + 6 + 12 =
  // 26.
  EXPECT_EQ(b[8 + 6 + 12], 1);

  // Fixed box sizes of the writer's boxes.
  const std::pair<const char*, size_t> sizes[] = {{"mvhd", 108}, {"iods", 24}, {"tkhd", 92}, {"mdhd", 32},
                                                  {"vmhd", 20},  {"ftyp", 24}, {"hdlr", 33}};
  for (const auto& [type, size] : sizes) {
    SmartPtr<Mp4Atom> atom(new Mp4Atom(type));
    atom->Generate();
    EXPECT_EQ(writeAtom(atom).size(), size) << type;
  }

  SmartPtr<Mp4Atom> mdat(new Mp4Atom("mdat"));
  SmartPtr<Mp4Atom> root(new Mp4Atom("root"));
  // These two types refuse Write even with an open file, so a caller has to output them in another
  // way. The returned bytes are of no interest here.
  written([&](Mp4File& f) {
    EXPECT_EQ(mdat->Write(&f), kMp4ErrGeneric);
    EXPECT_EQ(root->Write(&f), kMp4ErrGeneric);
  });
  // With a file, mdat gives the generic error; without one it gives this error, so the file is
  // checked before the box type.
  EXPECT_EQ(mdat->Write(nullptr), kMp4ErrNoFileGiven);
}

TEST(Mp4Atom, TablesWriteRowsFromTheirColumns) {
  SmartPtr<Mp4Atom> stsc(new Mp4Atom("stsc"));
  auto first = stsc->FindTableColumn("entries", "firstChunk");
  auto per = stsc->FindTableColumn("entries", "samplesPerChunk");
  first->AddValue(1);
  first->AddValue(2);
  per->AddValue(25);  // a shorter column gives 0
  stsc->SetIntegerProperty("entryCount", 2);
  Bytes b = writeAtom(stsc);
  // 16 bytes come before the rows: box header 8, version and flags 4, entry count 4. A row has
  // three 4-byte columns, hence 12.
  ASSERT_EQ(b.size(), 16u + 2 * 12);
  // The rows are {1, 25, 0} and {2, 0, 0}: the third column has no values at all, and the second
  // runs out after one.
  const uint32_t want[] = {1, 25, 0, 2, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(test::be32(&b[16 + 4 * i]), want[i]) << i;
}

TEST(Mp4Array, GrowsByDoublingAndGuardsIndices) {
  Mp4Array<uint32_t> a;
  // Reading an empty array gives a zero value.
  EXPECT_EQ(a[0], 0u);
  a.Add(5);
  EXPECT_EQ(a.Capacity(), 2u);
  a.Add(6);
  a.Add(7);
  EXPECT_EQ(a.Capacity(), 4u);
  // Inserting at the front shifts the rest up: 5, 6, 7 becomes 9, 5, 6, 7, which exactly fills the
  // capacity of 4.
  a.Insert(9, 0);
  EXPECT_EQ(a[0], 9u);
  EXPECT_EQ(a[3], 7u);
  EXPECT_EQ(a[4], 0u);
  a.At(10) = 3;  // outside: goes nowhere
  EXPECT_EQ(a.Count(), 4u);
}

TEST(SmartPtr, CountsReferences) {
  // The destructor reports through a pointer to a flag outside the object, because the object
  // itself cannot be asked once it is deleted. The flag has to outlive the last reference.
  struct Probe : BaseObject {
    explicit Probe(bool* gone) : gone_(gone) {}
    ~Probe() override { *gone_ = true; }
    bool* gone_;
  };
  bool gone = false;
  {
    SmartPtr<Probe> a(new Probe(&gone));
    EXPECT_EQ(a->RefCount(), 1);
    SmartPtr<Probe> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    b = a;  // same pointee: no change
    EXPECT_EQ(a->RefCount(), 2);
    // Dropping one of two references must not delete the object; b still holds it until the scope
    // ends.
    a = nullptr;
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace samblor
