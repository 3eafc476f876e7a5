#pragma once
// Which received video frames go on to the decoder: none until the first key frame, and after a
// jump of 2 or more in the frame index no non-key frame until the next key frame (a dropped frame
// leaves the last index alone, so the whole rest of the group is dropped). An index equal to,
// one above or below the last accepted one passes.

#include <cstdint>

namespace samblor {

class VideoFrameGate {
 public:
  enum class Verdict { Accept, NoKeyFrameYet, IndexGap };

  Verdict offer(int64_t frameIndex, bool keyFrame) {
    if (keyFrame) isgetFirstI_ = true;
    if (!isgetFirstI_) return Verdict::NoKeyFrameYet;
    if (!keyFrame && frameIndex - lastFrameIndex_ >= 2) return Verdict::IndexGap;
    lastFrameIndex_ = frameIndex;
    return Verdict::Accept;
  }
  // A new decoding run: waits for a key frame again, last index 0.
  void reset() {
    isgetFirstI_ = false;
    lastFrameIndex_ = 0;
  }
  bool isgetFirstI() const { return isgetFirstI_; }
  int64_t lastFrameIndex() const { return lastFrameIndex_; }

 private:
  bool isgetFirstI_ = false;
  int64_t lastFrameIndex_ = 0;
};

}  // namespace samblor
