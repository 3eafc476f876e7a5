#include "base/decoder/TQVideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/decoder/AudioFormatConverter.h"
#include "base/utilities/TQApplicationPreference.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace samblor {
namespace {

std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}
std::function<int()>& livePreferenceSource() {
  static std::function<int()> source;
  return source;
}
int livePreference() {
  {
    std::lock_guard<std::mutex> lock(sourceMutex());
    if (livePreferenceSource()) return livePreferenceSource()();
  }
  return TQApplicationPreference::sharedInstance().livePreference();
}

std::string queueLabel() {
  static std::mt19937 rng{std::random_device{}()};
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  return "com.cn.decoder_" + std::to_string(rng() % 10000);
}

// The main screen's display mode: the phone's full screen size in pixels, a setting here.
bool screenIs640x960() {
  return Settings::shared().integer("screenWidth") == 640 && Settings::shared().integer("screenHeight") == 960;
}

}  // namespace

void TQVideoDecoder::setLivePreferenceSource(std::function<int()> source) {
  std::lock_guard<std::mutex> lock(sourceMutex());
  livePreferenceSource() = std::move(source);
}

// Audio and video decoders open and close their codec contexts under the same lock.
std::mutex& TQVideoDecoder::codecLock() { return codecContextLock(); }

TQVideoDecoder::TQVideoDecoder(TQVideoDecoderDelegate* delegate, std::shared_ptr<DispatchQueue> queue)
    : decoderQueue_(queue ? std::move(queue) : std::make_shared<SerialQueue>(queueLabel())), delegate_(delegate) {}

TQVideoDecoder::~TQVideoDecoder() {
  *alive_ = false;
  // A tick in progress finishes before what it uses goes away.
  if (!decoderQueue_->isCurrent()) decoderQueue_->sync([] {});
  pending_.cancel();
  closeCodec();
}

void TQVideoDecoder::onQueue(const Task& task) {
  if (decoderQueue_->isCurrent())
    task();
  else
    decoderQueue_->sync(task);
}

bool TQVideoDecoder::setupDecoder(double interval, int outputFormat) {
  AVCodecContext* ctx = nullptr;
  {
    std::lock_guard<std::mutex> codecGuard(codecLock());
    const AVCodec* codec = avcodec_find_decoder_by_name("h264");
    if (!codec) {
      SLOG_ERROR("Can not find H264 decoder.");
      return false;
    }
    ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
      SLOG_ERROR("Can not create codec context.");
      return false;
    }
    // One decoding thread and no frame threading: each thread would add a frame of delay.
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
      SLOG_ERROR("Can not open codec.");
      avcodec_free_context(&ctx);
      return false;
    }
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  }
  onQueue([&] {
    isDecoding_ = true;
    outputFormat_ = outputFormat;
    closeCodec();  // a second set-up replaces the first codec
    pCodecCtx_ = ctx;
    picture_ = av_frame_alloc();
  });

  double period = screenIs640x960() ? interval - 5 : interval;
  periodNs_ = static_cast<uint64_t>(std::max(period, 1.0) * 1000000.0);
  const double fps = 1000.0 / interval;
  jumpDoor_ = static_cast<int>(fps * 10);
  SLOG_DEBUG("jumpDoor1==%d,1000/interval=%f", jumpDoor_, fps);
  if (livePreference() == 0) {
    jumpDoor_ = static_cast<int>(fps * 2);
    SLOG_DEBUG("jumpDoor2==%d,1000/interval=%f", jumpDoor_, fps);
  }
  startThreshold_ = static_cast<int>(fps * 3);

  // The first tick is at once; the time line starts there.
  decoderQueue_->async([this, alive = alive_] {
    if (!*alive || !isDecoding_) return;
    ++deadlineGeneration_;
    pending_.cancel();
    nextDeadline_ = decoderQueue_->clock().now();
    runDueTicks();
  });
  // The list's bound never cuts in before the backlog rule does.
  frameCap_ = std::max(kMaxQueuedFrames, static_cast<size_t>(std::max(jumpDoor_, 0)) * 2);
  return true;
}

void TQVideoDecoder::decodeFrame(std::shared_ptr<const MediaFrame> frame) {
  if (!frame) return;
  std::lock_guard<std::mutex> lock(listMutex_);
  if (waitForKeyFrame_) {
    // What follows a dropped key frame cannot be decoded.
    if (!frame->keyFrame()) {
      ++droppedByBound_;
      return;
    }
    waitForKeyFrame_ = false;
  }
  const bool wasEmpty = frameList_.empty();
  frameListBytes_ += frame->buffer().size();
  frameList_.push_back(std::move(frame));
  boundListLocked();
  bool now = owed_.exchange(false);
  if (!now && wasEmpty && lowDelay_) {
    // A caught-up decoder whose next tick is more than a quarter period away would hold this
    // frame that long: the ticks have drifted out of step with the sender, so it goes at once.
    const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           decoderQueue_->clock().now().time_since_epoch()).count();
    now = nextDeadlineNs_.load() - at > static_cast<int64_t>(periodNs_ / 4);
  }
  if (now)
    decoderQueue_->async([this, alive = alive_] {
      if (*alive && frameCount() > 0) decodeOnArrival();
    });
}

void TQVideoDecoder::armDeadline() {
  pending_.cancel();
  nextDeadlineNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(nextDeadline_.time_since_epoch()).count();
  const uint64_t generation = ++deadlineGeneration_;
  const TimePoint now = decoderQueue_->clock().now();
  const Duration wait = nextDeadline_ > now ? nextDeadline_ - now : Duration::zero();
  pending_ = decoderQueue_->after(wait, [this, generation, alive = alive_] {
    if (*alive && generation == deadlineGeneration_) runDueTicks();
  });
}

void TQVideoDecoder::runDueTicks() {
  if (!isDecoding_) return;
  const TimePoint now = decoderQueue_->clock().now();
  const auto period = std::chrono::nanoseconds(periodNs_);
  int ran = 0;
  while (nextDeadline_ <= now && isDecoding_) {
    if (++ran > kMaxTicksAtOnce) {
      // A stall far longer than any backlog rule: start the line again rather than race.
      nextDeadline_ = now + period;
      break;
    }
    tick();
    // At low delay a tick that leaves a frame waiting has fallen a period behind the sender (a
    // frame that came just before a deadline, or a sender slightly faster than this clock): ticks
    // come a quarter sooner until one finds the list empty and the next frame is decoded on
    // arrival again.
    const bool behind = livePreference() == 0 && frameCount() > 0;
    nextDeadline_ += behind ? period - period / 4 : period;
  }
  if (isDecoding_) armDeadline();
}

void TQVideoDecoder::decodeOnArrival() {
  if (!isDecoding_) return;
  const TimePoint now = decoderQueue_->clock().now();
  tick();
  nextDeadline_ = now + std::chrono::nanoseconds(periodNs_);
  armDeadline();
}

void TQVideoDecoder::boundListLocked() {
  const size_t cap = frameCap_.load();
  if (frameList_.size() <= cap && frameListBytes_ <= kMaxQueuedBytes) return;
  const size_t before = frameList_.size();
  while (!frameList_.empty() && (frameList_.size() > cap || frameListBytes_ > kMaxQueuedBytes)) {
    size_t next = 1;
    while (next < frameList_.size() && !frameList_[next]->keyFrame()) ++next;
    for (size_t i = 0; i < next; ++i) {
      frameListBytes_ -= frameList_.front()->buffer().size();
      frameList_.pop_front();
    }
    if (frameList_.empty()) waitForKeyFrame_ = true;
  }
  droppedByBound_ += before - frameList_.size();
  SLOG_WARN("decoder backlog past its bound: %zu frames dropped, %zu left", before - frameList_.size(),
            frameList_.size());
}

uint64_t TQVideoDecoder::droppedByBound() {
  std::lock_guard<std::mutex> lock(listMutex_);
  return droppedByBound_;
}

size_t TQVideoDecoder::frameCount() {
  std::lock_guard<std::mutex> lock(listMutex_);
  return frameList_.size();
}

void TQVideoDecoder::removeAllFrame() {
  onQueue([this] {
    std::lock_guard<std::mutex> lock(listMutex_);
    frameList_.clear();
    frameListBytes_ = 0;
  });
}

void TQVideoDecoder::resetLastFrame() {
  onQueue([] {});
}

void TQVideoDecoder::setDelegate(TQVideoDecoderDelegate* delegate) {
  auto apply = [this, delegate] {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    delegate_ = delegate;
  };
  if (decoderQueue_->isCurrent())
    apply();
  else
    decoderQueue_->async(apply);
}

TQVideoDecoderDelegate* TQVideoDecoder::delegate() {
  TQVideoDecoderDelegate* d = nullptr;
  onQueue([&] {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    d = delegate_;
  });
  return d;
}

void TQVideoDecoder::closeCodec() {
  std::lock_guard<std::mutex> codec(codecLock());
  if (pCodecCtx_) avcodec_free_context(&pCodecCtx_);
  if (picture_) av_frame_free(&picture_);
  if (converted_) av_frame_free(&converted_);
  if (sws_) {
    sws_freeContext(sws_);
    sws_ = nullptr;
  }
}

void TQVideoDecoder::destroy() {
  onQueue([this] {
    isDecoding_ = false;
    shouldDropFrame_ = false;
    owed_ = false;
    ++deadlineGeneration_;
    pending_.cancel();
    {
      std::lock_guard<std::mutex> lock(listMutex_);
      frameList_.clear();
      frameListBytes_ = 0;
    }
    closeCodec();
  });
}

void TQVideoDecoder::tick() {
  if (!isDecoding_) return;
  lowDelay_ = livePreference() == 0;
  if (!lowDelay_) {
    size_t n = frameCount();
    if (n > static_cast<size_t>(startThreshold_))
      shouldgo_ = true;
    else if (n == 0)
      shouldgo_ = false;
    if (!shouldgo_) {
      SLOG_DEBUG("buffering, count=%zu", n);
      return;
    }
  }
  size_t n = frameCount();
  if (n > static_cast<size_t>(static_cast<unsigned>(jumpDoor_))) {
    SLOG_DEBUG("jumpdoor-------%zu===%d", n, jumpDoor_);
    removeToLastIFrame();
  }
  decodeOneFrameToYUV();
}

void TQVideoDecoder::removeFirstFrame() {
  std::lock_guard<std::mutex> lock(listMutex_);
  if (frameList_.empty()) return;
  frameListBytes_ -= frameList_.front()->buffer().size();
  frameList_.pop_front();
}

std::shared_ptr<const MediaFrame> TQVideoDecoder::getFirstFrame() {
  std::lock_guard<std::mutex> lock(listMutex_);
  return frameList_.empty() ? nullptr : frameList_.front();
}

void TQVideoDecoder::removeToLastIFrame() {
  std::lock_guard<std::mutex> lock(listMutex_);
  for (size_t i = frameList_.size(); i-- > 0;) {
    if (frameList_[i]->keyFrame()) {
      for (size_t k = 0; k < i; ++k) frameListBytes_ -= frameList_[k]->buffer().size();
      frameList_.erase(frameList_.begin(), frameList_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  SLOG_DEBUG("FrameList===%zu", frameList_.size());
}

YUVBuffer TQVideoDecoder::packI420(const AVFrame* picture, int width, int height) {
  const YUVPicture planes(width, height, picture->data, picture->linesize, nullptr);
  std::vector<uint8_t> bytes = planes.packed();
  return YUVBuffer(std::move(bytes), width, height);
}

const AVFrame* TQVideoDecoder::asI420(const AVFrame* picture) {
  auto format = static_cast<AVPixelFormat>(picture->format);
  bool fullRange = picture->color_range == AVCOL_RANGE_JPEG;
  // The full-range layouts are the plain ones with the range given apart.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: format = AV_PIX_FMT_YUV420P; fullRange = true; break;
    case AV_PIX_FMT_YUVJ422P: format = AV_PIX_FMT_YUV422P; fullRange = true; break;
    case AV_PIX_FMT_YUVJ444P: format = AV_PIX_FMT_YUV444P; fullRange = true; break;
    case AV_PIX_FMT_YUVJ440P: format = AV_PIX_FMT_YUV440P; fullRange = true; break;
    default: break;
  }
  if (format == AV_PIX_FMT_YUV420P && !fullRange) return picture;
  const int w = picture->width, h = picture->height;
  const int key = (format << 1) | (fullRange ? 1 : 0);
  if (!sws_ || swsKey_ != key || swsWidth_ != w || swsHeight_ != h) {
    if (sws_) sws_freeContext(sws_);
    // The ranges are set before the context is made: a conversion between equal layouts is
    // otherwise taken for a plain copy.
    sws_ = sws_alloc_context();
    if (sws_) {
      av_opt_set_int(sws_, "srcw", w, 0);
      av_opt_set_int(sws_, "srch", h, 0);
      av_opt_set_int(sws_, "src_format", format, 0);
      av_opt_set_int(sws_, "dstw", w, 0);
      av_opt_set_int(sws_, "dsth", h, 0);
      av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_YUV420P, 0);
      av_opt_set_int(sws_, "sws_flags", SWS_BICUBIC, 0);
      // The views expect video range; a full-range camera is scaled into it.
      av_opt_set_int(sws_, "src_range", fullRange ? 1 : 0, 0);
      av_opt_set_int(sws_, "dst_range", 0, 0);
      if (sws_init_context(sws_, nullptr, nullptr) < 0) {
        sws_freeContext(sws_);
        sws_ = nullptr;
      }
    }
    swsKey_ = key;
    swsWidth_ = w;
    swsHeight_ = h;
  }
  if (!sws_) {
    if (unsupportedFormat_ != picture->format) {
      const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format));
      SLOG_ERROR("pictures in layout %s cannot be shown", name ? name : "unknown");
      unsupportedFormat_ = picture->format;
    }
    return nullptr;
  }
  if (!converted_ || converted_->width != w || converted_->height != h) {
    if (converted_) av_frame_free(&converted_);
    converted_ = av_frame_alloc();
    if (!converted_) return nullptr;
    converted_->format = AV_PIX_FMT_YUV420P;
    converted_->width = w;
    converted_->height = h;
    if (av_frame_get_buffer(converted_, 0) < 0) {
      av_frame_free(&converted_);
      return nullptr;
    }
  }
  if (sws_scale(sws_, picture->data, picture->linesize, 0, h, converted_->data, converted_->linesize) != h)
    return nullptr;
  return converted_;
}

namespace {

void releaseQueuedFrame(void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<const MediaFrame>*>(opaque); }

}  // namespace

// The packet reads the queued frame's bytes in place when they carry the decoder's padding; the
// packet's buffer holds the frame alive for as long as libavcodec keeps it.
AVPacket* TQVideoDecoder::packetFor(const std::shared_ptr<const MediaFrame>& frame) {
  AVPacket* packet = av_packet_alloc();
  if (!packet) return nullptr;
  const auto& bytes = frame->buffer();
  static_assert(MediaFrame::kPadding >= AV_INPUT_BUFFER_PADDING_SIZE);
  if (!bytes.empty() && frame->isPaddedForDecoder()) {
    auto* holder = new std::shared_ptr<const MediaFrame>(frame);
    packet->buf = av_buffer_create(const_cast<uint8_t*>(bytes.data()), bytes.size() + MediaFrame::kPadding,
                                   releaseQueuedFrame, holder, AV_BUFFER_FLAG_READONLY);
    if (!packet->buf) {
      delete holder;
      av_packet_free(&packet);
      return nullptr;
    }
    packet->data = const_cast<uint8_t*>(bytes.data());
    packet->size = static_cast<int>(bytes.size());
    return packet;
  }
  if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0) {
    av_packet_free(&packet);
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(packet->data, bytes.data(), bytes.size());
  return packet;
}

void TQVideoDecoder::decodeOneFrameToYUV() {
  auto head = getFirstFrame();
  if (!head) {
    // Nothing to sleep on: the next frame to come is decoded on arrival.
    if (livePreference() == 0) {
      std::lock_guard<std::mutex> lock(listMutex_);
      if (frameList_.empty()) owed_ = true;
    }
    return;
  }
  removeFirstFrame();
  if (!pCodecCtx_ || !picture_) return;

  AVPacket* packet = packetFor(head);
  if (!packet) return;
  // One access unit in, at most one picture out.
  int sent = avcodec_send_packet(pCodecCtx_, packet);
  av_packet_free(&packet);
  if (sent < 0) {
    SLOG_DEBUG("decode failed, dec=%d", sent);
    shouldDropFrame_ = true;
    return;
  }
  int got = avcodec_receive_frame(pCodecCtx_, picture_);
  if (got < 0) {
    shouldDropFrame_ = true;
    return;
  }
  const MediaFrame* queued = head.get();
  struct Unref {
    AVFrame* f;
    ~Unref() { av_frame_unref(f); }
  } unref{picture_};
  if (picture_->decode_error_flags != 0 && !queued->keyFrame()) {
    shouldDropFrame_ = true;
    return;
  }
  if (shouldDropFrame_ && !queued->keyFrame()) {
    SLOG_DEBUG("dropping frame until the next key frame");
    // Catches up by discarding the next frame too, unless it is the key frame that ends the drop.
    {
      std::lock_guard<std::mutex> lock(listMutex_);
      if (!frameList_.empty() && !frameList_.front()->keyFrame()) {
        frameListBytes_ -= frameList_.front()->buffer().size();
        frameList_.pop_front();
      }
    }
    return;
  }
  shouldDropFrame_ = false;
  if (!picture_->data[1] || !picture_->data[2]) return;
  const AVFrame* picture = asI420(picture_);
  if (!picture) return;
  const int w = pCodecCtx_->width, h = pCodecCtx_->height;
  auto frame = std::make_shared<MediaFrame>();
  frame->setFrameLength(head->frameLength());
  frame->setFrameIndex(head->frameIndex());
  frame->setTimestamp(head->timestamp());
  frame->setChannel(head->channel());
  frame->setKeyFrame(head->keyFrame());
  frame->setIsVideo(head->isVideo());
  frame->setWidth(w);
  frame->setHeight(h);
  std::shared_ptr<const YUVBuffer> yuv;
  if (picture == picture_) {
    // The view reads the decoder's planes; the reference keeps them out of the decoder's pool.
    AVFrame* held = av_frame_clone(picture_);
    if (!held) return;
    std::shared_ptr<const void> keep(held, [](const void* f) {
      auto* frame = static_cast<AVFrame*>(const_cast<void*>(f));
      av_frame_free(&frame);
    });
    yuv = std::make_shared<const YUVBuffer>(w, h, held->data, held->linesize, std::move(keep));
  } else {
    // A converted picture lives in a buffer the next conversion reuses.
    yuv = std::make_shared<const YUVBuffer>(w, h, picture->data, picture->linesize, nullptr);
    yuv = std::make_shared<const YUVBuffer>(std::vector<uint8_t>(yuv->packed()), w, h);
  }
  TQVideoDecoderDelegate* d;
  {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    d = delegate_;
  }
  if (d) d->decoderDidDecodeFrame(this, std::move(frame), std::move(yuv));
}

}  // namespace samblor
