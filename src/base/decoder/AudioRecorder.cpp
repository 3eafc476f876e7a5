/*
 * Captures microphone audio through a platform input queue, codes it and passes the bytes to a
 * delegate. Starting builds an encoder for the chosen coding, then a queue in that encoder's input
 * format with a single buffer that circulates: filled, encoded, delivered, enqueued again.
 * Stopping is deferred to a later turn of the main queue, whereas a restart or destruction tears
 * down at once through the same routine. A shared life token and a generation number keep late
 * tasks from acting on a dead recorder or a newer session.
 */
#include "base/decoder/AudioRecorder.h"

#include <algorithm>
#include <cstdio>

#include "platform/Log.h"

namespace samblor {

AudioRecorder::AudioRecorder(DispatchQueue& mainQueue, std::shared_ptr<AudioBackend> backend)
    : mainQueue_(mainQueue), backend_(std::move(backend)) {}

AudioRecorder::~AudioRecorder() {
  {
    // Waits for a queued stop under way; none starts after this.
    std::lock_guard<std::mutex> lock(life_->mutex);
    // Cleared under the mutex, so a queued stop has either finished or will find this false.
    life_->alive = false;
  }
  // Waits for a buffer call-back under way and lets none start.
  if (recordState_.queue) recordState_.queue->closeCallbacks();
  // Runs last, once neither a queued stop nor a buffer call-back can touch the state it releases.
  stopNow();
}

AudioStreamBasicDescription AudioRecorder::captureDescription(int type) {
  AudioStreamBasicDescription d;
  switch (type) {
    case kAudioRecorderALaw:
    case kAudioRecorderALaw1:
    case kAudioRecorderULaw:
      d.mSampleRate = 8000;
      d.mFormatID = type == kAudioRecorderULaw ? kAudioFormatULaw : kAudioFormatALaw;
      d.mFormatFlags = 0;
      d.mBytesPerPacket = 2;
      d.mFramesPerPacket = 1;
      d.mBytesPerFrame = 2;
      d.mChannelsPerFrame = 1;
      d.mBitsPerChannel = 16;
      break;
    case kAudioRecorderImaAdpcm:
      d.mSampleRate = 8000;
      d.mFormatID = kAudioFormatDVIIntelIMA;
      d.mFormatFlags = 12;
      d.mBytesPerPacket = 164;
      d.mFramesPerPacket = 324;
      d.mBytesPerFrame = 0;
      d.mChannelsPerFrame = 1;
      d.mBitsPerChannel = 8;
      break;
    case kAudioRecorderLinearPCM:
      d.mSampleRate = 8000;
      d.mFormatID = kAudioFormatLinearPCM;
      d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
      d.mBytesPerPacket = 2;
      d.mFramesPerPacket = 1;
      d.mBytesPerFrame = 2;
      d.mChannelsPerFrame = 1;
      d.mBitsPerChannel = 16;
      break;
    default: break;
  }
  return d;
}

uint32_t AudioRecorder::bufferByteSizeFor(const AudioStreamBasicDescription& format) {
  // For linear PCM, 8000 x 2 x 0.02 gives 320 bytes; for IMA ADPCM, 8000 x 164 x 0.02 gives 26240.
  const double bytes = format.mSampleRate * format.mBytesPerPacket * 0.02;
  return static_cast<uint32_t>(std::min(bytes, static_cast<double>(0x50000)));
}

bool AudioRecorder::startRecording(const std::string& fileName, int type) {
  // A stop still pending from the last session runs now, so it cannot end this one.
  if (stopPending_) stopNow();
  // A second start during capture succeeds without effect: the running session keeps its type.
  if (recordState_.recording) return true;

  recordState_ = AQRecorderState{};
  recordState_.audioFile = fileName;
  recordState_.dataFormat = captureDescription(type);

  Error error;
  encoder_ = AudioPacketEncoder::create(recordState_.dataFormat, &error);
  if (!encoder_) {
    SLOG_ERROR("Error in %s: %s", "AudioQueueNewInput", Error("NSOSStatusErrorDomain", kAudioFormatUnsupportedDataFormatError, error.message).describe().c_str());
    return false;
  }
  std::weak_ptr<Life> life = life_;
  // The queue delivers the encoder's input format, not the coded one in dataFormat, so the encoder
  // must exist first.
  const int32_t status = AudioInputQueue::create(
      encoder_->inputFormat(), mainQueue_,
      [this, life](AudioQueueBufferRef b) {
        // The input queue's own gate keeps this from running once the recorder closed the queue.
        if (auto l = life.lock(); l && l->alive) captured(b);
      },
      &recordState_.queue, backend_);
  if (status != kAudioQueueNoErr) {
    SLOG_ERROR("Error in %s: %s", "AudioQueueNewInput", Error("NSOSStatusErrorDomain", status).describe().c_str());
    encoder_.reset();
    return false;
  }

  recordState_.bufferByteSize = bufferByteSizeFor(recordState_.dataFormat);
  // The buffer receives uncoded audio, so the coded size is converted to its PCM equivalent before
  // allocation.
  const uint32_t pcmBytes = static_cast<uint32_t>(encoder_->pcmBytesFor(recordState_.bufferByteSize));
  for (int i = 0; i < 1; ++i) {
    if (recordState_.queue->allocateBuffer(pcmBytes, &recordState_.buffers[i]) != kAudioQueueNoErr) {
      std::printf("Error allocating buffer %d\n", i);
      recordState_.queue.reset();
      return false;
    }
    if (recordState_.queue->enqueueBuffer(recordState_.buffers[i]) != kAudioQueueNoErr) {
      std::printf("Error enqueuing buffer %d\n", i);
      recordState_.queue.reset();
      return false;
    }
  }
  if (recordState_.queue->setMeteringEnabled(true) != kAudioQueueNoErr) {
    std::printf("Could not enable metering\n");
    recordState_.queue.reset();
    return false;
  }
  if (recordState_.queue->start() != kAudioQueueNoErr) recordState_.queue->start();
  recordState_.currentPacket = 0;
  recordState_.recording = true;
  recording_ = true;
  return true;
}

void AudioRecorder::stopRecording() {
  if (!recordState_.recording || stopPending_) return;
  stopPending_ = true;
  // The number ties this task to its session. If this stop is 1 and a restart runs it early,
  // stopNow moves on to 2 and the next stop takes 3; task 1 then does nothing, although
  // stopPending_ is true again.
  const uint64_t generation = ++stopGeneration_;
  std::weak_ptr<Life> life = life_;
  mainQueue_.async([this, life, generation] {
    auto l = life.lock();
    if (!l) return;
    std::lock_guard<std::mutex> lock(l->mutex);
    if (l->alive && stopPending_ && generation == stopGeneration_) stopNow();
  });
}

// Also cancels any queued stop by changing the generation, even when there is no queue to close.
void AudioRecorder::stopNow() {
  stopPending_ = false;
  ++stopGeneration_;
  if (!recordState_.queue) return;
  recordState_.queue->flush();
  recordState_.queue->stop(false);
  recordState_.recording = false;
  recording_ = false;
  recordState_.queue.reset();  // disposes at once, with its buffer
  // The buffer went with its queue, so the pointer would dangle.
  recordState_.buffers[0] = nullptr;
  encoder_.reset();
}

void AudioRecorder::captured(AudioQueueBufferRef buffer) {
  // After a stop encoder_ is null, so a late buffer must go no further.
  if (!recordState_.recording) return;
  coded_.clear();
  // With 16-bit mono input, 320 bytes make 160 frames.
  const size_t frames = buffer->mAudioDataByteSize / static_cast<size_t>(encoder_->inputFormat().bytesPerFrame());
  encoder_->encode(reinterpret_cast<const int16_t*>(buffer->mAudioData), frames, coded_);
  // Counts PCM frames, not coded packets.
  recordState_.currentPacket += static_cast<int64_t>(frames);
  // The bytes lie in coded_, which the next buffer overwrites, so a delegate must copy what it
  // keeps.
  if (auto d = delegate_.lock(); d && !coded_.empty()) d->onAudioDataReady(coded_.data(), static_cast<uint32_t>(coded_.size()));
  // The delegate may have stopped capture.
  if (recordState_.recording && recordState_.queue) recordState_.queue->enqueueBuffer(buffer);
}

}  // namespace samblor
