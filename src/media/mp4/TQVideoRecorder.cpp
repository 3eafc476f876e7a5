/*
 * Takes video frames one by one, holds them back until a recording starts, then splits them into
 * NAL units for the MP4 writer. While idle, addFrame keeps the frames since the newest key frame,
 * and start writes those first, so the file begins earlier than the call. writeFrameToFile decides
 * where one sample ends and the next begins. Public methods take mutex_; the Locked methods and
 * the write helpers rely on the caller holding it. A write error during recording ends it through
 * failLocked.
 */
#include "media/mp4/TQVideoRecorder.h"

#include <unistd.h>

#include "media/mp4/AnnexB.h"
#include "platform/Log.h"

namespace samblor {

namespace {

// A start code and a NAL header byte: anything shorter holds no unit.
constexpr size_t kMinFrameBytes = 5;

bool StartsAccessUnit(uint8_t type) {
  // SEI, SPS, PPS, access unit delimiter and the reserved types 14 to 18 open a new access unit
  // when they follow a picture's slices.
  return (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
}

const char* DescribeFailure(int code) {
  switch (code) {
    case kMp4ErrFileFull:
      return "the file reached the largest size its 32-bit offsets can address";
    case kMp4ErrShortWrite:
      return "a write to the file failed";
    case kMp4ErrSampleTooLarge:
      return "a frame too large to store";
    default:
      return "the file could not be written";
  }
}

}  // namespace

// Finishes a recording that is still running, so its file gets a trailer.
TQVideoRecorder::~TQVideoRecorder() { stop(); }

void TQVideoRecorder::setDelegate(TQVideoRecorderDelegate* delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = delegate;
}

void TQVideoRecorder::setPreRollLimits(size_t frames, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxPreRollFrames_ = frames;
  maxPreRollBytes_ = bytes;
}

// Reaches the writer at the next start; a running recording keeps its limit.
void TQVideoRecorder::setMaxFileSize(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxFileSize_ = bytes;
}

bool TQVideoRecorder::recording() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recording_;
}

std::string TQVideoRecorder::currentFileName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentFileName_;
}

Error TQVideoRecorder::lastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

size_t TQVideoRecorder::preRollCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frameList_.size();
}

void TQVideoRecorder::addFrame(const FramePtr& frame) {
  if (!frame || !frame->isVideo()) return;
  // The delegate is picked under the lock but called after it is released, so it may call back
  // into the recorder without deadlocking on the mutex, which is not recursive.
  TQVideoRecorderDelegate* notify = nullptr;
  Error error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept up to date until the recording's first key frame is handled, since that frame may come
    // without its own SPS and PPS.
    if (!recording_ || !wroteKeyFrame_) rememberParameterSets(*frame);
    if (recording_) {
      const int rc = writeFrameToFile(*frame);
      if (rc < 0) {
        error = failLocked(rc);
        notify = delegate_;
      }
    } else {
      // The pre-roll starts at the newest key frame: older frames cannot begin a recording.
      if (frame->keyFrame()) {
        frameList_.clear();
        frameListBytes_ = 0;
      } else if (frameList_.empty()) {
        return;
      }
      frameList_.push_back(frame);
      frameListBytes_ += frame->buffer().size();
      // Checked after the frame is added, so the newest frame is dropped as well. With the list
      // empty, later frames are ignored until the next key frame.
      if (frameList_.size() > maxPreRollFrames_ || frameListBytes_ > maxPreRollBytes_) {
        SLOG_WARN("TQVideoRecorder: no key frame for %zu frames (%zu bytes); pre-roll dropped", frameList_.size(),
                  frameListBytes_);
        frameList_.clear();
        frameListBytes_ = 0;
      }
    }
  }
  if (notify) notify->videoRecorderDidStop(this, error);
}

// sampleDuration is the length of one frame in units of timeScale. A failure while writing the
// pre-roll is returned and kept in lastError_, but the delegate is not called for it.
int TQVideoRecorder::start(const std::string& path, int width, int height, int sampleDuration, uint32_t timeScale) {
  std::lock_guard<std::mutex> lock(mutex_);
  SLOG_INFO("_frameList---%zu frames,duration=%d", frameList_.size(), sampleDuration);
  if (recording_) return kMp4ErrAlreadyOpen;
  if (sampleDuration <= 0 || timeScale == 0) return kMp4ErrGeneric;

  mp4Writer_.SetMaxFileSize(maxFileSize_);
  if (int rc = mp4Writer_.Open(path)) {
    SLOG_ERROR("TQVideoRecorder: cannot create the recording file (%d)", rc);
    return rc;
  }
  int rc = mp4Writer_.AddVideoTrack(timeScale, sampleDuration, static_cast<uint16_t>(width),
                                    static_cast<uint16_t>(height));
  // AddVideoTrack returns a positive track id and WriteHeader returns 0, so from here on only 0
  // means success.
  if (rc > 0) rc = mp4Writer_.WriteHeader();
  if (rc != 0) {
    SLOG_ERROR("TQVideoRecorder: cannot write the recording header (%d)", rc);
    mp4Writer_.Close();
    // Nothing playable exists yet, so the file is removed. Failures after this point go through
    // failLocked, which tries to finish the file and leaves it in place.
    unlink(path.c_str());
    return rc < 0 ? rc : kMp4ErrGeneric;
  }
  h264Parser_.Reset();
  // The state is set before the pre-roll is written, because writeFrameToFile depends on
  // wroteKeyFrame_ and sampleHasSlice_.
  recording_ = true;
  wroteKeyFrame_ = false;
  sampleHasSlice_ = false;
  lastError_ = Error();
  currentFileName_ = path;

  rc = writeFrameListToFile();
  if (rc < 0) {
    failLocked(rc);
    return rc;
  }
  return kMp4Ok;
}

int TQVideoRecorder::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopLocked();
}

// With no open file it only resets state and returns 0, so repeated stops are harmless. The
// trailer must precede Close, which discards the box tree, and its error takes precedence over the
// one from closing.
int TQVideoRecorder::stopLocked() {
  frameList_.clear();
  frameListBytes_ = 0;
  int rc = kMp4Ok;
  if (mp4Writer_.IsOpen()) {
    rc = mp4Writer_.WriteTrailer();
    const int closed = mp4Writer_.Close();
    if (rc == kMp4Ok) rc = closed;
    if (rc < 0) SLOG_ERROR("TQVideoRecorder: the recording could not be finished (%d)", rc);
  }
  h264Parser_.Reset();
  recording_ = false;
  sampleHasSlice_ = false;
  return rc;
}

// Reports the error that caused the stop; a further one from finishing the file is only logged.
Error TQVideoRecorder::failLocked(int code) {
  SLOG_ERROR("TQVideoRecorder: recording stopped: %s (%d)", DescribeFailure(code), code);
  stopLocked();
  lastError_ = Error(kMp4ErrorDomain, code, std::string("Recording stopped: ") + DescribeFailure(code));
  return lastError_;
}

int TQVideoRecorder::writeFrameListToFile() {
  bool started = false;
  for (const auto& frame : frameList_) {
    if (!started && !frame->keyFrame()) continue;
    started = true;
    if (int rc = writeFrameToFile(*frame); rc < 0) return rc;
  }
  return kMp4Ok;
}

// The newest set of each type wins. It is stored with its start code, so it can be passed to
// WriteVideo as it stands.
void TQVideoRecorder::rememberParameterSets(const MediaFrame& frame) {
  const auto& bytes = frame.buffer();
  ForEachAnnexBUnit(bytes.data(), bytes.size(), [this](const uint8_t* unit, size_t length) {
    const size_t sc = H264HeaderParser::StartCodeLength(unit, length);
    const uint8_t type = unit[sc] & 0x1F;
    if ((type != 7 && type != 8) || length > 0xFFFF) return;
    (type == 7 ? lastSps_ : lastPps_).assign(unit, unit + length);
  });
}

// Returns 0 for skipped frames too; only writer errors are negative.
int TQVideoRecorder::writeFrameToFile(const MediaFrame& frame) {
  const auto& bytes = frame.buffer();
  if (bytes.size() < kMinFrameBytes) return kMp4Ok;
  const bool key = frame.keyFrame();
  // A recording begins at a key frame: what comes before cannot be decoded.
  if (!wroteKeyFrame_ && !key) return kMp4Ok;

  // The entries point at the frame's bytes rather than copying them, so they are valid only during
  // this call.
  units_.clear();
  ForEachAnnexBUnit(bytes.data(), bytes.size(),
                    [this](const uint8_t* unit, size_t length) { units_.push_back({unit, length}); });
  if (units_.empty()) {
    SLOG_WARN("TQVideoRecorder: a frame of %zu bytes without a NAL unit, dropped", bytes.size());
    return kMp4Ok;
  }
  if (!wroteKeyFrame_) {
    // The file's first key frame: give the writer the parameter sets it lacks.
    bool hasSps = false, hasPps = false;
    for (const Unit& unit : units_) {
      const uint8_t type = unit.data[H264HeaderParser::StartCodeLength(unit.data, unit.length)] & 0x1F;
      hasSps = hasSps || type == 7;
      hasPps = hasPps || type == 8;
    }
    // Sent ahead of the frame's own units. The result is not checked here: a lasting failure in
    // the writer comes back from the next WriteVideo call.
    if (!hasSps && !lastSps_.empty()) mp4Writer_.WriteVideo(lastSps_.data(), lastSps_.size(), 0, false, false);
    if (!hasPps && !lastPps_.empty()) mp4Writer_.WriteVideo(lastPps_.data(), lastPps_.size(), 0, false, false);
    wroteKeyFrame_ = true;
  }

  for (size_t i = 0; i < units_.size(); ++i) {
    const Unit& unit = units_[i];
    h264Parser_.Parse(unit.data, unit.length);  // a unit whose header cannot be read is still stored
    const H264SliceHeader& header = h264Parser_.SliceHeader();
    const size_t sc = H264HeaderParser::StartCodeLength(unit.data, unit.length);
    const uint8_t type = unit.data[sc] & 0x1F;
    const bool isSlice = type >= 1 && type <= 5;
    // A new picture begins: a slice of another frame_num, or the units that precede a picture.
    const bool newPicture =
        sampleHasSlice_ && ((isSlice && header.frame_num != sampleFrameNum_) || (!isSlice && StartsAccessUnit(type)));
    // Slices with frame_num 7, 7 and 8 in one buffer become two samples: the third slice first
    // closes the sample holding the other two. Units ahead of the first slice cause no split,
    // since sampleHasSlice_ is still false, and so stay with the picture they introduce.
    if (newPicture) {
      // No data and endOfFrame set: this only flushes what the writer has collected.
      if (int rc = mp4Writer_.WriteVideo(nullptr, 0, frame.timestamp(), key, true); rc < 0) return rc;
      sampleHasSlice_ = false;
    }
    if (isSlice) {
      sampleHasSlice_ = true;
      sampleFrameNum_ = header.frame_num;
    }
    const bool last = i + 1 == units_.size();
    if (int rc = mp4Writer_.WriteVideo(unit.data, unit.length, frame.timestamp(), key, last); rc < 0) return rc;
    if (last) sampleHasSlice_ = false;
  }
  return kMp4Ok;
}

}  // namespace samblor
