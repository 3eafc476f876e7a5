// The MP4 writer: the file's byte layout, parameter sets in avcC, one sample per frame whatever its
// size, and what write failures and the 32-bit size limit leave on disk.

#include <gtest/gtest.h>

#include "media/mp4/Mp4TestUtil.h"
#include "media/mp4/Mp4Writer.h"

namespace samblor {
namespace {

using test::Bytes;
using V = std::vector<uint32_t>;

// These 24 bytes fix the offsets used throughout the tests: the mdat size is at 24, its type at 28
// and the first sample at 32.
const Bytes kFtyp = {0x00, 0x00, 0x00, 0x18, 0x66, 0x74, 0x79, 0x70, 0x6D, 0x70, 0x34, 0x32,
                     0x00, 0x00, 0x00, 0x00, 0x6D, 0x70, 0x34, 0x32, 0x69, 0x73, 0x6F, 0x6D};

// A file whose writes fail from the `failAt`-th write call on, `count` times.
class FlakyFile : public Mp4File {
 public:
  FlakyFile(int failAt, int count) : failAt_(failAt), count_(count) {}
  size_t Write(const uint8_t* bytes, size_t length) override {
    ++calls_;
    // Calls are counted from 1. With failAt 3 and count 1, calls 1 and 2 pass, call 3 stores half
    // its bytes and returns that short count, and call 4 passes again.
    if (calls_ >= failAt_ && count_ > 0) {
      --count_;
      return Mp4File::Write(bytes, length / 2);
    }
    return Mp4File::Write(bytes, length);
  }

 private:
  int failAt_, count_, calls_ = 0;
};

struct WriterFixture {
  WriterFixture() : path(dir.file("rec.mp4")) {}
  // Opens the file, adds the track and writes the header, in that order; the track's id must be 1
  // for each new file. A failed ASSERT leaves this helper but not the test that called it.
  void open(uint16_t w = 320, uint16_t h = 240) {
    ASSERT_EQ(writer.Open(path), 0);
    ASSERT_EQ(writer.AddVideoTrack(1000, 40, w, h), 1);
    ASSERT_EQ(writer.WriteHeader(), 0);
  }
  // Sends the units of one frame, marking the last so that the writer closes the sample there. It
  // stops at the first negative code; otherwise the result is that of the last unit.
  int frame(std::initializer_list<Bytes> units, bool key) {
    int rc = 0;
    size_t i = 0;
    for (const auto& u : units) {
      ++i;
      rc = writer.WriteVideo(u.data(), u.size(), 0, key, i == units.size());
      if (rc < 0) return rc;
    }
    return rc;
  }
  // The file is read back after Close(), when the trailer's changes are on disk too.
  Bytes finish() {
    EXPECT_EQ(writer.WriteTrailer(), 0);
    writer.Close();
    return test::readFile(path);
  }
  // The order matters: path is initialised from dir, so dir has to be declared before it. The
  // writer comes last and is thus destroyed first, while its directory still exists.
  test::TempDir dir;
  std::string path;
  Mp4Writer writer;
};

TEST(Mp4Writer, FileLayout) {
  WriterFixture f;
  f.open();
  const Bytes sps = test::makeTestSps(320, 240), pps = test::makeTestPps();
  const Bytes idr = test::makeTestSlice(true, 0, 0x11), p1 = test::makeTestSlice(false, 1, 0x22, 30, false);
  ASSERT_GT(f.frame({sps, pps, idr}, true), 0);
  ASSERT_GT(f.frame({p1}, false), 0);
  const Bytes file = f.finish();

  ASSERT_GT(file.size(), 32u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 24), kFtyp);
  EXPECT_EQ(Bytes(file.begin() + 28, file.begin() + 32), (Bytes{'m', 'd', 'a', 't'}));
  // A sample of one slice is a 4-byte length followed by the slice without its start code.
  const uint32_t sample1 = 4 + uint32_t(test::payloadOf(idr).size());
  const uint32_t sample2 = 4 + uint32_t(test::payloadOf(p1).size());
  EXPECT_EQ(test::be32(&file[24]), 8 + sample1 + sample2);  // patched by the trailer

  // moov follows mdat at once and ends the file.
  const size_t moovAt = 24 + 8 + sample1 + sample2;
  test::BoxRef moov = test::findBox(file, "moov");
  ASSERT_TRUE(moov.found);
  EXPECT_EQ(moov.offset, moovAt);
  EXPECT_EQ(moov.offset + moov.size, file.size());

  test::BoxRef mvhd = test::findBox(file, "moov.mvhd");
  ASSERT_TRUE(mvhd.found);
  EXPECT_EQ(mvhd.size, 108u);
  // Offsets from m include the 8-byte box header and 4 bytes of version and flags. The creation
  // time is thus at 12, modification time at 16, time scale at 20 and duration at 24. Rate 1.0 and
  // volume 1.0 follow as fixed-point numbers, and the next track id fills the last 4 of the 108
  // bytes.
  const uint8_t* m = &file[mvhd.offset];
  EXPECT_EQ(Bytes(m, m + 12), (Bytes{0x00, 0x00, 0x00, 0x6C, 0x6D, 0x76, 0x68, 0x64, 0, 0, 0, 0}));
  EXPECT_GT(test::be32(m + 12), 3'000'000'000u);  // seconds since 1904: well past 1999
  EXPECT_EQ(test::be32(m + 12), test::be32(m + 16));
  EXPECT_EQ(test::be32(m + 20), 1000u);
  EXPECT_EQ(test::be32(m + 24), 80u);  // two samples of 40 ms
  EXPECT_EQ(Bytes(m + 28, m + 34), (Bytes{0x00, 0x01, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(test::be32(m + 104), 2u);  // nextTrackId

  const std::string stbl = "moov.trak.mdia.minf.stbl.";
  // The words begin after version and flags. For stts that is one row: 2 samples of 40 ms each.
  EXPECT_EQ(test::boxWords(file, stbl + "stts"), (V{1, 2, 40}));
  // The leading 0 says that the samples have no common size, so a count and the individual sizes
  // follow.
  EXPECT_EQ(test::boxWords(file, stbl + "stsz"), (V{0, 2, sample1, sample2}));
  EXPECT_EQ(test::boxWords(file, stbl + "stsc"), (V{1, 1, 2, 1}));
  // One chunk, which starts right after ftyp (24 bytes) and the mdat header (8 bytes).
  EXPECT_EQ(test::boxWords(file, stbl + "stco"), (V{1, 32}));
  EXPECT_EQ(test::boxWords(file, stbl + "stss"), (V{1, 1}));

  // Samples hold length-prefixed slices; parameter sets go to avcC only.
  auto samples = test::readSamples(file);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0], (std::vector<Bytes>{test::payloadOf(idr)}));
  EXPECT_EQ(samples[1], (std::vector<Bytes>{test::payloadOf(p1)}));

  test::BoxRef avcC = test::findBox(file, stbl + "stsd.avc1.avcC");
  ASSERT_TRUE(avcC.found);
  const Bytes spsBody = test::payloadOf(sps), ppsBody = test::payloadOf(pps);
  const uint8_t* c = &file[avcC.offset + 8];
  // Profile, compatibility and level are copied from SPS bytes 1 to 3. The low two bits of 0xFF
  // hold the length size minus one, hence 4-byte prefixes, and the low five bits of 0xE1 count one
  // SPS.
  EXPECT_EQ(Bytes(c, c + 6), (Bytes{1, spsBody[1], spsBody[2], spsBody[3], 0xFF, 0xE1}));
  EXPECT_EQ(test::be16(c + 6), spsBody.size());
  EXPECT_EQ(Bytes(c + 8, c + 8 + spsBody.size()), spsBody);
  // The PPS part follows the SPS directly: a one-byte count, a 16-bit length and the body.
  const uint8_t* pp = c + 8 + spsBody.size();
  EXPECT_EQ(pp[0], 1);
  EXPECT_EQ(test::be16(pp + 1), ppsBody.size());
  EXPECT_EQ(Bytes(pp + 3, pp + 3 + ppsBody.size()), ppsBody);
  EXPECT_EQ(avcC.size, 8 + 6 + 2 + spsBody.size() + 1 + 2 + ppsBody.size());

  test::BoxRef tkhd = test::findBox(file, "moov.trak.tkhd");
  // Width and height in tkhd are 16.16 fixed-point numbers, so 320 pixels are stored as 320 << 16.
  // The 8 skips the box header; 76 and 80 count from the version field.
  EXPECT_EQ(test::be32(&file[tkhd.offset + 8 + 76]), 320u << 16);
  EXPECT_EQ(test::be32(&file[tkhd.offset + 8 + 80]), 240u << 16);
  EXPECT_EQ(test::be32(&file[tkhd.offset + 8 + 20]), 80u);  // duration
}

TEST(Mp4Writer, MdatSizeStaysZeroUntilTheTrailer) {
  WriterFixture f;
  f.open();
  ASSERT_GT(f.frame({test::makeTestSps(320, 240), test::makeTestPps(), test::makeTestSlice(true, 0, 1)}, true), 0);
  f.writer.Close();  // cut off: no trailer
  const Bytes file = test::readFile(f.path);
  ASSERT_GE(file.size(), 32u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 24), kFtyp);
  // A size of 0 means in MP4 that the box runs to the end of the file, which is true of a
  // recording cut off here.
  EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 32), (Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}));
  EXPECT_FALSE(test::findBox(file, "moov").found);
}

TEST(Mp4Writer, FirstParameterSetsOnlyAndTheirPictureSize) {
  WriterFixture f;
  f.open(352, 208);  // the size the caller knows; the SPS says 350 x 202
  const Bytes sps = test::makeTestSps(350, 202, false), pps = test::makeTestPps(false);
  ASSERT_GT(f.frame({sps, pps, test::makeTestSlice(true, 0, 1)}, true), 0);
  // A later frame brings other parameter sets. Its slice still has to be stored, but neither the
  // picture size nor avcC may change.
  ASSERT_GT(f.frame({test::makeTestSps(640, 480), test::makeTestPps(), test::makeTestSlice(true, 0, 2)}, true), 0);
  const Bytes file = f.finish();
  test::BoxRef avc1 = test::findBox(file, "moov.trak.mdia.minf.stbl.stsd.avc1");
  ASSERT_TRUE(avc1.found);
  // The sample entry takes 350 x 202 from the SPS, while tkhd further down keeps the caller's 352.
  EXPECT_EQ(test::be16(&file[avc1.offset + 8 + 24]), 350u);
  EXPECT_EQ(test::be16(&file[avc1.offset + 8 + 26]), 202u);
  test::BoxRef avcC = test::findBox(file, "moov.trak.mdia.minf.stbl.stsd.avc1.avcC");
  const Bytes spsBody = test::payloadOf(sps);
  EXPECT_EQ(file[avcC.offset + 8 + 5], 0xE1);
  // The SPS body starts at 16: 8 bytes of box header, 6 fixed bytes of avcC and the 16-bit SPS
  // length.
  EXPECT_EQ(Bytes(&file[avcC.offset + 16], &file[avcC.offset + 16 + spsBody.size()]), spsBody);
  test::BoxRef tkhd = test::findBox(file, "moov.trak.tkhd");
  EXPECT_EQ(test::be32(&file[tkhd.offset + 8 + 76]), 352u << 16);
  EXPECT_EQ(test::readSamples(file).size(), 2u);
}

// Without a stream-format answer the caller knows no size: the track takes the SPS's.
TEST(Mp4Writer, TrackAddedWithoutASizeTakesTheSpsSize) {
  // One missing dimension discards both: 0 x 240 becomes 350 x 202, not 350 x 240. If both are
  // given they stay, even where the SPS disagrees, as in the last case.
  struct Case {
    uint16_t w, h;
    uint32_t expectW, expectH;
  } cases[] = {{0, 0, 350, 202}, {0, 240, 350, 202}, {320, 0, 350, 202}, {320, 240, 320, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    WriterFixture f;
    f.open(c.w, c.h);
    ASSERT_GT(f.frame({test::makeTestSps(350, 202), test::makeTestPps(), test::makeTestSlice(true, 0, 1)}, true), 0);
    const Bytes file = f.finish();
    test::BoxRef tkhd = test::findBox(file, "moov.trak.tkhd");
    ASSERT_TRUE(tkhd.found);
    EXPECT_EQ(test::be32(&file[tkhd.offset + 8 + 76]), c.expectW << 16);
    EXPECT_EQ(test::be32(&file[tkhd.offset + 8 + 80]), c.expectH << 16);
  }
}

TEST(Mp4Writer, OneSamplePerFrameWhateverItsSize) {
  WriterFixture f;
  f.open();
  // Two slices of one picture, each built with 700 KB of filling, make a sample of more than 1
  // MiB. A fixed buffer of that size would lose or split the second slice.
  const Bytes a = test::makeTestSlice(true, 0, 0x33, 700 * 1024), b = test::makeTestSlice(true, 0, 0x44, 700 * 1024);
  ASSERT_GT(f.frame({test::makeTestSps(320, 240), test::makeTestPps(), a, b}, true), 0);
  ASSERT_GT(f.frame({test::makeTestSlice(false, 1, 0x55)}, false), 0);
  const Bytes file = f.finish();
  auto samples = test::readSamples(file);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].size(), 2u);
  EXPECT_EQ(samples[0][1], test::payloadOf(b));
}

TEST(Mp4Writer, GuardsAndReuse) {
  WriterFixture f;
  const Bytes slice = test::makeTestSlice(true, 0, 1);
  // A frame that comes before the file or the track exists is dropped with 0, neither stored nor
  // reported as an error.
  EXPECT_EQ(f.writer.WriteVideo(slice.data(), slice.size(), 0, true, true), 0);  // no file, no track
  EXPECT_EQ(f.writer.WriteHeader(), kMp4ErrNoFile);
  EXPECT_EQ(f.writer.WriteTrailer(), kMp4ErrGeneric);
  ASSERT_EQ(f.writer.Open(f.path), 0);
  EXPECT_EQ(f.writer.WriteVideo(slice.data(), slice.size(), 0, true, true), 0);  // before the track
  ASSERT_EQ(f.writer.AddVideoTrack(1000, 40, 320, 240), 1);
  ASSERT_EQ(f.writer.WriteHeader(), 0);
  const Bytes noCode = {0x65, 1, 2, 3}, codeOnly = {0, 0, 0, 1};
  // A unit needs a start code and at least one byte after it. The good frame below is still
  // accepted, so a malformed unit doesn't stop the writer the way a failed write does.
  EXPECT_EQ(f.writer.WriteVideo(noCode.data(), noCode.size(), 0, true, true), kMp4ErrBadUnit);
  EXPECT_EQ(f.writer.WriteVideo(codeOnly.data(), codeOnly.size(), 0, true, true), kMp4ErrBadUnit);
  ASSERT_GT(f.frame({test::makeTestSps(320, 240), test::makeTestPps(), slice}, true), 0);

  // A second open leaves the first file alone.
  EXPECT_EQ(f.writer.Open(f.dir.file("other.mp4")), kMp4ErrAlreadyOpen);
  EXPECT_FALSE(std::filesystem::exists(f.dir.file("other.mp4")));
  const Bytes first = f.finish();
  // One sample: the slices sent before the track and the two malformed units have left nothing in
  // the tables.
  EXPECT_EQ(test::readSamples(first).size(), 1u);

  // The same writer records the next file from scratch.
  f.path = f.dir.file("second.mp4");
  f.open();
  ASSERT_GT(f.frame({test::makeTestSps(640, 480), test::makeTestPps(), slice}, true), 0);
  ASSERT_GT(f.frame({test::makeTestSlice(false, 1, 2)}, false), 0);
  const Bytes second = f.finish();
  EXPECT_EQ(test::readSamples(second).size(), 2u);
  // The offset is 32 again and the table has one entry, so no position or chunk of the first file
  // has carried over.
  EXPECT_EQ(test::boxWords(second, "moov.trak.mdia.minf.stbl.stco"), (V{1, 32}));
  test::BoxRef avc1 = test::findBox(second, "moov.trak.mdia.minf.stbl.stsd.avc1");
  // 640 comes from this file's SPS. The first file's parameter sets would give 320.
  EXPECT_EQ(test::be16(&second[avc1.offset + 8 + 24]), 640u);
}

// Frames until the writer refuses one; returns how many it stored.
int feedUntilRefused(Mp4Writer& writer, int frames, int& error) {
  const Bytes sps = test::makeTestSps(320, 240), pps = test::makeTestPps();
  error = 0;
  for (int i = 0; i < frames; ++i) {
    const bool key = i % 10 == 0;
    const Bytes slice = test::makeTestSlice(key, uint32_t(i % 10), uint8_t(i + 1), 200);
    int rc = 0;
    if (key) rc = writer.WriteVideo(sps.data(), sps.size(), 0, true, false);
    if (rc >= 0 && key) rc = writer.WriteVideo(pps.data(), pps.size(), 0, true, false);
    if (rc >= 0) rc = writer.WriteVideo(slice.data(), slice.size(), 0, key, true);
    if (rc < 0) {
      error = rc;
      return i;
    }
  }
  return frames;
}

// Tables, mdat size and moov must all agree with the bytes on disk.
void expectConsistent(const Bytes& file, size_t samples) {
  auto stored = test::readSamples(file);
  EXPECT_EQ(stored.size(), samples);
  for (const auto& s : stored) EXPECT_EQ(s.size(), 1u);  // every sample parses into its one slice
  // Word 0 is the common sample size and word 1 the count, so the sizes start at word 2.
  auto stsz = test::boxWords(file, "moov.trak.mdia.minf.stbl.stsz");
  ASSERT_GE(stsz.size(), 2u);
  uint64_t total = 0;
  for (size_t i = 2; i < stsz.size(); ++i) total += stsz[i];
  EXPECT_EQ(test::be32(&file[24]), 8 + total);
  test::BoxRef moov = test::findBox(file, "moov");
  ASSERT_TRUE(moov.found);
  // mdat's data starts at 32, so moov at 32 + total leaves no room for remains of a failed write
  // between the last sample and moov.
  EXPECT_EQ(moov.offset, 32 + total);
  EXPECT_EQ(moov.offset + moov.size, file.size());
}

TEST(Mp4Writer, FailedChunkStopsTheWriterAndKeepsTheFileConsistent) {
  WriterFixture f;
  // Count the calls a clean run makes up to the third chunk, then fail exactly there.
  struct CountingFile : Mp4File {
    size_t Write(const uint8_t* b, size_t n) override {
      ++calls;
      // Chunk writes are told apart by size: 25 slices built with 200 bytes of filling far exceed
      // 1000, while the other writes of this run are expected to stay below. chunkCall keeps the
      // position of the third such write among all calls.
      if (n > 1000 && ++chunks == 3) chunkCall = calls;
      return Mp4File::Write(b, n);
    }
    int calls = 0, chunks = 0, chunkCall = 0;
  };
  auto* counting = new CountingFile();
  // This reference keeps the object alive after the writer closes, so that chunkCall can still be
  // read through the raw pointer.
  SmartPtr<Mp4File> countingRef(counting);
  ASSERT_EQ(f.writer.Open(f.path, countingRef), 0);
  f.writer.AddVideoTrack(1000, 40, 320, 240);
  f.writer.WriteHeader();
  int error = 0;
  feedUntilRefused(f.writer, 80, error);
  f.writer.Close();
  // With chunkCall left at 0, FlakyFile would fail on its very first call and the run below would
  // test something else.
  ASSERT_GT(counting->chunkCall, 0);

  // Just one call fails, so the file itself works again afterwards. The errors expected later must
  // therefore come from the writer remembering the failure, and the trailer can still be written.
  SmartPtr<Mp4File> failing(new FlakyFile(counting->chunkCall, 1));
  ASSERT_EQ(f.writer.Open(f.path, failing), 0);
  f.writer.AddVideoTrack(1000, 40, 320, 240);
  ASSERT_EQ(f.writer.WriteHeader(), 0);
  const int stored = feedUntilRefused(f.writer, 80, error);
  EXPECT_EQ(error, kMp4ErrShortWrite);
  EXPECT_EQ(stored, 74);  // the 75th frame completes the chunk that fails
  EXPECT_EQ(f.writer.Failure(), kMp4ErrShortWrite);
  const Bytes slice = test::makeTestSlice(false, 1, 9);
  EXPECT_EQ(f.writer.WriteVideo(slice.data(), slice.size(), 0, false, true), kMp4ErrShortWrite);
  const Bytes file = f.finish();
  // Chunks are written with frames 25, 50 and 75. Frames 51 to 74 had been accepted but were
  // waiting in memory for the third chunk, so they are lost with it and 50 remain.
  expectConsistent(file, 50);
}

TEST(Mp4Writer, StopsBeforeThirtyTwoBitOffsetsOverflow) {
  WriterFixture f;
  f.writer.SetMaxFileSize(20000);
  f.open();
  int error = 0;
  // 500 slices with 200 bytes of filling come to over 100000 bytes, far past the limit of 20000,
  // so a refusal is certain if the limit works.
  const int stored = feedUntilRefused(f.writer, 500, error);
  EXPECT_EQ(error, kMp4ErrFileFull);
  EXPECT_LT(stored, 500);
  const Bytes file = f.finish();
  // The limit is checked against the end of mdat: 24 bytes of ftyp plus the patched mdat size.
  // moov comes after it and isn't counted.
  EXPECT_LE(test::be32(&file[24]) + 24u, 20000u);
  // Unlike after a failed write, all accepted frames must be in the file, including those that
  // didn't fill a chunk.
  expectConsistent(file, size_t(stored));
}

}  // namespace
}  // namespace samblor
