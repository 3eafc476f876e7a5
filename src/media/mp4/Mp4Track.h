#pragma once
// One track's samples: gathered into chunks of 25, each chunk written straight into mdat with one
// file write, and the sample tables (stts, stsz, stsc, stco, stss) and durations kept in the box
// tree. A chunk's table entries are added only once its bytes are in the file, so the tables never
// describe data that a failed write lost.

#include <cstdint>
#include <vector>

#include "media/mp4/BaseObject.h"
#include "media/mp4/Mp4Atom.h"
#include "media/mp4/Mp4Errors.h"
#include "media/mp4/Mp4Property.h"
#include "media/mp4/SmartPtr.h"

namespace samblor {

class Mp4File;

class Mp4Track : public BaseObject {
 public:
  static constexpr uint32_t kSamplesPerChunk = 25;

  Mp4Track() = default;
  ~Mp4Track() override = default;

  void Attach(const SmartPtr<Mp4Atom>& trak);
  void BindProperties();

  // 0; -1 for missing file or data; -15 when a full chunk could not be written (its samples are
  // dropped); -16 when the sample would take the file past kMp4MaxFileSize (the chunk gathered so
  // far is written first, the sample itself is not taken); -19 for a sample too large to describe.
  int WriteSample(Mp4File* file, const uint8_t* data, size_t length, int64_t duration, bool isSync);
  int WriteChunk(Mp4File* file);
  void AddSttsEntry(int64_t delta);
  void AddStscEntry(uint32_t firstSampleNumber, uint32_t chunkNumber, uint32_t samples);
  void UpdateDurations(int64_t duration);
  // Writes the partial chunk and fills in the entry counts. 0, -1 for a missing box or binding, or
  // the error of the last chunk write (the tables still match the file).
  int Finish(Mp4File* file);
  void Close();

  // For tests: smaller limits than the 32-bit offsets allow.
  void SetMaxFileSize(uint64_t bytes) { maxFileSize_ = bytes; }

  uint32_t ChunkCount() const { return chunkCount_; }
  uint32_t NextSampleNumber() const { return nextSampleNumber_; }
  uint32_t SamplesPerChunk() const { return samplesPerChunk_; }
  uint32_t SamplesInChunk() const { return static_cast<uint32_t>(pending_.size()); }
  const SmartPtr<Mp4Atom>& Trak() const { return trak_; }

 private:
  struct PendingSample {
    uint32_t size;
    int64_t duration;
    bool sync;
  };

  void DiscardChunk();

  uint32_t chunkCount_ = 0;
  uint32_t nextSampleNumber_ = 1;
  uint32_t fixedSampleSize_ = 0;
  std::vector<uint8_t> chunk_;
  std::vector<PendingSample> pending_;
  int64_t chunkDuration_ = 0;
  int64_t chunkStart_ = 0;
  uint32_t samplesPerChunk_ = kSamplesPerChunk;
  int64_t chunkDurationLimit_ = 0;
  uint64_t maxFileSize_ = kMp4MaxFileSize;

  SmartPtr<Mp4Atom> trak_;
  SmartPtr<Mp4Property> trackId_, tkhdDuration_, timeScale_, mdhdDuration_, handlerType_;
  SmartPtr<Mp4ArrayProperty> stszSampleSize_, stcoChunkOffset_, stssSampleNumber_;
  SmartPtr<Mp4ArrayProperty> sttsSampleCount_, sttsSampleDelta_;
  SmartPtr<Mp4ArrayProperty> stscFirstChunk_, stscSamplesPerChunk_, stscSampleDescriptionIndex_;
  SmartPtr<Mp4ArrayProperty> firstSample_;
};

}  // namespace samblor
