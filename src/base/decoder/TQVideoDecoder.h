#pragma once
// Decodes one channel's H.264 access units into planar YUV 4:2:0 pictures, one per tick on the
// decoder's own serial queue, with the buffering, catch-up and drop rules of live viewing. Ticks
// keep absolute deadlines (each one period after the last), so late wake-ups never add up. Frames come in from the network queue; pictures go to the delegate on the decoder queue.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "device/MediaFrame.h"
#include "device/YUVPicture.h"
#include "platform/SerialQueue.h"

struct AVCodecContext;
struct AVFrame;
struct SwsContext;
struct AVPacket;

namespace samblor {

class TQVideoDecoder;

// The I420 picture: Y (W x H), then U and V (W/2 x H/2 each). It refers to the decoder's planes;
// the tightly packed bytes are made when asked for.
using YUVBuffer = YUVPicture;

class TQVideoDecoderDelegate {
 public:
  virtual ~TQVideoDecoderDelegate() = default;
  // Sent on the decoder queue; `frame` carries the queued frame's properties (not its bytes) with
  // width and height set to the picture's.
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

  // Bounds of the undecoded list: past either one the oldest frames are dropped up to the next
  // key frame (the decoder may stall while the network keeps delivering).
  static constexpr size_t kMaxQueuedFrames = 600;
  static constexpr size_t kMaxQueuedBytes = 64 * 1024 * 1024;
  // Frames dropped by those bounds since set-up.
  uint64_t droppedByBound();

  // Figures fixed at set-up (tests and statistics).
  uint64_t timerPeriodNs() const { return periodNs_; }
  int jumpDoor() const { return jumpDoor_; }
  int startThreshold() const { return startThreshold_; }
  size_t frameCount();
  DispatchQueue& decoderQueue() { return *decoderQueue_; }

  // Ticks that fall due together (a late wake-up) are each run, up to this many; past it the
  // time line restarts from now.
  static constexpr int kMaxTicksAtOnce = 250;

  // The internal steps, run on the decoder queue.
  void tick();
  void removeFirstFrame();
  std::shared_ptr<const MediaFrame> getFirstFrame();
  void removeToLastIFrame();
  void decodeOneFrameToYUV();

 private:
  void onQueue(const Task& task);
  // Runs every tick that is due on the time line and waits for the next deadline.
  void runDueTicks();
  void armDeadline();
  // A frame came while a tick found nothing to decode: it is decoded at once and the time line
  // restarts from its arrival, so the pictures follow the sender's rhythm.
  void decodeOnArrival();
  AVPacket* packetFor(const std::shared_ptr<const MediaFrame>& frame);
  void closeCodec();
  // Drops the oldest frames up to the next key frame while the list is past its bounds.
  void boundListLocked();
  // The picture in 8-bit 4:2:0 with video range; other layouts are converted. Null when the
  // layout cannot be converted.
  const AVFrame* asI420(const AVFrame* picture);

  std::shared_ptr<DispatchQueue> decoderQueue_;
  std::mutex listMutex_;
  std::deque<std::shared_ptr<const MediaFrame>> frameList_;
  size_t frameListBytes_ = 0;
  std::atomic<size_t> frameCap_{kMaxQueuedFrames};
  bool waitForKeyFrame_ = false;  // the bound dropped the list's only key frame
  uint64_t droppedByBound_ = 0;
  SwsContext* sws_ = nullptr;     // decoder queue
  AVFrame* converted_ = nullptr;  // decoder queue
  int swsKey_ = -1, swsWidth_ = 0, swsHeight_ = 0;  // what sws_ converts
  int unsupportedFormat_ = -1;    // the layout last refused, logged once
  TimePoint nextDeadline_{};       // decoder queue
  uint64_t deadlineGeneration_ = 0;  // decoder queue; bumped to forget an armed deadline
  TimerHandle pending_;             // decoder queue
  std::atomic<bool> owed_{false};   // a low-delay tick found the list empty
  std::atomic<bool> lowDelay_{false};          // the live preference at the last tick was 0
  std::atomic<int64_t> nextDeadlineNs_{0};     // nextDeadline_ for the network thread
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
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
