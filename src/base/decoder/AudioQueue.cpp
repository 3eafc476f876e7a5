/*
 * Plays coded audio buffers through a platform output queue that takes only PCM. enqueueBuffer
 * decodes a coded buffer into a platform buffer and pairs the two in `playing`; when the platform
 * reports that buffer done, bufferDone undoes the pair, marks the coded buffer as free and tells
 * the delegate. Methods and call-backs share this state in Inner under one mutex.
 * setAudioStreamBasicDescription has to succeed before buffers can be allocated or playback
 * started.
 */
#include "base/decoder/AudioQueue.h"

#include <cstring>
#include <vector>

#include "platform/Log.h"

namespace samblor {

struct AudioQueue::Inner : std::enable_shared_from_this<AudioQueue::Inner> {
  Inner(AudioQueue* o, DispatchQueue& q, std::shared_ptr<AudioBackend> b) : owner(o), callbackQueue(q), backend(std::move(b)) {}
  // Frees the coded buffers not given back through FreeBuffer, enqueued or not; what the platform
  // plays is a decoded copy.
  ~Inner() {
    for (auto& [ref, inUse] : buffers) freeAudioBuffer(ref);
  }

  AudioQueue* owner;
  DispatchQueue& callbackQueue;
  std::shared_ptr<AudioBackend> backend;

  mutable std::mutex mutex;
  std::weak_ptr<AudioQueueDelegate> delegate;
  AudioStreamBasicDescription description;
  std::unique_ptr<AudioOutputQueue> audioQueue;
  std::unique_ptr<AudioPacketDecoder> decoder;
  std::map<AudioQueueBufferRef, bool> buffers;  // coded buffers of this wrapper; value: enqueued
  std::map<AudioQueueBufferRef, AudioQueueBufferRef> playing;  // platform buffer -> coded buffer

  void bufferDone(AudioQueueBufferRef pcmBuffer) {
    AudioQueueBufferRef coded = nullptr;
    std::shared_ptr<AudioQueueDelegate> d;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = playing.find(pcmBuffer);
      // The pair is already gone when the queue has been replaced: releasePlayingLocked marked the
      // coded buffer as free, and the delegate is not told.
      if (it == playing.end()) return;
      coded = it->second;
      playing.erase(it);
      if (audioQueue) audioQueue->freeBuffer(pcmBuffer);
      buffers[coded] = false;
      d = delegate.lock();
    }
    // The call is made without the mutex, because the delegate may call FreeBuffer or
    // enqueueBuffer, which lock it again. The shared_ptr keeps the delegate alive meanwhile.
    if (d) d->audioQueueIsDoneWithBuffer(owner, coded);
  }

  void runningChanged(bool running) {
    std::shared_ptr<AudioQueueDelegate> d;
    {
      std::lock_guard<std::mutex> lock(mutex);
      d = delegate.lock();
    }
    if (!d) return;
    if (running)
      d->audioQueuePlaybackIsStarting(owner);
    else
      d->audioQueuePlaybackIsComplete(owner);
  }

  // Under the mutex: the coded buffers the old queue held come back as free.
  void releasePlayingLocked() {
    for (auto& [pcm, coded] : playing) buffers[coded] = false;
    playing.clear();
  }
};

AudioQueue::AudioQueue(DispatchQueue& callbackQueue, std::shared_ptr<AudioBackend> backend)
    : inner_(std::make_shared<Inner>(this, callbackQueue, std::move(backend))) {}

AudioQueue::~AudioQueue() {
  std::unique_ptr<AudioOutputQueue> queue;
  {
    std::lock_guard<std::mutex> lock(inner_->mutex);
    // The queue is only moved out here and destroyed after the lock is released. A call-back under
    // way needs the same mutex, so a disposal waiting for it under the lock would never end.
    queue = std::move(inner_->audioQueue);
    inner_->delegate.reset();
  }
  queue.reset();  // disposes at once; no call-back runs after this
}

void AudioQueue::initQueueWithDelegate(std::weak_ptr<AudioQueueDelegate> delegate) {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  inner_->delegate = std::move(delegate);
}

// The old queue and decoder go first, so after a failure there is no queue, while description()
// already returns the new format. Coded buffers survive the change and can be enqueued again.
int32_t AudioQueue::setAudioStreamBasicDescription(const AudioStreamBasicDescription& description) {
  std::unique_ptr<AudioOutputQueue> old;
  {
    std::lock_guard<std::mutex> lock(inner_->mutex);
    old = std::move(inner_->audioQueue);
    inner_->releasePlayingLocked();
    inner_->decoder.reset();
    inner_->description = description;
  }
  old.reset();

  Error error;
  auto decoder = AudioPacketDecoder::create(description, &error);
  if (!decoder) {
    SLOG_WARN("no audio output for this stream: %s", error.message.c_str());
    return kAudioFormatUnsupportedDataFormatError;
  }
  // The call-backs hold Inner weakly. A shared_ptr would close a cycle, Inner owning the queue and
  // the queue its call-backs, and neither would be freed.
  std::weak_ptr<Inner> weak = inner_;
  std::unique_ptr<AudioOutputQueue> queue;
  const int32_t status = AudioOutputQueue::create(
      decoder->outputFormat(), inner_->callbackQueue,
      [weak](AudioQueueBufferRef b) {
        if (auto in = weak.lock()) in->bufferDone(b);
      },
      [weak](bool running) {
        if (auto in = weak.lock()) in->runningChanged(running);
      },
      &queue, inner_->backend);
  if (status != kAudioQueueNoErr) return status;
  std::lock_guard<std::mutex> lock(inner_->mutex);
  // Queue and decoder are put in place under one lock, so enqueueBuffer finds both or neither.
  inner_->audioQueue = std::move(queue);
  inner_->decoder = std::move(decoder);
  return kAudioQueueNoErr;
}

int32_t AudioQueue::start() {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  if (!inner_->audioQueue) return kAudioQueueErr_InvalidDevice;
  const int32_t status = inner_->audioQueue->start();
  if (status != kAudioQueueNoErr) return status;
  return inner_->audioQueue->setVolume(1.0f);
}

int32_t AudioQueue::reset() {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  return inner_->audioQueue ? inner_->audioQueue->reset() : kAudioQueueErr_InvalidDevice;
}

int32_t AudioQueue::pause() {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  return inner_->audioQueue ? inner_->audioQueue->pause() : kAudioQueueErr_InvalidDevice;
}

int32_t AudioQueue::stop() {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  return inner_->audioQueue ? inner_->audioQueue->stop(true) : kAudioQueueErr_InvalidDevice;
}

// Unlike stop(), this passes false, after a flush, so that the buffers already queued can play
// out. If the flush fails, no stop is requested.
int32_t AudioQueue::endOfStream() {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  if (!inner_->audioQueue) return kAudioQueueErr_InvalidDevice;
  const int32_t status = inner_->audioQueue->flush();
  if (status != kAudioQueueNoErr) return status;
  return inner_->audioQueue->stop(false);
}

int32_t AudioQueue::allocateBufferWithData(const uint8_t* data, size_t size, uint32_t packetCount,
                                           const AudioStreamPacketDescription* packetDescriptions,
                                           AudioQueueBufferRef* outBufferRef) {
  // The buffer's byte count has 32 bits, hence the upper limit. On an error *outBufferRef is left
  // untouched.
  if (!outBufferRef || !data || size == 0 || size > UINT32_MAX || (packetCount && !packetDescriptions))
    return kAudioQueueErr_InvalidParameter;
  std::lock_guard<std::mutex> lock(inner_->mutex);
  if (!inner_->audioQueue) return kAudioQueueErr_InvalidDevice;
  AudioQueueBufferRef buffer = allocateAudioBuffer(static_cast<uint32_t>(size), packetCount);
  std::memcpy(buffer->mAudioData, data, size);
  buffer->mAudioDataByteSize = static_cast<uint32_t>(size);
  if (packetCount) std::memcpy(buffer->mPacketDescriptions, packetDescriptions, packetCount * sizeof(AudioStreamPacketDescription));
  buffer->mPacketDescriptionCount = packetCount;
  inner_->buffers[buffer] = false;
  *outBufferRef = buffer;
  return kAudioQueueNoErr;
}

int32_t AudioQueue::FreeBuffer(AudioQueueBufferRef buffer) {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  auto it = inner_->buffers.find(buffer);
  // A buffer already freed is no longer in the map, so a second call is refused, as is one for a
  // buffer still enqueued.
  if (it == inner_->buffers.end() || it->second) return kAudioQueueErr_InvalidBuffer;
  inner_->buffers.erase(it);
  freeAudioBuffer(buffer);
  return kAudioQueueNoErr;
}

int32_t AudioQueue::enqueueBuffer(AudioQueueBufferRef buffer) {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  auto it = inner_->buffers.find(buffer);
  int32_t status = kAudioQueueNoErr;
  if (it == inner_->buffers.end() || it->second) {
    status = kAudioQueueErr_InvalidBuffer;
  } else if (!inner_->audioQueue || !inner_->decoder) {
    status = kAudioQueueErr_InvalidDevice;
  } else {
    std::vector<int16_t> pcm;
    // The result is not needed, since an empty pcm shows the failure below. Decoding under the
    // mutex keeps FreeBuffer from releasing the input and keeps decoder calls in sequence.
    inner_->decoder->decode(buffer->mAudioData, buffer->mAudioDataByteSize, buffer->mPacketDescriptions,
                            buffer->mPacketDescriptionCount, pcm);
    const size_t frame = static_cast<size_t>(inner_->decoder->outputFormat().channels);
    pcm.resize(pcm.size() - pcm.size() % frame);
    if (pcm.empty()) {
      status = kAudioQueueErr_BufferEmpty;
    } else {
      AudioQueueBufferRef out = nullptr;
      status = inner_->audioQueue->allocateBuffer(static_cast<uint32_t>(pcm.size() * 2), &out);
      if (status == kAudioQueueNoErr) {
        std::memcpy(out->mAudioData, pcm.data(), pcm.size() * 2);
        out->mAudioDataByteSize = static_cast<uint32_t>(pcm.size() * 2);
        status = inner_->audioQueue->enqueueBuffer(out);
        if (status == kAudioQueueNoErr) {
          // The platform may finish the buffer before this line, but bufferDone then waits for the
          // mutex and finds the pair. On a failed enqueue the coded buffer stays free and can be
          // tried again.
          inner_->playing[out] = buffer;
          it->second = true;
        } else {
          inner_->audioQueue->freeBuffer(out);
        }
      }
    }
  }
  if (status != kAudioQueueNoErr) SLOG_WARN("status==%ld", static_cast<long>(status));
  return status;
}

bool AudioQueue::hasQueue() const {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  return inner_->audioQueue != nullptr;
}

size_t AudioQueue::buffersInFlight() const {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  // Counts the platform buffers whose done call-back is still awaited.
  return inner_->playing.size();
}

AudioStreamBasicDescription AudioQueue::description() const {
  std::lock_guard<std::mutex> lock(inner_->mutex);
  return inner_->description;
}

}  // namespace samblor
