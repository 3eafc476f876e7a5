#pragma once
// The platform's audio queues: an output queue that plays 16-bit PCM buffers and an input queue
// that fills buffers with captured 16-bit PCM, each reporting finished buffers on a dispatch
// queue of the caller's choice, in the shape of the phone platform's audio queue services.
// Devices (the sound card, a file, nothing) come from the registered AudioBackend; coded formats
// are converted above this layer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"

namespace samblor {

constexpr uint32_t fourCharCode(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
constexpr uint32_t kAudioFormatALaw = fourCharCode("alaw");
constexpr uint32_t kAudioFormatULaw = fourCharCode("ulaw");
constexpr uint32_t kAudioFormatMPEG4AAC = fourCharCode("aac ");
constexpr uint32_t kAudioFormatDVIIntelIMA = 0x6D730011;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 4;
constexpr uint32_t kAudioFormatFlagIsPacked = 8;

// Statuses (0 is success).
enum : int32_t {
  kAudioQueueNoErr = 0,
  kAudioQueueErr_InvalidBuffer = -66687,
  kAudioQueueErr_BufferEmpty = -66686,
  kAudioQueueErr_InvalidParameter = -66684,
  kAudioQueueErr_InvalidDevice = -66680,
  kAudioQueueErr_QueueFull = -66600,  // more audio waiting than the queue holds
  kAudioFormatUnsupportedDataFormatError = 0x666D743F,  // 'fmt?'
};

struct AudioStreamBasicDescription {
  double mSampleRate = 0;
  uint32_t mFormatID = 0;
  uint32_t mFormatFlags = 0;
  uint32_t mBytesPerPacket = 0;
  uint32_t mFramesPerPacket = 0;
  uint32_t mBytesPerFrame = 0;
  uint32_t mChannelsPerFrame = 0;
  uint32_t mBitsPerChannel = 0;
  uint32_t mReserved = 0;
  bool operator==(const AudioStreamBasicDescription&) const = default;
};

struct AudioStreamPacketDescription {
  int64_t mStartOffset = 0;
  uint32_t mVariableFramesInPacket = 0;
  uint32_t mDataByteSize = 0;
};

struct AudioQueueBuffer {
  uint32_t mAudioDataBytesCapacity = 0;
  uint8_t* mAudioData = nullptr;  // points into storage
  uint32_t mAudioDataByteSize = 0;
  void* mUserData = nullptr;
  uint32_t mPacketDescriptionCapacity = 0;
  AudioStreamPacketDescription* mPacketDescriptions = nullptr;
  uint32_t mPacketDescriptionCount = 0;

  std::vector<uint8_t> storage;
  std::vector<AudioStreamPacketDescription> packetStorage;
};
using AudioQueueBufferRef = AudioQueueBuffer*;

// Allocates a free-standing buffer (freed with freeAudioBuffer); nullptr when capacity is 0.
AudioQueueBufferRef allocateAudioBuffer(uint32_t capacity, uint32_t packetCapacity);
void freeAudioBuffer(AudioQueueBufferRef buffer);

struct PcmFormat {
  int sampleRate = 8000;
  int channels = 1;
  int bytesPerFrame() const { return 2 * channels; }
  bool valid() const { return sampleRate >= 1000 && sampleRate <= 192000 && channels >= 1 && channels <= 8; }
};

// What a playing device pulls from; lives as long as its queue.
class AudioPcmSource {
 public:
  virtual ~AudioPcmSource() = default;
  // Copies up to maxBytes of queued PCM (whole frames); 0 when nothing is queued or paused.
  virtual size_t pull(uint8_t* dst, size_t maxBytes) = 0;
};

// What a capturing device pushes into; lives as long as its queue.
class AudioPcmSink {
 public:
  virtual ~AudioPcmSink() = default;
  virtual void push(const uint8_t* data, size_t bytes) = 0;
};

// A sound device of a backend. Its calls come from any thread; it pulls or pushes from its own.
class AudioOutputDevice {
 public:
  virtual ~AudioOutputDevice() = default;
  virtual int32_t start(std::weak_ptr<AudioPcmSource> source) = 0;
  virtual void stop() = 0;
};

class AudioInputDevice {
 public:
  virtual ~AudioInputDevice() = default;
  virtual int32_t start(std::weak_ptr<AudioPcmSink> sink) = 0;
  virtual void stop() = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual std::string name() const = 0;
  // `queue` is where the queue reports; a device that paces itself by a timer may run it there.
  virtual std::unique_ptr<AudioOutputDevice> makeOutputDevice(const PcmFormat& format, DispatchQueue& queue,
                                                              int32_t* status) = 0;
  virtual std::unique_ptr<AudioInputDevice> makeInputDevice(const PcmFormat& format, DispatchQueue& queue,
                                                            int32_t* status) = 0;
};

// The backend new queues use. Until one is set: a file backend when SAMBLOR_AUDIO_OUT or
// SAMBLOR_AUDIO_IN name files, else the null backend.
void setAudioBackend(std::shared_ptr<AudioBackend> backend);
std::shared_ptr<AudioBackend> audioBackend();

// Output: plays enqueued buffers of PCM in order. Callbacks run on the callback queue, never
// after the queue is destroyed; destroying it disposes of it at once.
class AudioOutputQueue {
 public:
  using BufferCallback = std::function<void(AudioQueueBufferRef)>;
  using RunningCallback = std::function<void(bool running)>;

  // Caps what may wait in the queue, so a peer that sends faster than real time cannot grow it.
  static constexpr int kMaxQueuedSeconds = 8;

  static int32_t create(const PcmFormat& format, DispatchQueue& callbackQueue, BufferCallback onBufferDone,
                        RunningCallback onRunningChanged, std::unique_ptr<AudioOutputQueue>* out,
                        std::shared_ptr<AudioBackend> backend = nullptr);
  ~AudioOutputQueue();
  AudioOutputQueue(const AudioOutputQueue&) = delete;
  AudioOutputQueue& operator=(const AudioOutputQueue&) = delete;

  int32_t allocateBuffer(uint32_t capacity, AudioQueueBufferRef* out);
  int32_t freeBuffer(AudioQueueBufferRef buffer);
  int32_t enqueueBuffer(AudioQueueBufferRef buffer);
  int32_t start();
  int32_t pause();
  // Discards queued buffers (each is reported done); the running state is kept.
  int32_t reset();
  // Immediate: discards and stops now. Otherwise stops once the queued audio has played.
  int32_t stop(bool immediate);
  int32_t flush();
  int32_t setVolume(float volume);
  bool isRunning() const;
  const PcmFormat& format() const { return format_; }

 private:
  struct Core;
  AudioOutputQueue(const PcmFormat& format, std::shared_ptr<Core> core, std::unique_ptr<AudioOutputDevice> device);
  PcmFormat format_;
  std::shared_ptr<Core> core_;
  std::unique_ptr<AudioOutputDevice> device_;
};

// Input: fills enqueued buffers in order with captured PCM and reports each full one.
class AudioInputQueue {
 public:
  using BufferCallback = std::function<void(AudioQueueBufferRef)>;

  static int32_t create(const PcmFormat& format, DispatchQueue& callbackQueue, BufferCallback onBufferFilled,
                        std::unique_ptr<AudioInputQueue>* out, std::shared_ptr<AudioBackend> backend = nullptr);
  ~AudioInputQueue();
  AudioInputQueue(const AudioInputQueue&) = delete;
  AudioInputQueue& operator=(const AudioInputQueue&) = delete;

  int32_t allocateBuffer(uint32_t capacity, AudioQueueBufferRef* out);
  int32_t freeBuffer(AudioQueueBufferRef buffer);
  int32_t enqueueBuffer(AudioQueueBufferRef buffer);
  int32_t start();
  // Immediate or not, capture ends; a partly filled buffer is reported when not immediate.
  int32_t stop(bool immediate);
  int32_t flush();
  int32_t setMeteringEnabled(bool enabled);
  bool isRunning() const;
  const PcmFormat& format() const { return format_; }
  // No buffer call-back runs after this returns; one under way on another thread is waited for.
  void closeCallbacks();

 private:
  struct Core;
  AudioInputQueue(const PcmFormat& format, std::shared_ptr<Core> core, std::unique_ptr<AudioInputDevice> device);
  PcmFormat format_;
  std::shared_ptr<Core> core_;
  std::unique_ptr<AudioInputDevice> device_;
};

// Plays into a file of raw PCM (or nowhere) and records from a file of raw PCM (or silence),
// paced by the clock of the queue it reports on: 20 ms of audio a tick. After the end of the
// input file the microphone gives silence.
class FileAudioBackend : public AudioBackend {
 public:
  FileAudioBackend(std::string outputPath = {}, std::string inputPath = {});
  std::string name() const override { return "file"; }
  std::unique_ptr<AudioOutputDevice> makeOutputDevice(const PcmFormat& format, DispatchQueue& queue,
                                                      int32_t* status) override;
  std::unique_ptr<AudioInputDevice> makeInputDevice(const PcmFormat& format, DispatchQueue& queue,
                                                    int32_t* status) override;
  static constexpr auto kTick = std::chrono::milliseconds(20);

 private:
  std::string outputPath_;
  std::string inputPath_;
};

}  // namespace samblor
