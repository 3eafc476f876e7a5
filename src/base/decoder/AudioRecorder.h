#pragma once
// The input-queue wrapper of talk-back: captures the microphone in the coding of a recorder
// type and hands each filled buffer to its delegate. Confined to the main queue it is made
// with: every call and call-back runs there. Its owner may still drop it on another thread: a
// queued stop then runs wholly before the destructor or not at all, and the destructor shuts the
// input queue's call-backs (waiting for one under way) before it touches anything else.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/decoder/AudioFormatConverter.h"
#include "platform/AudioQueue.h"
#include "platform/SerialQueue.h"

namespace samblor {

class AudioRecordDelegate {
 public:
  virtual ~AudioRecordDelegate() = default;
  virtual void onAudioDataReady(const uint8_t* data, uint32_t length) = 0;
};

// Recorder types.
enum AudioRecorderType : int {
  kAudioRecorderALaw = 0,
  kAudioRecorderALaw1 = 1,
  kAudioRecorderImaAdpcm = 2,
  kAudioRecorderULaw = 3,
  kAudioRecorderLinearPCM = 4,  // 16-bit little-endian, for devices that take linear PCM
};

struct AQRecorderState {
  std::string audioFile;  // not used
  AudioStreamBasicDescription dataFormat;
  std::unique_ptr<AudioInputQueue> queue;
  AudioQueueBufferRef buffers[1] = {nullptr};
  uint32_t bufferByteSize = 0;
  int64_t currentPacket = 0;
  bool recording = false;
};

class AudioRecorder {
 public:
  explicit AudioRecorder(DispatchQueue& mainQueue, std::shared_ptr<AudioBackend> backend = nullptr);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // The capture description of a recorder type; an unknown type gives an empty description.
  static AudioStreamBasicDescription captureDescription(int type);
  // Coded bytes of one capture buffer: rate x bytes per packet x 0.02 s, at most 0x50000.
  static uint32_t bufferByteSizeFor(const AudioStreamBasicDescription& format);

  bool startRecording(const std::string& fileName, int type);
  // Stops capture at the next turn of the main queue.
  void stopRecording();

  void setDelegate(std::weak_ptr<AudioRecordDelegate> delegate) { delegate_ = std::move(delegate); }
  bool recording() const { return recording_; }
  const AQRecorderState& recordState() const { return recordState_; }

 private:
  void captured(AudioQueueBufferRef buffer);
  void stopNow();

  DispatchQueue& mainQueue_;
  std::shared_ptr<AudioBackend> backend_;
  std::weak_ptr<AudioRecordDelegate> delegate_;
  std::unique_ptr<AudioPacketEncoder> encoder_;
  std::vector<uint8_t> coded_;
  AQRecorderState recordState_;
  std::atomic<bool> recording_{false};
  uint64_t stopGeneration_ = 0;
  bool stopPending_ = false;
  struct Life {
    std::mutex mutex;  // held by a queued stop for its whole run
    std::atomic<bool> alive{true};
  };
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
};

}  // namespace samblor
