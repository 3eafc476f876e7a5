/*
 * Connects the audio queues to Qt Multimedia through one shared state object per device. start()
 * and stop() hand their work to the context's thread with onContext(), and each piece of work
 * holds its own reference, so the state can outlive the device object. Sound then passes through
 * two small QIODevices: the sink reads PCM from a PullDevice, and the source writes captured PCM
 * into a PushDevice. Both refer to the queue's side weakly and so don't keep it alive. A device
 * serves once: after stop(), start() reports an invalid device.
 */
#include "ui/kit/QtAudioBackend.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Log.h"

namespace samblor {
namespace {

// Rate and channel count are carried over but the sample type is fixed, so the PCM must be 16-bit
// signed.
QAudioFormat qtFormat(const PcmFormat& f) {
  QAudioFormat format;
  format.setSampleRate(f.sampleRate);
  format.setChannelCount(f.channels);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

// Runs `fn` on the context's thread: at once when already there, else queued.
template <typename Fn>
void onContext(QObject* context, Fn fn) {
  // With no context there is no thread to run on, so the work is dropped.
  if (!context) return;
  if (QThread::currentThread() == context->thread())
    fn();
  else
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

// What the sink reads: the output queue's PCM; nothing while the queue has none.
class PullDevice : public QIODevice {
 public:
  PullDevice(std::weak_ptr<AudioPcmSource> source, qint64 silenceBytes) : source_(std::move(source)), silenceBytes_(silenceBytes) {}
  // The data is a live stream without a size or a position to seek to.
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    auto source = source_.lock();
    // Once the queue is gone, reading nothing lets the sink go idle, unlike in the gap below.
    if (!source || maxSize <= 0) return 0;
    const size_t n = source->pull(reinterpret_cast<uint8_t*>(data), static_cast<size_t>(maxSize));
    if (n > 0) return static_cast<qint64>(n);
    // A sink that reads nothing goes idle for good: in a gap it plays a little silence instead.
    const qint64 gap = std::min<qint64>(maxSize, silenceBytes_) / 2 * 2;
    // The gap is rounded down to whole two-byte samples: a request for 961 bytes gets 960 when
    // silenceBytes_ is larger.
    std::memset(data, 0, static_cast<size_t>(gap));
    return gap;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::weak_ptr<AudioPcmSource> source_;
  qint64 silenceBytes_;
};

// What the source writes into: the input queue's buffers.
class PushDevice : public QIODevice {
 public:
  explicit PushDevice(std::weak_ptr<AudioPcmSink> sink) : sink_(std::move(sink)) {}
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    if (auto sink = sink_.lock(); sink && size > 0) sink->push(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
    // Everything is reported as taken even when the receiver is gone, so the captured data is
    // dropped and the writer sees no short write.
    return size;
  }

 private:
  std::weak_ptr<AudioPcmSink> sink_;
};

// Qt objects of one device; touched only on the context thread.
struct SinkState {
  PcmFormat format;
  // Becomes null when the context is destroyed, so a later start or stop finds no context instead
  // of a dangling pointer.
  QPointer<QObject> context;
  QAudioSink* sink = nullptr;
  PullDevice* io = nullptr;
  ~SinkState() {
    // The sink goes first because it still points to the device it reads from.
    delete sink;
    delete io;
  }
};

struct SourceState {
  PcmFormat format;
  QPointer<QObject> context;
  QAudioSource* source = nullptr;
  PushDevice* io = nullptr;
  ~SourceState() {
    // As with the output, the source must go before the device it writes into.
    delete source;
    delete io;
  }
};

class QtOutputDevice : public AudioOutputDevice {
 public:
  QtOutputDevice(const PcmFormat& format, QObject* context) : state_(std::make_shared<SinkState>()) {
    state_->format = format;
    state_->context = context;
  }
  ~QtOutputDevice() override { stop(); }

  int32_t start(std::weak_ptr<AudioPcmSource> source) override {
    // The state was moved out by stop(), so a stopped device cannot start again.
    if (!state_) return kAudioQueueErr_InvalidDevice;
    auto state = state_;
    onContext(state->context, [state, source] {
      // A repeated start keeps the running sink and the PCM source it was given first.
      if (state->sink) return;
      const QAudioDevice device = QMediaDevices::defaultAudioOutput();
      if (device.isNull()) {
        SLOG_WARN("no audio output device");
        return;
      }
      // For 44100 Hz and 4-byte frames this is 441 * 4 = 1764 bytes, so a gap is filled with up to
      // 3528 bytes (20 ms) at a time.
      const qint64 tenMs = state->format.sampleRate / 100 * state->format.bytesPerFrame();
      state->io = new PullDevice(source, 2 * tenMs);
      state->io->open(QIODevice::ReadOnly);
      state->sink = new QAudioSink(device, qtFormat(state->format));
      state->sink->setBufferSize(static_cast<qsizetype>(20 * tenMs));  // 200 ms: little latency behind a gap
      state->sink->start(state->io);
      if (state->sink->error() != QAudio::NoError) SLOG_WARN("audio output did not start (%d)", static_cast<int>(state->sink->error()));
    });
    // The work above may still be waiting in the event loop, so its failures reach the log and not
    // this status.
    return kAudioQueueNoErr;
  }

  void stop() override {
    // Moving the state out makes a second stop(), such as the destructor's, do nothing.
    auto state = std::move(state_);
    if (!state) return;
    QObject* context = state->context;
    // The Qt objects go on their own thread; with no context left they are already gone.
    onContext(context, [state]() mutable {
      if (state->sink) state->sink->stop();
      // If this is the last reference, the sink and its device are deleted here, on the context's
      // thread.
      state.reset();
    });
  }

 private:
  std::shared_ptr<SinkState> state_;
};

class QtInputDevice : public AudioInputDevice {
 public:
  QtInputDevice(const PcmFormat& format, QObject* context) : state_(std::make_shared<SourceState>()) {
    state_->format = format;
    state_->context = context;
  }
  ~QtInputDevice() override { stop(); }

  int32_t start(std::weak_ptr<AudioPcmSink> sink) override {
    if (!state_) return kAudioQueueErr_InvalidDevice;
    auto state = state_;
    onContext(state->context, [state, sink] {
      if (state->source) return;
      const QAudioDevice device = QMediaDevices::defaultAudioInput();
      if (device.isNull()) {
        SLOG_WARN("no audio input device");
        return;
      }
      state->io = new PushDevice(sink);
      state->io->open(QIODevice::WriteOnly);
      state->source = new QAudioSource(device, qtFormat(state->format));
      // The device must already be open for writing, and the buffer size is left to Qt, unlike for
      // the output.
      state->source->start(state->io);
      if (state->source->error() != QAudio::NoError) SLOG_WARN("audio input did not start (%d)", static_cast<int>(state->source->error()));
    });
    return kAudioQueueNoErr;
  }

  void stop() override {
    auto state = std::move(state_);
    if (!state) return;
    QObject* context = state->context;
    // The captured reference keeps the state alive until a queued call runs, even if this object
    // is destroyed first.
    onContext(context, [state]() mutable {
      if (state->source) state->source->stop();
      state.reset();
    });
  }

 private:
  std::shared_ptr<SourceState> state_;
};

}  // namespace

// Without an application object the context stays null, and both make functions then fail.
QtAudioBackend::QtAudioBackend(QObject* context) : context_(context ? context : QCoreApplication::instance()) {}

void QtAudioBackend::install(QObject* context) { setAudioBackend(std::make_shared<QtAudioBackend>(context)); }

std::unique_ptr<AudioOutputDevice> QtAudioBackend::makeOutputDevice(const PcmFormat& format, DispatchQueue&, int32_t* status) {
  if (status) *status = context_ ? kAudioQueueNoErr : kAudioQueueErr_InvalidDevice;
  // Also reached when the context was destroyed after construction; the caller gets no device, and
  // the error status if it passed a pointer for one.
  if (!context_) return nullptr;
  return std::make_unique<QtOutputDevice>(format, context_);
}

std::unique_ptr<AudioInputDevice> QtAudioBackend::makeInputDevice(const PcmFormat& format, DispatchQueue&, int32_t* status) {
  if (status) *status = context_ ? kAudioQueueNoErr : kAudioQueueErr_InvalidDevice;
  if (!context_) return nullptr;
  return std::make_unique<QtInputDevice>(format, context_);
}

}  // namespace samblor
