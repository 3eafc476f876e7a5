#pragma once
// Decodes one channel's H.264 access units into planar YUV 4:2:0 pictures, one per tick of a
// timer on the decoder's own serial queue, with the buffering, catch-up and drop rules of live
// viewing. Frames come in from the network queue; pictures go to the delegate on the decoder queue.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "device/MediaFrame.h"
#include "platform/SerialQueue.h"

struct AVCodecContext;
struct AVFrame;

namespace samblor {

class TQVideoDecoder;

// The I420 picture: Y (W x H), then U and V (W/2 x H/2 each), rows tightly packed.
using YUVBuffer = std::vector<uint8_t>;

class TQVideoDecoderDelegate {
 public:
  virtual ~TQVideoDecoderDelegate() = default;
  // Sent on the decoder queue; `frame` is a copy with width and height set to the picture's.
  virtual void decoderDidDecodeFrame(TQVideoDecoder* /*decoder*/, std::shared_ptr<MediaFrame> /*frame*/,
                                     std::shared_ptr<const YUVBuffer> /*yuv*/) {}
};

class TQVideoDecoder {
 public:
  // Without a queue the decoder makes its own, labelled "com.cn.decoder_%d".
  explicit TQVideoDecoder(TQVideoDecoderDelegate* delegate = nullptr, std::shared_ptr<DispatchQueue> queue = nullptr);
  ~TQVideoDecoder();
  TQVideoDecoder(const TQVideoDecoder&) = delete;
  TQVideoDecoder& operator=(const TQVideoDecoder&) = delete;

  // `interval` is milliseconds per frame (1000 / frame rate); output format 0 is the only one.
  bool setupDecoder(double interval, int outputFormat);
  void decodeFrame(std::shared_ptr<const MediaFrame> frame);
  void removeAllFrame();
  void resetLastFrame();
  void setDelegate(TQVideoDecoderDelegate* delegate);
  TQVideoDecoderDelegate* delegate();
  void destroy();

  // Where the decoder reads the live preference at every tick (0: low delay, else smooth);
  // the preferences object unless a test installs a source (nullptr restores it).
  static void setLivePreferenceSource(std::function<int()> source);
  // The process-wide lock that serialises opening and closing codec contexts.
  static std::mutex& codecLock();

  // Copies a decoded picture into the I420 layout; each row is min(line size, width) bytes.
  static YUVBuffer packI420(const AVFrame* picture, int width, int height);

  // Figures fixed at set-up (tests and statistics).
  uint64_t timerPeriodNs() const { return periodNs_; }
  int jumpDoor() const { return jumpDoor_; }
  int startThreshold() const { return startThreshold_; }
  size_t frameCount();
  DispatchQueue& decoderQueue() { return *decoderQueue_; }

  // The internal steps, run on the decoder queue.
  void tick();
  void removeFirstFrame();
  std::shared_ptr<const MediaFrame> getFirstFrame();
  void removeToLastIFrame();
  void decodeOneFrameToYUV();

 private:
  void onQueue(const Task& task);
  void closeCodec();

  std::shared_ptr<DispatchQueue> decoderQueue_;
  std::mutex listMutex_;
  std::deque<std::shared_ptr<const MediaFrame>> frameList_;
  std::unique_ptr<Timer> decodeTimer_;
  AVCodecContext* pCodecCtx_ = nullptr;
  AVFrame* picture_ = nullptr;
  std::mutex delegateMutex_;
  TQVideoDecoderDelegate* delegate_ = nullptr;
  int outputFormat_ = 0;
  int jumpDoor_ = 0;
  int startThreshold_ = 0;
  uint64_t periodNs_ = 0;
  bool shouldgo_ = false;
  bool shouldDropFrame_ = false;
  bool isDecoding_ = true;
};

}  // namespace samblor
