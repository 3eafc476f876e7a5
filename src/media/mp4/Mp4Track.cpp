/*
 * Queues samples in memory and appends them to the file a chunk at a time, then describes the
 * stored chunks in the track's sample tables. Attach must come first, because rows and durations
 * go only to the properties that BindProperties found in the box tree. WriteSample copies bytes
 * into chunk_ and a matching record into pending_; WriteChunk writes the bytes and turns the
 * records into table rows. Finish flushes what is left and stores the row counts, after which
 * Close can drop the bindings.
 */
#include "media/mp4/Mp4Track.h"

#include "media/mp4/Mp4File.h"

namespace samblor {

namespace {
constexpr const char* kStbl = "mdia.minf.stbl.";
}

void Mp4Track::Attach(const SmartPtr<Mp4Atom>& trak) {
  trak_ = trak;
  BindProperties();
}

// May run again after boxes are added: AddVideoTrack does so to pick up stss. A lookup that finds
// nothing leaves a null pointer, which the methods below test before use.
void Mp4Track::BindProperties() {
  if (!trak_) return;
  auto column = [&](const char* box, const char* name) {
    return trak_->FindTableColumn(std::string(kStbl) + box + ".entries", name);
  };
  trackId_ = trak_->FindProperty("tkhd.trackId");
  tkhdDuration_ = trak_->FindProperty("tkhd.duration");
  timeScale_ = trak_->FindProperty("mdia.mdhd.timeScale");
  mdhdDuration_ = trak_->FindProperty("mdia.mdhd.duration");
  handlerType_ = trak_->FindProperty("mdia.hdlr.handlerType");
  stszSampleSize_ = column("stsz", "sampleSize");
  stcoChunkOffset_ = column("stco", "chunkOffset");
  stssSampleNumber_ = column("stss", "sampleNumber");
  sttsSampleCount_ = column("stts", "sampleCount");
  sttsSampleDelta_ = column("stts", "sampleDelta");
  stscFirstChunk_ = column("stsc", "firstChunk");
  stscSamplesPerChunk_ = column("stsc", "samplesPerChunk");
  stscSampleDescriptionIndex_ = column("stsc", "sampleDescriptionIndex");

  samplesPerChunk_ = kSamplesPerChunk;
  // As many units as the time scale has per second, so one second of media. It limits a chunk only
  // when there is no samplesPerChunk column.
  chunkDurationLimit_ = timeScale_ ? timeScale_->GetValue() : 0;
  chunkCount_ = stcoChunkOffset_ ? stcoChunkOffset_->Count() : 0;

  firstSample_ = nullptr;
  if (stscFirstChunk_ && stscSamplesPerChunk_) {
    // This column belongs to no box; it is rebuilt from the stsc rows. Rows with first chunks 1
    // and 3, the first holding 25 samples per chunk, give first samples 1 and 1 + 25 * (3 - 1) =
    // 51.
    firstSample_ = new Mp4ArrayProperty("firstSample");
    const uint32_t entries = stscFirstChunk_->Count();
    uint32_t first = 1;
    for (uint32_t i = 0; i < entries; ++i) {
      firstSample_->AddValue(first);
      if (i + 1 < entries) {
        first += stscSamplesPerChunk_->GetValueAt(i) *
                 (stscFirstChunk_->GetValueAt(i + 1) - stscFirstChunk_->GetValueAt(i));
      }
    }
  }
}

// The bytes are copied, so the caller may reuse its buffer at once. A return of 0 means the sample
// is queued, not yet that it is in the file.
int Mp4Track::WriteSample(Mp4File* file, const uint8_t* data, size_t length, int64_t duration, bool isSync) {
  if (!file || !data || length == 0) return kMp4ErrGeneric;
  if (length > 0xFFFFFFFFull) return kMp4ErrSampleTooLarge;
  if (pending_.empty()) chunkStart_ = file->GetPosition();
  // Every byte of mdat must stay addressable by 32-bit offsets and sizes: end the file before that.
  if (static_cast<uint64_t>(chunkStart_) + chunk_.size() + length > maxFileSize_) {
    // Samples already gathered still fit, so they are stored before the file is reported full. If
    // that write fails, its error is returned instead.
    if (!pending_.empty()) {
      if (int rc = WriteChunk(file)) return rc;
    }
    return kMp4ErrFileFull;
  }
  chunk_.insert(chunk_.end(), data, data + length);
  pending_.push_back({static_cast<uint32_t>(length), duration, isSync});
  chunkDuration_ += duration;
  // Counts queued samples too, which is why WriteChunk subtracts pending_.size() and DiscardChunk
  // gives the numbers back.
  ++nextSampleNumber_;

  const bool full = stscSamplesPerChunk_ ? pending_.size() >= samplesPerChunk_
                                         : (chunkDurationLimit_ > 0 && chunkDuration_ >= chunkDurationLimit_);
  if (full) return WriteChunk(file);
  return kMp4Ok;
}

// Returns the dropped samples' numbers, so that later stss rows stay in step with stsz. With 3
// samples pending and 54 as the next number, it goes back to 51.
void Mp4Track::DiscardChunk() {
  nextSampleNumber_ -= static_cast<uint32_t>(pending_.size());
  chunk_.clear();
  pending_.clear();
  chunkDuration_ = 0;
}

// An empty chunk is an error here, so Finish checks for one before calling.
int Mp4Track::WriteChunk(Mp4File* file) {
  if (!file || chunk_.empty()) return kMp4ErrGeneric;
  const int64_t position = file->GetPosition();
  if (static_cast<uint64_t>(position) + chunk_.size() > maxFileSize_) {
    DiscardChunk();
    return kMp4ErrFileFull;
  }
  if (file->Write(chunk_.data(), chunk_.size()) != chunk_.size()) {
    // Whatever part of it reached the file lies past the point where the next box will go.
    file->SetPosition(position);
    DiscardChunk();
    return kMp4ErrShortWrite;
  }
  // With 25 samples pending and 51 as the next number, the chunk starts at sample 26.
  const uint32_t firstNumber = nextSampleNumber_ - static_cast<uint32_t>(pending_.size());
  for (size_t i = 0; i < pending_.size(); ++i) {
    const PendingSample& s = pending_[i];
    AddSttsEntry(s.duration);
    if (stszSampleSize_) stszSampleSize_->AddValue(s.size);
    if (s.sync && stssSampleNumber_) stssSampleNumber_->AddValue(firstNumber + static_cast<uint32_t>(i));
    UpdateDurations(s.duration);
  }
  // Chunk numbers start at 1, hence the + 1 before chunkCount_ is raised.
  AddStscEntry(firstNumber, chunkCount_ + 1, static_cast<uint32_t>(pending_.size()));
  if (stcoChunkOffset_) stcoChunkOffset_->AddValue(static_cast<uint32_t>(position));
  ++chunkCount_;
  chunk_.clear();
  pending_.clear();
  chunkDuration_ = 0;
  return kMp4Ok;
}

// Run-length coding: deltas 3000, 3000, 3003 become the rows (2, 3000) and (1, 3003). The test of
// the upper half keeps a delta beyond 32 bits from joining a row that only shares its low half.
void Mp4Track::AddSttsEntry(int64_t delta) {
  if (!sttsSampleCount_ || !sttsSampleDelta_) return;
  const uint32_t low = static_cast<uint32_t>(delta);
  const uint32_t n = sttsSampleCount_->Count();
  if (n > 0 && (static_cast<uint64_t>(delta) >> 32) == 0 && sttsSampleDelta_->GetValueAt(n - 1) == low) {
    sttsSampleCount_->SetValueAt(n - 1, sttsSampleCount_->GetValueAt(n - 1) + 1);
    return;
  }
  sttsSampleCount_->AddValue(1);
  sttsSampleDelta_->AddValue(low);
}

// Adds a row only when the samples per chunk change, since a row holds until the next one. Chunks
// of 25, 25 and 10 samples give the rows (1, 25) and (3, 10). The description index 1 refers to
// the single stsd entry.
void Mp4Track::AddStscEntry(uint32_t firstSampleNumber, uint32_t chunkNumber, uint32_t samples) {
  if (!stscFirstChunk_ || !stscSamplesPerChunk_ || !stscSampleDescriptionIndex_ || !firstSample_) return;
  const uint32_t n = stscSamplesPerChunk_->Count();
  if (n > 0 && stscSamplesPerChunk_->GetValueAt(n - 1) == samples) return;
  stscFirstChunk_->AddValue(chunkNumber);
  stscSamplesPerChunk_->AddValue(samples);
  stscSampleDescriptionIndex_->AddValue(1);
  firstSample_->AddValue(firstSampleNumber);
}

// mdhd counts in time scale units and tkhd in milliseconds: 3000 at a scale of 90000 adds 33.
// Finish recomputes the tkhd value, so this rounding does not add up.
void Mp4Track::UpdateDurations(int64_t duration) {
  if (mdhdDuration_) mdhdDuration_->SetInteger(mdhdDuration_->GetValue() + duration);
  if (tkhdDuration_) {
    const int64_t scale = timeScale_ ? timeScale_->GetValue() : 0;
    const int64_t ms = (scale != 0 && scale != 1000) ? duration * 1000 / scale : duration;
    tkhdDuration_->SetInteger(tkhdDuration_->GetValue() + ms);
  }
}

// Carries on after a failed chunk write, because the counts must still be set for the chunks that
// did get stored.
int Mp4Track::Finish(Mp4File* file) {
  if (!trak_) return kMp4ErrGeneric;
  int chunkResult = kMp4Ok;
  if (!chunk_.empty()) chunkResult = WriteChunk(file);
  if (!stszSampleSize_ || !stscFirstChunk_ || !stcoChunkOffset_ || !sttsSampleCount_) return kMp4ErrGeneric;

  const std::string stbl(kStbl);
  if (stszSampleSize_->Count() > 0) {
    trak_->SetIntegerProperty(stbl + "stsz.entryCount", stszSampleSize_->Count());
  } else {
    trak_->SetIntegerProperty(stbl + "stsz.sampleSize", fixedSampleSize_);
  }
  trak_->SetIntegerProperty(stbl + "stsc.entryCount", stscFirstChunk_->Count());
  trak_->SetIntegerProperty(stbl + "stco.entryCount", stcoChunkOffset_->Count());
  trak_->SetIntegerProperty(stbl + "stts.entryCount", sttsSampleCount_->Count());
  if (stssSampleNumber_) trak_->SetIntegerProperty(stbl + "stss.entryCount", stssSampleNumber_->Count());

  if (timeScale_ && timeScale_->GetValue() != 0 && tkhdDuration_ && mdhdDuration_) {
    // Taken from the exact total: 30 samples of 3000 at 90000 give 1000 ms, where the running sum
    // reached only 990.
    tkhdDuration_->SetInteger(mdhdDuration_->GetValue() * 1000 / timeScale_->GetValue());
  }
  return chunkResult;
}

// Samples still queued are dropped, so Finish has to run first if they matter.
void Mp4Track::Close() {
  chunk_.clear();
  chunk_.shrink_to_fit();
  pending_.clear();
  if (trak_) trak_->Clear();
  trak_ = nullptr;
  trackId_ = tkhdDuration_ = timeScale_ = mdhdDuration_ = handlerType_ = nullptr;
  stszSampleSize_ = stcoChunkOffset_ = stssSampleNumber_ = nullptr;
  sttsSampleCount_ = sttsSampleDelta_ = nullptr;
  stscFirstChunk_ = stscSamplesPerChunk_ = stscSampleDescriptionIndex_ = firstSample_ = nullptr;
  chunkCount_ = 0;
  nextSampleNumber_ = 1;
  chunkDuration_ = 0;
  chunkStart_ = 0;
}

}  // namespace samblor
