#pragma once
// The output-queue wrapper of live playback: one platform output queue for a stream description
// of the device's audio, and the delegate that hears of played buffers and of the running state.
// Buffers hold the stream's coded bytes; they are converted to PCM when enqueued. Every call may
// come from any thread and returns the platform status (0 is success).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/decoder/AudioFormatConverter.h"
#include "platform/AudioQueue.h"
#include "platform/SerialQueue.h"

namespace samblor {

class AudioQueue;

class AudioQueueDelegate {
 public:
  virtual ~AudioQueueDelegate() = default;
  virtual void audioQueueIsDoneWithBuffer(AudioQueue* queue, AudioQueueBufferRef buffer) = 0;
  virtual void audioQueuePlaybackIsStarting(AudioQueue* queue) = 0;
  virtual void audioQueuePlaybackIsComplete(AudioQueue* queue) = 0;
};

class AudioQueue {
 public:
  // Call-backs run on `callbackQueue` (the main queue in the app).
  explicit AudioQueue(DispatchQueue& callbackQueue, std::shared_ptr<AudioBackend> backend = nullptr);
  ~AudioQueue();
  AudioQueue(const AudioQueue&) = delete;
  AudioQueue& operator=(const AudioQueue&) = delete;

  void initQueueWithDelegate(std::weak_ptr<AudioQueueDelegate> delegate);
  // Replaces the output queue with one for the description; a format that cannot be played
  // leaves no queue, so that every later call fails.
  int32_t setAudioStreamBasicDescription(const AudioStreamBasicDescription& description);
  int32_t start();
  int32_t reset();
  int32_t pause();
  int32_t stop();
  int32_t allocateBufferWithData(const uint8_t* data, size_t size, uint32_t packetCount,
                                 const AudioStreamPacketDescription* packetDescriptions, AudioQueueBufferRef* outBufferRef);
  int32_t FreeBuffer(AudioQueueBufferRef buffer);
  int32_t enqueueBuffer(AudioQueueBufferRef buffer);
  int32_t endOfStream();

  bool hasQueue() const;
  // Buffers enqueued and not yet played.
  size_t buffersInFlight() const;
  AudioStreamBasicDescription description() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace samblor
