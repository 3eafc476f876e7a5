#pragma once
// Records the H.264 video of one device stream to an MP4 file. While no recording runs it keeps a
// pre-roll: the frames from the newest key frame on, so that a recording begins at a key frame
// at once instead of waiting for the next one. Only video reaches the file.
//
// Every operation is serialised by the recorder's own lock: frames arrive on the network thread,
// start and stop come from the main thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/MediaFrame.h"
#include "media/mp4/H264HeaderParser.h"
#include "media/mp4/Mp4Writer.h"
#include "platform/Error.h"

namespace samblor {

class TQVideoRecorder;

class TQVideoRecorderDelegate {
 public:
  virtual ~TQVideoRecorderDelegate() = default;
  // The recording ended by itself: a write failed, or the file reached the size its 32-bit offsets
  // allow. The file is finished and closed, holding everything written before. Called on the
  // thread that delivered the frame, without the recorder's lock held.
  virtual void videoRecorderDidStop(TQVideoRecorder* /*recorder*/, const Error& /*error*/) {}
};

class TQVideoRecorder {
 public:
  using FramePtr = std::shared_ptr<const MediaFrame>;

  // Pre-roll bounds: a stream whose key frames stop coming must not fill memory.
  static constexpr size_t kMaxPreRollFrames = 750;              // 30 s at 25 frames per second
  static constexpr size_t kMaxPreRollBytes = 32 * 1024 * 1024;

  TQVideoRecorder() = default;
  ~TQVideoRecorder();
  TQVideoRecorder(const TQVideoRecorder&) = delete;
  TQVideoRecorder& operator=(const TQVideoRecorder&) = delete;

  // Every accepted video frame. Writes it while recording; otherwise keeps it in the pre-roll.
  void addFrame(const FramePtr& frame);

  // Opens a new MP4 file at `path` and starts recording; sampleDuration is one frame's duration in
  // units of timeScale (1000 / frame rate with the default millisecond scale). Returns 0, or the
  // writer's error (-10 while a recording runs, -11 when the file cannot be created, -1 for a
  // duration or scale of 0, ...), in which case no recording runs; a file whose header could not
  // be written is removed.
  int start(const std::string& path, int width, int height, int sampleDuration, uint32_t timeScale = 1000);
  // Finishes and closes the file and empties the pre-roll. 0, or the error of finishing the file.
  // Safe to call when no recording runs.
  int stop();

  bool recording() const;
  // The file of the running (or last) recording.
  std::string currentFileName() const;
  // The error that ended the last recording by itself; empty code while none did.
  Error lastError() const;
  size_t preRollCount() const;

  void setDelegate(TQVideoRecorderDelegate* delegate);
  // For tests: tighter pre-roll bounds, and a file size limit below the 32-bit one.
  void setPreRollLimits(size_t frames, size_t bytes);
  void setMaxFileSize(uint64_t bytes);

 private:
  struct Unit {
    const uint8_t* data;
    size_t length;
  };

  int writeFrameToFile(const MediaFrame& frame);
  // Keeps the newest SPS and PPS of frames that never reach the file, for a recording whose first
  // key frame comes without them (cameras that send parameter sets as frames of their own).
  void rememberParameterSets(const MediaFrame& frame);
  int writeFrameListToFile();
  // Finishes the file after a failure; returns the error to report.
  Error failLocked(int code);
  int stopLocked();

  mutable std::mutex mutex_;
  bool recording_ = false;
  bool wroteKeyFrame_ = false;
  // The sample being collected holds a slice, of this frame_num.
  bool sampleHasSlice_ = false;
  uint32_t sampleFrameNum_ = 0;
  std::vector<Unit> units_;
  std::vector<uint8_t> lastSps_, lastPps_;
  std::deque<FramePtr> frameList_;
  size_t frameListBytes_ = 0;
  size_t maxPreRollFrames_ = kMaxPreRollFrames;
  size_t maxPreRollBytes_ = kMaxPreRollBytes;
  uint64_t maxFileSize_ = kMp4MaxFileSize;
  std::string currentFileName_;
  Error lastError_;
  TQVideoRecorderDelegate* delegate_ = nullptr;
  Mp4Writer mp4Writer_;
  H264HeaderParser h264Parser_;
};

}  // namespace samblor
