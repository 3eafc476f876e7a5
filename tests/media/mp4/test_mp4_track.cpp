// Track and sample tables: chunking by 25, the stts/stsz/stsc/stco/stss tables and durations, and
// what a failed chunk write or the 32-bit size limit leaves in the tables.

#include <gtest/gtest.h>

#include "media/mp4/Mp4Atom.h"
#include "media/mp4/Mp4File.h"
#include "media/mp4/Mp4TestUtil.h"
#include "media/mp4/Mp4Track.h"

namespace samblor {
namespace {

// A file whose writes fail once `budget` bytes have gone through (the rest of that write is lost).
class FailingFile : public Mp4File {
 public:
  explicit FailingFile(size_t budget) : budget_(budget) {}
  size_t Write(const uint8_t* bytes, size_t length) override {
    // Once failing_ is set nothing more reaches the disk and a count of 0 comes back, a failure
    // that lasts. With recovers_ left at true this branch is not taken.
    if (failing_) return 0;
    // A write as long as the remaining budget still passes; one byte more is cut. With a budget of
    // 2600, a first write of 2500 leaves 100, and a second of 2500 puts down 100 bytes and returns
    // that short count.
    if (length > budget_) {
      failing_ = !recovers_;
      size_t n = Mp4File::Write(bytes, budget_);
      budget_ = SIZE_MAX;  // a transient failure: later writes go through unless failing_
      return n;
    }
    budget_ -= length;
    return Mp4File::Write(bytes, length);
  }
  bool recovers_ = true;

 private:
  size_t budget_;
  bool failing_ = false;
};

struct TrackFixture {
  // The timeScale and stss have to be in the trak atom before Attach() hands it to the track. In
  // the MP4 format a missing stss means that all samples are sync samples, so the box is added
  // explicitly here.
  explicit TrackFixture(uint32_t timeScale = 1000, SmartPtr<Mp4File> f = SmartPtr<Mp4File>(new Mp4File())) : file(f) {
    root = new Mp4Atom("root");
    root->Generate();
    trak = root->AddAtom("moov.trak");
    trak->AddAtom("mdia.minf.stbl.stss");
    trak->SetIntegerProperty("mdia.mdhd.timeScale", timeScale);
    track = new Mp4Track();
    track->Attach(trak);
    EXPECT_EQ(file->Open(dir.file("track.bin"), "wb"), 0);
  }
  ~TrackFixture() {
    track->Close();
    root->Clear();
  }
  // Reads one column of a sample table through the atom tree, not from disk. A column that isn't
  // found gives an empty vector, just like a table without rows, so comparing with an empty result
  // doesn't prove that the box exists.
  std::vector<uint32_t> column(const char* box, const char* name) {
    std::vector<uint32_t> v;
    auto c = trak->FindTableColumn(std::string("mdia.minf.stbl.") + box + ".entries", name);
    for (uint32_t i = 0; c && i < c->Count(); ++i) v.push_back(c->GetValueAt(i));
    return v;
  }
  int64_t value(const char* path) { return trak->GetIntegerProperty(path); }
  // Stores a sample of `size` bytes, filled with the low byte of that size, and returns the
  // track's error code, 0 on success.
  int add(size_t size, int64_t duration = 40, bool sync = false) {
    std::vector<uint8_t> data(size, static_cast<uint8_t>(size));
    return track->WriteSample(file.get(), data.data(), data.size(), duration, sync);
  }

  // Members are destroyed in reverse order, so the directory declared first outlives the file that
  // was opened inside it.
  test::TempDir dir;
  SmartPtr<Mp4File> file;
  SmartPtr<Mp4Atom> root, trak;
  SmartPtr<Mp4Track> track;
};

using V = std::vector<uint32_t>;

TEST(Mp4Track, ChunksOfTwentyFive) {
  struct Case {
    int samples;
    V stsc;  // rows flattened
    size_t chunks;
  };
  // stsc is run-length coded: a row opens where the samples per chunk change. 60 samples make
  // chunks of 25, 25 and 10, so {1, 25, 1} covers chunks 1 and 2 and {3, 10, 1} starts at chunk 3.
  // 50 samples make two equal chunks and a single row.
  const Case cases[] = {
      {1, {1, 1, 1}, 1},
      {25, {1, 25, 1}, 1},
      {26, {1, 25, 1, 2, 1, 1}, 2},
      {50, {1, 25, 1}, 2},
      {60, {1, 25, 1, 3, 10, 1}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    TrackFixture t;
    // Sizes differ from sample to sample, so an offset that counts one sample too many or too few
    // can't match by chance.
    for (int i = 0; i < c.samples; ++i) ASSERT_EQ(t.add(100 + i, 40, i == 0), 0);
    if (c.samples == 25) {
      EXPECT_EQ(t.track->ChunkCount(), 1u);  // written as the 25th arrives
    }
    // Finish() writes the chunk that isn't full yet. For 26 samples that is the last one alone, in
    // a chunk of its own.
    ASSERT_EQ(t.track->Finish(t.file.get()), 0);
    V stsc;
    auto first = t.column("stsc", "firstChunk"), per = t.column("stsc", "samplesPerChunk"),
         idx = t.column("stsc", "sampleDescriptionIndex");
    for (size_t i = 0; i < first.size(); ++i) stsc.insert(stsc.end(), {first[i], per[i], idx[i]});
    EXPECT_EQ(stsc, c.stsc);
    auto offsets = t.column("stco", "chunkOffset");
    ASSERT_EQ(offsets.size(), c.chunks);
    // Offsets are where each chunk begins: the sizes of the samples before it add up.
    uint32_t expected = 0;
    // No header precedes the samples here, so chunk 1 begins at 0. Chunk 2 begins after samples of
    // 100 to 124 bytes, at 25 x 112 = 2800. After the last round the sum is the whole file's
    // length, which the position check below relies on.
    for (size_t k = 0; k < c.chunks; ++k) {
      EXPECT_EQ(offsets[k], expected);
      for (int i = int(k) * 25; i < std::min(c.samples, int(k + 1) * 25); ++i) expected += 100 + i;
    }
    EXPECT_EQ(t.value("mdia.minf.stbl.stsz.entryCount"), c.samples);
    EXPECT_EQ(t.value("mdia.minf.stbl.stco.entryCount"), int64_t(c.chunks));
    EXPECT_EQ(t.value("mdia.minf.stbl.stsc.entryCount"), int64_t(first.size()));
    EXPECT_EQ(t.file->GetPosition(), expected);
  }
}

TEST(Mp4Track, TimeToSampleAndDurations) {
  struct Case {
    const char* name;
    std::vector<int64_t> durations;
    uint32_t timeScale;
    V stts;
    int64_t mdhd, tkhd;
  };
  // Each sample's own duration is its delta, so the deltas add up to the track's duration.
  const Case cases[] = {
      {"fixed 40 ms", {40, 40, 40}, 1000, {3, 40}, 120, 120},
      {"a change at the end", {40, 40, 50}, 1000, {2, 40, 1, 50}, 130, 130},
      {"one sample", {40}, 1000, {1, 40}, 40, 40},
      {"90 kHz scale", {6000, 6000, 6000, 6000}, 90000, {4, 6000}, 24000, 266},
      {"no samples", {}, 1000, {}, 0, 0},
  };
  // mdhd counts in the track's own time scale, tkhd in milliseconds here. At 90 kHz, 4 x 6000 =
  // 24000 ticks are 266.67 ms, and the expected 266 shows that the fraction is cut off, not
  // rounded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrackFixture t(c.timeScale);
    for (int64_t d : c.durations) ASSERT_EQ(t.add(10, d), 0);
    ASSERT_EQ(t.track->Finish(t.file.get()), 0);
    V stts;
    auto counts = t.column("stts", "sampleCount"), deltas = t.column("stts", "sampleDelta");
    for (size_t i = 0; i < counts.size(); ++i) stts.insert(stts.end(), {counts[i], deltas[i]});
    EXPECT_EQ(stts, c.stts);
    EXPECT_EQ(t.value("mdia.minf.stbl.stts.entryCount"), int64_t(counts.size()));
    EXPECT_EQ(t.value("mdia.mdhd.duration"), c.mdhd);
    EXPECT_EQ(t.value("tkhd.duration"), c.tkhd);
    if (c.durations.empty()) {
      EXPECT_EQ(t.track->ChunkCount(), 0u);
      EXPECT_EQ(t.file->GetPosition(), 0);
    }
  }
}

TEST(Mp4Track, SyncSamplesAreNumberedFromOne) {
  TrackFixture t;
  // Sample 26 is the first of the second chunk, so the expected {1, 26} also shows that numbering
  // runs on across chunks.
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(t.add(8, 40, i == 1 || i == 26), 0);
  ASSERT_EQ(t.track->Finish(t.file.get()), 0);
  EXPECT_EQ(t.column("stss", "sampleNumber"), (V{1, 26}));
  EXPECT_EQ(t.value("mdia.minf.stbl.stss.entryCount"), 2);
}

TEST(Mp4Track, FailedChunkLeavesNoEntriesBehind) {
  // The second chunk (bytes 2500..4999) cannot be written.
  auto* failing = new FailingFile(2500 + 100);
  TrackFixture t(1000, SmartPtr<Mp4File>(failing));
  int firstError = 0;
  // The loop goes on after the error on purpose: samples 51 to 60 form the chunk that follows the
  // lost one, and Finish() writes them.
  for (int i = 1; i <= 60; ++i) {
    int rc = t.add(100, 40, i % 10 == 1);
    if (rc && !firstError) {
      firstError = rc;
      EXPECT_EQ(i, 50);
    }
  }
  EXPECT_EQ(firstError, kMp4ErrShortWrite);
  ASSERT_EQ(t.track->Finish(t.file.get()), 0);
  // Chunk 1 and the chunk after the failed one, renumbered: 35 samples in all.
  EXPECT_EQ(t.column("stsz", "sampleSize").size(), 35u);
  // The second offset is 2500, not 2600: the next chunk starts where the failed one did, and the
  // 100 bytes that got through don't count.
  EXPECT_EQ(t.column("stco", "chunkOffset"), (V{0, 2500}));
  // Samples 1, 11, 21, 31, 41 and 51 were sent as sync samples. 31 and 41 went with the lost chunk
  // (26 to 50), and 51 moves up by 25 to become 26.
  EXPECT_EQ(t.column("stss", "sampleNumber"), (V{1, 11, 21, 26}));
  EXPECT_EQ(t.value("mdia.mdhd.duration"), 35 * 40);
  V stsc;
  auto first = t.column("stsc", "firstChunk"), per = t.column("stsc", "samplesPerChunk");
  for (size_t i = 0; i < first.size(); ++i) stsc.insert(stsc.end(), {first[i], per[i]});
  EXPECT_EQ(stsc, (V{1, 25, 2, 10}));
}

TEST(Mp4Track, StopsBeforeTheFileOutgrowsItsOffsets) {
  TrackFixture t;
  t.track->SetMaxFileSize(1000);
  int stored = 0;
  int rc = 0;
  for (int i = 0; i < 100 && rc == 0; ++i) {
    rc = t.add(90);
    if (rc == 0) ++stored;
  }
  // Eleven samples are fewer than a chunk of 25, so nothing has been written when the twelfth
  // arrives. The refusal itself has to write them out, which the position checked before Finish()
  // shows.
  EXPECT_EQ(rc, kMp4ErrFileFull);
  EXPECT_EQ(stored, 11);  // 11 x 90 = 990 bytes; a 12th would pass 1000
  // What was gathered is in the file, and the tables describe exactly that.
  EXPECT_EQ(t.file->GetPosition(), 990);
  ASSERT_EQ(t.track->Finish(t.file.get()), 0);
  EXPECT_EQ(t.column("stsz", "sampleSize").size(), 11u);
  EXPECT_EQ(t.column("stco", "chunkOffset"), (V{0}));
}

TEST(Mp4Track, RefusesMissingInput) {
  TrackFixture t;
  const uint8_t byte = 1;
  EXPECT_EQ(t.track->WriteSample(nullptr, &byte, 1, 40, true), kMp4ErrGeneric);
  EXPECT_EQ(t.track->WriteSample(t.file.get(), nullptr, 1, 40, true), kMp4ErrGeneric);
  EXPECT_EQ(t.track->WriteSample(t.file.get(), &byte, 0, 40, true), kMp4ErrGeneric);
  SmartPtr<Mp4Track> unattached(new Mp4Track());
  // A track that was not attached has no atoms to put its tables in, so Finish() reports an error
  // even with a valid file.
  EXPECT_EQ(unattached->Finish(t.file.get()), kMp4ErrGeneric);
}

}  // namespace
}  // namespace samblor
