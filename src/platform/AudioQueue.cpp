/*
 * Plays and records PCM through buffers that the caller enqueues and gets back by callback. A
 * backend supplies the device; the file devices here work out on each timer tick how many frames
 * the elapsed time owes, then pull them from the output queue or push them into the input queue.
 * Each queue keeps its state in a Core under one mutex, where a table marks every allocated buffer
 * as enqueued or free. Callbacks are posted to the callback queue, not called in place, and pass a
 * gate that the destructor closes before it stops the device.
 */
#include "platform/AudioQueue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "platform/Log.h"

namespace samblor {

// The public pointers point into the buffer's own vectors, so these must not be resized
// afterwards. A capacity of 0 gives null; a packet capacity of 0 leaves the description pointer
// null.
AudioQueueBufferRef allocateAudioBuffer(uint32_t capacity, uint32_t packetCapacity) {
  if (capacity == 0) return nullptr;
  auto* buffer = new AudioQueueBuffer;
  buffer->storage.resize(capacity);
  buffer->mAudioData = buffer->storage.data();
  buffer->mAudioDataBytesCapacity = capacity;
  buffer->packetStorage.resize(packetCapacity);
  buffer->mPacketDescriptions = packetCapacity ? buffer->packetStorage.data() : nullptr;
  buffer->mPacketDescriptionCapacity = packetCapacity;
  return buffer;
}

void freeAudioBuffer(AudioQueueBufferRef buffer) { delete buffer; }

// ---- backend registry

namespace {

std::mutex& backendMutex() {
  static std::mutex m;
  return m;
}

// Returns a reference, so callers hold backendMutex() for as long as they use it.
std::shared_ptr<AudioBackend>& backendSlot() {
  static std::shared_ptr<AudioBackend> backend;
  return backend;
}

// Guards a queue's callbacks: once closed, a callback already posted is dropped, and closing
// waits for one that is running (unless it is the caller's own thread).
struct CallbackGate {
  // Held for the whole callback, which is how close() waits; recursive, so a callback that
  // destroys its own queue does not block on itself.
  std::recursive_mutex mutex;
  bool open = true;
  void close() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    open = false;
  }
  template <typename Fn>
  void run(Fn&& fn) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (open) fn();
  }
};

// Frames a device owes for the time since it started, by the clock of its queue.
class Pacer {
 public:
  Pacer(Clock& clock, int sampleRate) : clock_(clock), rate_(sampleRate), start_(clock.now()) {}
  // Returns the difference between two running totals, so rounding does not add up. At 44100 Hz,
  // 15 ms are 661.5 frames: a call then returns 661, and the next at 30 ms returns 1323 - 661 =
  // 662.
  int64_t framesDue() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - start_).count();
    // The 128-bit product matters on long runs: at 44100 Hz, nanoseconds times rate leave the
    // 64-bit range after about 58 hours.
    const int64_t total = static_cast<int64_t>(static_cast<__int128>(elapsed) * rate_ / 1000000000);
    const int64_t due = total - done_;
    done_ = total;
    return due;
  }

 private:
  Clock& clock_;
  int rate_;
  TimePoint start_;
  int64_t done_ = 0;
};

}  // namespace

// Affects queues created later without a backend of their own; existing queues keep their device.
// After a null, the next audioBackend() call builds the file backend again.
void setAudioBackend(std::shared_ptr<AudioBackend> backend) {
  std::lock_guard<std::mutex> lock(backendMutex());
  backendSlot() = std::move(backend);
}

std::shared_ptr<AudioBackend> audioBackend() {
  std::lock_guard<std::mutex> lock(backendMutex());
  auto& slot = backendSlot();
  if (!slot) {
    const char* out = std::getenv("SAMBLOR_AUDIO_OUT");
    const char* in = std::getenv("SAMBLOR_AUDIO_IN");
    // An unset variable gives an empty path: the output device then takes audio without storing
    // it, and the input device supplies silence.
    slot = std::make_shared<FileAudioBackend>(out ? out : "", in ? in : "");
  }
  return slot;
}

namespace {

// The buffers a queue allocated; the value says whether the buffer is enqueued.
using BufferTable = std::map<AudioQueueBufferRef, bool>;

int32_t addBuffer(std::mutex& mutex, BufferTable& table, uint32_t capacity, AudioQueueBufferRef* out) {
  // Allocated before the lock, so the allocation does not hold up the audio path. Both callers
  // have already refused a capacity of 0, which would give null.
  AudioQueueBufferRef buffer = allocateAudioBuffer(capacity, 0);
  std::lock_guard<std::mutex> lock(mutex);
  table[buffer] = false;
  *out = buffer;
  return kAudioQueueNoErr;
}

// Frees a buffer of the table; one that is enqueued or not the table's is refused.
int32_t removeBuffer(std::mutex& mutex, BufferTable& table, AudioQueueBufferRef buffer) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = table.find(buffer);
  // The queue still holds a pointer to an enqueued buffer, which freeing would leave dangling.
  if (it == table.end() || it->second) return kAudioQueueErr_InvalidBuffer;
  table.erase(it);
  freeAudioBuffer(buffer);
  return kAudioQueueNoErr;
}

}  // namespace

// ---- output queue

struct AudioOutputQueue::Core : AudioPcmSource, std::enable_shared_from_this<AudioOutputQueue::Core> {
  Core(const PcmFormat& f, DispatchQueue& q, BufferCallback done, RunningCallback running)
      : format(f), callbackQueue(q), onDone(std::move(done)), onRunning(std::move(running)) {}
  ~Core() override {
    // Frees what the caller did not, enqueued or not, so buffer pointers are dead once Core is
    // gone.
    for (auto& [ref, owned] : buffers) freeAudioBuffer(ref);
  }

  PcmFormat format;
  DispatchQueue& callbackQueue;
  BufferCallback onDone;
  RunningCallback onRunning;
  CallbackGate gate;

  std::mutex mutex;
  std::map<AudioQueueBufferRef, bool> buffers;  // allocated here; value: enqueued
  std::deque<AudioQueueBufferRef> queued;
  // Bytes of the front buffer already played. A partly played buffer stays in front, and
  // queuedBytes counts only what is left of it.
  size_t frontOffset = 0;
  size_t queuedBytes = 0;
  bool running = false;
  bool paused = false;
  // Set by stop(false) while buffers remain; pull() completes the stop once the last one is
  // played.
  bool stopping = false;
  float volume = 1.0f;

  size_t maxQueuedBytes() const {
    // One second of 44100 Hz audio with 4-byte frames counts 176,400 bytes.
    return static_cast<size_t>(format.sampleRate) * format.bytesPerFrame() * kMaxQueuedSeconds;
  }

  // Runs with the mutex held, so it posts instead of calling: the callback may enqueue the buffer
  // again, which takes the same mutex. The weak pointer lets a task that outlives the queue do
  // nothing.
  void postDone(AudioQueueBufferRef buffer) {
    std::weak_ptr<Core> weak = weak_from_this();
    callbackQueue.async([weak, buffer] {
      if (auto core = weak.lock()) core->gate.run([&] {
          if (core->onDone) core->onDone(buffer);
        });
    });
  }

  void postRunning(bool isRunning) {
    std::weak_ptr<Core> weak = weak_from_this();
    callbackQueue.async([weak, isRunning] {
      if (auto core = weak.lock()) core->gate.run([&] {
          if (core->onRunning) core->onRunning(isRunning);
        });
    });
  }

  // Under the mutex: every queued buffer is handed back.
  void discardLocked() {
    for (AudioQueueBufferRef b : queued) {
      // Marked free before the callback is posted, so the callback can enqueue or free the buffer.
      buffers[b] = false;
      postDone(b);
    }
    queued.clear();
    frontOffset = 0;
    queuedBytes = 0;
  }

  // Copies across buffer borders: asked for 1000 bytes with 600 left in front and 800 behind, it
  // takes 600, hands the first buffer back, takes 400 more and leaves frontOffset at 400. It
  // returns 0 when stopped or paused, and less than asked when the buffers run out.
  size_t pull(uint8_t* dst, size_t maxBytes) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (!running || paused) return 0;
    const size_t frame = static_cast<size_t>(format.bytesPerFrame());
    // Whole frames only, so channels stay aligned from call to call: with 4-byte frames, 1001
    // becomes 1000.
    maxBytes -= maxBytes % frame;
    size_t copied = 0;
    while (copied < maxBytes && !queued.empty()) {
      AudioQueueBufferRef front = queued.front();
      // The caller must leave mAudioDataByteSize alone while the buffer is enqueued; this unsigned
      // difference counts on it being no less than frontOffset.
      const size_t available = front->mAudioDataByteSize - frontOffset;
      const size_t n = std::min(available, maxBytes - copied);
      std::memcpy(dst + copied, front->mAudioData + frontOffset, n);
      copied += n;
      frontOffset += n;
      queuedBytes -= n;
      if (frontOffset >= front->mAudioDataByteSize) {
        queued.pop_front();
        frontOffset = 0;
        buffers[front] = false;
        postDone(front);
      }
    }
    // Scales the copied 16-bit samples, so the caller's buffer keeps its data. The cast drops the
    // fraction: 1001 at volume 0.5 gives 500.5 and becomes 500. memcpy avoids assuming that dst is
    // aligned for int16_t.
    if (volume != 1.0f) {
      for (size_t i = 0; i + 1 < copied; i += 2) {
        int16_t s;
        std::memcpy(&s, dst + i, 2);
        const float v = std::clamp(s * volume, -32768.0f, 32767.0f);
        s = static_cast<int16_t>(v);
        std::memcpy(dst + i, &s, 2);
      }
    }
    // Ends a stop that let the buffers play out. The done callback of the last buffer was posted
    // above, so this report is queued after it.
    if (queued.empty() && stopping) {
      stopping = false;
      running = false;
      postRunning(false);
    }
    return copied;
  }
};

int32_t AudioOutputQueue::create(const PcmFormat& format, DispatchQueue& callbackQueue, BufferCallback onBufferDone,
                                 RunningCallback onRunningChanged, std::unique_ptr<AudioOutputQueue>* out,
                                 std::shared_ptr<AudioBackend> backend) {
  if (!out) return kAudioQueueErr_InvalidParameter;
  // Destroys a queue the caller still held there; each failure after this leaves *out empty.
  out->reset();
  if (!format.valid()) return kAudioFormatUnsupportedDataFormatError;
  if (!backend) backend = audioBackend();
  int32_t status = kAudioQueueNoErr;
  auto device = backend->makeOutputDevice(format, callbackQueue, &status);
  // A backend that gives no device and no status still yields an error.
  if (!device) return status ? status : kAudioQueueErr_InvalidDevice;
  auto core = std::make_shared<Core>(format, callbackQueue, std::move(onBufferDone), std::move(onRunningChanged));
  out->reset(new AudioOutputQueue(format, std::move(core), std::move(device)));
  return kAudioQueueNoErr;
}

AudioOutputQueue::AudioOutputQueue(const PcmFormat& format, std::shared_ptr<Core> core,
                                   std::unique_ptr<AudioOutputDevice> device)
    : format_(format), core_(std::move(core)), device_(std::move(device)) {}

// Once the gate is closed no callback runs, so the owner may destroy what its callbacks use. The
// device is stopped next, while core_ still exists.
AudioOutputQueue::~AudioOutputQueue() {
  core_->gate.close();
  device_->stop();
  device_.reset();
}

int32_t AudioOutputQueue::allocateBuffer(uint32_t capacity, AudioQueueBufferRef* out) {
  if (!out || capacity == 0) return kAudioQueueErr_InvalidParameter;
  return addBuffer(core_->mutex, core_->buffers, capacity, out);
}

int32_t AudioOutputQueue::freeBuffer(AudioQueueBufferRef buffer) {
  return removeBuffer(core_->mutex, core_->buffers, buffer);
}

// Accepted in any state, so buffers can be queued before start(). After an error the buffer's
// state is unchanged.
int32_t AudioOutputQueue::enqueueBuffer(AudioQueueBufferRef buffer) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  auto it = core_->buffers.find(buffer);
  if (it == core_->buffers.end() || it->second) return kAudioQueueErr_InvalidBuffer;
  const size_t frame = static_cast<size_t>(format_.bytesPerFrame());
  // Whole frames keep pull() on a frame border when it moves from one buffer to the next. Empty,
  // overfull and uneven sizes share one error code.
  if (buffer->mAudioDataByteSize == 0 || buffer->mAudioDataByteSize > buffer->mAudioDataBytesCapacity ||
      buffer->mAudioDataByteSize % frame != 0)
    return kAudioQueueErr_BufferEmpty;
  // Counts unplayed bytes, so room comes back as pull() advances, even within a buffer.
  if (core_->queuedBytes + buffer->mAudioDataByteSize > core_->maxQueuedBytes()) return kAudioQueueErr_QueueFull;
  it->second = true;
  core_->queued.push_back(buffer);
  core_->queuedBytes += buffer->mAudioDataByteSize;
  return kAudioQueueNoErr;
}

// Also resumes after pause() and calls off a stop that is still draining; `running` is true in
// both cases, so the device is left alone.
int32_t AudioOutputQueue::start() {
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->paused = false;
    core_->stopping = false;
    if (!core_->running) {
      core_->running = true;
      started = true;
      core_->postRunning(true);
    }
  }
  if (started) {
    // Called without the mutex: the file device's tick holds the device's lock while pull() takes
    // the mutex, and the device's start() takes that same lock, so holding the mutex here could
    // deadlock.
    const int32_t status = device_->start(core_);
    if (status != kAudioQueueNoErr) {
      std::lock_guard<std::mutex> lock(core_->mutex);
      // Takes the claim back, so a true report is followed by a false one and a later start()
      // tries the device again.
      core_->running = false;
      core_->postRunning(false);
      return status;
    }
  }
  return kAudioQueueNoErr;
}

// The file device keeps ticking while pull() returns 0, so frames due during a pause are dropped,
// not played in a burst afterwards.
int32_t AudioOutputQueue::pause() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->paused = true;
  return kAudioQueueNoErr;
}

// Hands the buffers back without ending playback: `running` is untouched, and a draining stop is
// called off.
int32_t AudioOutputQueue::reset() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->discardLocked();
  core_->stopping = false;
  return kAudioQueueNoErr;
}

// Leaves the device running until the destructor; pull() simply gives it nothing.
int32_t AudioOutputQueue::stop(bool immediate) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (!core_->running) return kAudioQueueNoErr;
  // A paused queue would not drain, so it stops at once, as does one with nothing left to play.
  if (immediate || core_->queued.empty() || core_->paused) {
    core_->discardLocked();
    core_->running = false;
    core_->stopping = false;
    core_->postRunning(false);
  } else {
    core_->stopping = true;
  }
  return kAudioQueueNoErr;
}

int32_t AudioOutputQueue::flush() { return kAudioQueueNoErr; }  // buffers are played whole; nothing is held back

int32_t AudioOutputQueue::setVolume(float volume) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(volume >= 0.0f && volume <= 1.0f)) return kAudioQueueErr_InvalidParameter;
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->volume = volume;
  return kAudioQueueNoErr;
}

bool AudioOutputQueue::isRunning() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->running;
}

// ---- input queue

struct AudioInputQueue::Core : AudioPcmSink, std::enable_shared_from_this<AudioInputQueue::Core> {
  Core(const PcmFormat& f, DispatchQueue& q, BufferCallback filled) : format(f), callbackQueue(q), onFilled(std::move(filled)) {}
  ~Core() override {
    for (auto& [ref, owned] : buffers) freeAudioBuffer(ref);
  }

  PcmFormat format;
  DispatchQueue& callbackQueue;
  BufferCallback onFilled;
  CallbackGate gate;

  std::mutex mutex;
  std::map<AudioQueueBufferRef, bool> buffers;
  std::deque<AudioQueueBufferRef> queued;
  bool running = false;
  bool metering = false;

  void postFilled(AudioQueueBufferRef buffer) {
    std::weak_ptr<Core> weak = weak_from_this();
    callbackQueue.async([weak, buffer] {
      if (auto core = weak.lock()) core->gate.run([&] {
          if (core->onFilled) core->onFilled(buffer);
        });
    });
  }

  // Needs the mutex and a non-empty queue. mAudioDataByteSize tells the callback how much was
  // recorded.
  void handBackFrontLocked() {
    AudioQueueBufferRef front = queued.front();
    queued.pop_front();
    buffers[front] = false;
    postFilled(front);
  }

  // Spreads the data over waiting buffers: 1500 bytes into two empty 1000-byte buffers fill and
  // hand back the first and leave 500 in the second, which the next push continues.
  void push(const uint8_t* data, size_t bytes) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (!running) return;
    while (bytes > 0 && !queued.empty()) {  // with no buffer waiting, the audio is lost
      AudioQueueBufferRef front = queued.front();
      const size_t room = front->mAudioDataBytesCapacity - front->mAudioDataByteSize;
      const size_t n = std::min(room, bytes);
      std::memcpy(front->mAudioData + front->mAudioDataByteSize, data, n);
      front->mAudioDataByteSize += static_cast<uint32_t>(n);
      data += n;
      bytes -= n;
      if (front->mAudioDataByteSize == front->mAudioDataBytesCapacity) handBackFrontLocked();
    }
  }
};

int32_t AudioInputQueue::create(const PcmFormat& format, DispatchQueue& callbackQueue, BufferCallback onBufferFilled,
                                std::unique_ptr<AudioInputQueue>* out, std::shared_ptr<AudioBackend> backend) {
  if (!out) return kAudioQueueErr_InvalidParameter;
  out->reset();
  if (!format.valid()) return kAudioFormatUnsupportedDataFormatError;
  if (!backend) backend = audioBackend();
  int32_t status = kAudioQueueNoErr;
  auto device = backend->makeInputDevice(format, callbackQueue, &status);
  if (!device) return status ? status : kAudioQueueErr_InvalidDevice;
  auto core = std::make_shared<Core>(format, callbackQueue, std::move(onBufferFilled));
  out->reset(new AudioInputQueue(format, std::move(core), std::move(device)));
  return kAudioQueueNoErr;
}

AudioInputQueue::AudioInputQueue(const PcmFormat& format, std::shared_ptr<Core> core,
                                 std::unique_ptr<AudioInputDevice> device)
    : format_(format), core_(std::move(core)), device_(std::move(device)) {}

AudioInputQueue::~AudioInputQueue() {
  closeCallbacks();
  device_->stop();
  device_.reset();
}

// Lets an owner silence the callbacks ahead of the destructor, whose own call then changes
// nothing. The gate is not opened again.
void AudioInputQueue::closeCallbacks() { core_->gate.close(); }

int32_t AudioInputQueue::allocateBuffer(uint32_t capacity, AudioQueueBufferRef* out) {
  if (!out || capacity == 0) return kAudioQueueErr_InvalidParameter;
  const size_t frame = static_cast<size_t>(format_.bytesPerFrame());
  // Keeps a frame from being split between buffers: with 4-byte frames, 1000 is accepted and 1002
  // refused.
  if (capacity % frame != 0) return kAudioQueueErr_InvalidParameter;
  return addBuffer(core_->mutex, core_->buffers, capacity, out);
}

int32_t AudioInputQueue::freeBuffer(AudioQueueBufferRef buffer) {
  return removeBuffer(core_->mutex, core_->buffers, buffer);
}

int32_t AudioInputQueue::enqueueBuffer(AudioQueueBufferRef buffer) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  auto it = core_->buffers.find(buffer);
  if (it == core_->buffers.end() || it->second) return kAudioQueueErr_InvalidBuffer;
  it->second = true;
  // push() appends at this offset, so a reused buffer must start at 0.
  buffer->mAudioDataByteSize = 0;
  core_->queued.push_back(buffer);
  return kAudioQueueNoErr;
}

int32_t AudioInputQueue::start() {
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->running) return kAudioQueueNoErr;
    // Set before the device starts, since push() drops audio while it is false; taken back below
    // if the start fails.
    core_->running = true;
  }
  const int32_t status = device_->start(core_);
  if (status != kAudioQueueNoErr) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->running = false;
  }
  return status;
}

// The device is stopped before the mutex is taken, because a tick needs that mutex in push().
// Unless the stop is immediate, a partly filled front buffer is handed back; the others stay
// enqueued, unlike in the output queue.
int32_t AudioInputQueue::stop(bool immediate) {
  device_->stop();
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (!immediate && !core_->queued.empty() && core_->queued.front()->mAudioDataByteSize > 0) core_->handBackFrontLocked();
  core_->running = false;
  return kAudioQueueNoErr;
}

// Hands back a partly filled front buffer early, and recording goes on in the next one; an empty
// front buffer stays.
int32_t AudioInputQueue::flush() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (!core_->queued.empty() && core_->queued.front()->mAudioDataByteSize > 0) core_->handBackFrontLocked();
  return kAudioQueueNoErr;
}

int32_t AudioInputQueue::setMeteringEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->metering = enabled;
  return kAudioQueueNoErr;
}

bool AudioInputQueue::isRunning() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->running;
}

// ---- file backend

namespace {

// State shared with the pacing timer, so a tick that is running when the device goes keeps
// what it uses.
struct FileDeviceState {
  // Also guards the device's timer_, which start() and stop() both change.
  std::mutex mutex;
  PcmFormat format;
  std::string path;
  std::FILE* file = nullptr;
  // Set when the input file runs out, so a later start does not open it again from the beginning.
  bool atEnd = false;
  // Null while the device is stopped; a tick that finds it null returns.
  std::unique_ptr<Pacer> pacer;
  // Weak, as is the sink, so a device does not keep a queue's Core alive.
  std::weak_ptr<AudioPcmSource> source;
  std::weak_ptr<AudioPcmSink> sink;
  ~FileDeviceState() {
    if (file) std::fclose(file);
  }
};

class FileOutputDevice : public AudioOutputDevice {
 public:
  FileOutputDevice(const PcmFormat& format, DispatchQueue& queue, std::string path)
      : queue_(queue), state_(std::make_shared<FileDeviceState>()) {
    state_->format = format;
    state_->path = std::move(path);
  }
  ~FileOutputDevice() override { stop(); }

  int32_t start(std::weak_ptr<AudioPcmSource> source) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A second start keeps the timer and source it has. The output queue relies on this, as its
    // stop() leaves the device running.
    if (timer_) return kAudioQueueNoErr;
    if (!state_->path.empty() && !state_->file) {
      // Append mode keeps what the file already holds. The file stays open across stop() and is
      // closed with the state.
      state_->file = std::fopen(state_->path.c_str(), "ab");
      if (!state_->file) {
        SLOG_ERROR("audio output file could not be opened");
        return kAudioQueueErr_InvalidDevice;
      }
    }
    state_->source = std::move(source);
    // A fresh pacer counts from now, so time spent stopped is not owed.
    state_->pacer = std::make_unique<Pacer>(queue_.clock(), state_->format.sampleRate);
    std::weak_ptr<FileDeviceState> weak = state_;
    timer_ = std::make_unique<Timer>(queue_, FileAudioBackend::kTick, [weak] {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard<std::mutex> lock(s->mutex);
      if (!s->pacer) return;
      // A jump of the clock plays at most two seconds at once.
      const int64_t frames = std::min<int64_t>(s->pacer->framesDue(), 2 * s->format.sampleRate);
      auto source = s->source.lock();
      if (!source || frames <= 0) return;
      std::vector<uint8_t> pcm(static_cast<size_t>(frames) * s->format.bytesPerFrame());
      // May give less than asked; only that much is written, so a shortage leaves no silence in
      // the file.
      const size_t got = source->pull(pcm.data(), pcm.size());
      if (got && s->file) {
        std::fwrite(pcm.data(), 1, got, s->file);
        std::fflush(s->file);
      }
    });
    timer_->start();
    return kAudioQueueNoErr;
  }

  // The timer is moved out under the lock and cancelled after it, since a running tick holds that
  // lock. A tick that still comes finds no pacer.
  void stop() override {
    std::unique_ptr<Timer> timer;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      timer = std::move(timer_);
      state_->pacer.reset();
    }
    if (timer) timer->cancel();
  }

 private:
  DispatchQueue& queue_;
  std::shared_ptr<FileDeviceState> state_;
  std::unique_ptr<Timer> timer_;
};

class FileInputDevice : public AudioInputDevice {
 public:
  FileInputDevice(const PcmFormat& format, DispatchQueue& queue, std::string path)
      : queue_(queue), state_(std::make_shared<FileDeviceState>()) {
    state_->format = format;
    state_->path = std::move(path);
  }
  ~FileInputDevice() override { stop(); }

  int32_t start(std::weak_ptr<AudioPcmSink> sink) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (timer_) return kAudioQueueNoErr;
    if (!state_->path.empty() && !state_->file && !state_->atEnd) {
      state_->file = std::fopen(state_->path.c_str(), "rb");
      if (!state_->file) {
        SLOG_ERROR("audio input file could not be opened");
        return kAudioQueueErr_InvalidDevice;
      }
    }
    state_->sink = std::move(sink);
    state_->pacer = std::make_unique<Pacer>(queue_.clock(), state_->format.sampleRate);
    std::weak_ptr<FileDeviceState> weak = state_;
    timer_ = std::make_unique<Timer>(queue_, FileAudioBackend::kTick, [weak] {
      auto s = weak.lock();
      if (!s) return;
      std::vector<uint8_t> pcm;
      std::shared_ptr<AudioPcmSink> sink;
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->pacer) return;
        const int64_t frames = std::min<int64_t>(s->pacer->framesDue(), 2 * s->format.sampleRate);
        sink = s->sink.lock();
        if (!sink || frames <= 0) return;
        // Zeroed first, so whatever the file does not fill is silence; with no file the whole tick
        // is.
        pcm.assign(static_cast<size_t>(frames) * s->format.bytesPerFrame(), 0);
        if (s->file) {
          const size_t got = std::fread(pcm.data(), 1, pcm.size(), s->file);
          // End of file and a read error both give a short count, and either one ends reading from
          // the file.
          if (got < pcm.size()) {  // the rest stays silent
            std::fclose(s->file);
            s->file = nullptr;
            s->atEnd = true;
          }
        }
      }
      // Called after the lock is released, so unlike the output tick this one does not hold the
      // device's lock while it takes the queue's mutex.
      sink->push(pcm.data(), pcm.size());
    });
    timer_->start();
    return kAudioQueueNoErr;
  }

  // Leaves the file open at its position, so a restart continues where reading stopped.
  void stop() override {
    std::unique_ptr<Timer> timer;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      timer = std::move(timer_);
      state_->pacer.reset();
    }
    if (timer) timer->cancel();
  }

 private:
  DispatchQueue& queue_;
  std::shared_ptr<FileDeviceState> state_;
  std::unique_ptr<Timer> timer_;
};

}  // namespace

FileAudioBackend::FileAudioBackend(std::string outputPath, std::string inputPath)
    : outputPath_(std::move(outputPath)), inputPath_(std::move(inputPath)) {}

std::unique_ptr<AudioOutputDevice> FileAudioBackend::makeOutputDevice(const PcmFormat& format, DispatchQueue& queue,
                                                                      int32_t* status) {
  // The file is opened when the device starts, so a bad path shows up as an error from start(),
  // not here.
  if (status) *status = kAudioQueueNoErr;
  return std::make_unique<FileOutputDevice>(format, queue, outputPath_);
}

std::unique_ptr<AudioInputDevice> FileAudioBackend::makeInputDevice(const PcmFormat& format, DispatchQueue& queue,
                                                                    int32_t* status) {
  if (status) *status = kAudioQueueNoErr;
  return std::make_unique<FileInputDevice>(format, queue, inputPath_);
}

}  // namespace samblor
