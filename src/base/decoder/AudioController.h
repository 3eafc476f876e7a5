#pragma once
// Live audio of one device channel: playback of received audio frames (bundled from two
// alternating lists into the output queue, G.726 turned into A-law, a watchdog that re-primes
// the output and plays a filler clip in silence), or talk-back capture cut into chunks for the
// device. A controller serves one of the two roles.
//
// Threads: playAudioBuffer comes from the network receive queue, bundles go to the output on
// the serial queue "com.mirvo.audioplay", and the output call-backs, the watchdog, start and
// everything of talk-back run on the main queue the controller is made with. The playback flags
// are guarded by the controller's lock, each list by its own.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/decoder/AudioDecEnc.h"
#include "base/decoder/AudioQueue.h"
#include "base/decoder/AudioRecorder.h"
#include "platform/AudioQueue.h"
#include "platform/Error.h"
#include "platform/SerialQueue.h"

namespace samblor {

// Audio format codes of the stream format record and the talk answer.
enum : int {
  kAudioCodeLinearPCM = 1,
  kAudioCodeImaAdpcm = 8,
  kAudioCodeG711ALaw = 31257,
  kAudioCodeG726_16 = 31264,
  kAudioCodeG711MuLaw = 31269,
  kAudioCodeAAC = 31270,
};

class AudioControllerDelegate {
 public:
  virtual ~AudioControllerDelegate() = default;
  // One talk-back chunk, on the main queue.
  virtual void onRecordBufferReady(const std::vector<uint8_t>& chunk) { (void)chunk; }
  virtual void onGetBufferReady(const std::vector<uint8_t>& buffer) { (void)buffer; }
};

class AudioController : public AudioQueueDelegate,
                        public AudioRecordDelegate,
                        public std::enable_shared_from_this<AudioController> {
  struct Passkey {};

 public:
  static std::shared_ptr<AudioController> create(DispatchQueue& mainQueue = samblor::mainQueue(),
                                                 std::shared_ptr<AudioBackend> backend = nullptr);
  AudioController(Passkey, DispatchQueue& mainQueue, std::shared_ptr<AudioBackend> backend);
  ~AudioController() override;

  // The output stream description of a device audio code; a zero description for codes
  // without playback.
  static AudioStreamBasicDescription streamDescription(int code, int channels, int bitsPerSample, int samplePerSecond);
  // The recorder type for a talk-back code, or -1 for a code whose audio cannot be encoded.
  static int recorderType(int code);

  static constexpr int kAudioBufferCount = 8;
  static constexpr size_t kTalkG726Input = 320;     // A-law bytes a G.726 piece encodes
  static constexpr size_t kTalkG726Pieces = 6;
  static constexpr size_t kTalkG726StartMark = 3840;
  static constexpr size_t kTalkChunk = 1120;
  static constexpr size_t kTalkStartMark = 3200;

  // ---- playback
  bool startAudioPlay(int waveFormat, int channel, int bitsPerSample, int samplePerSecond);
  void playAudioBuffer(const std::vector<uint8_t>& data);
  void playAudioBuffer(const uint8_t* data, size_t size);
  void stopAudioPlay();
  // Waits until every bundle handed over so far has reached the output queue.
  void waitUntilHandedOver();

  // ---- talk-back (main queue). False, with the reason, for a format that cannot be encoded.
  bool startAudioRecord(int waveFormat, Error* error = nullptr);
  void stopAudioRecord();

  void setDelegate(AudioControllerDelegate* delegate);
  AudioControllerDelegate* delegate() const;

  // AudioQueueDelegate
  void audioQueueIsDoneWithBuffer(AudioQueue* queue, AudioQueueBufferRef buffer) override;
  void audioQueuePlaybackIsStarting(AudioQueue* queue) override;
  void audioQueuePlaybackIsComplete(AudioQueue* queue) override;
  // AudioRecordDelegate
  void onAudioDataReady(const uint8_t* data, uint32_t length) override;

  // State, for tests and diagnostics.
  struct PlaybackState {
    size_t list1 = 0;
    size_t list2 = 0;
    bool firstPacket = false;
    bool playingFirstBuffer = false;
    int retryCount = 0;
    bool watchdogRunning = false;
  };
  PlaybackState playbackState() const;
  size_t capturedBytes() const { return m_pAudioData.size(); }
  bool talkIsFull() const { return isFull; }
  AudioQueue* audioQueue() const { return m_pAudioQueue.get(); }

 private:
  struct AudioListEntry {
    std::vector<uint8_t> bytes;
    bool filler = false;  // the watchdog's clip, already A-law
  };
  struct AudioList {
    mutable std::mutex lock;
    std::deque<AudioListEntry> frames;
    size_t size() const {
      std::lock_guard<std::mutex> g(lock);
      return frames.size();
    }
  };
  using Bundle = std::deque<AudioListEntry>;

  void acceptFrame(const uint8_t* data, size_t size, bool filler);
  void handOver(Bundle bundle, int waveFormat);
  void watchdogTick();
  void encodeTick();
  std::vector<uint8_t> fillerFor(int waveFormat, const std::vector<uint8_t>& clip) const;
  static const std::vector<uint8_t>& fillerClip();

  DispatchQueue& m_mainQueue;
  std::shared_ptr<AudioBackend> m_backend;
  mutable std::mutex m_lock;  // the flags, counters and the playback members below

  // playback
  std::unique_ptr<AudioQueue> m_pAudioQueue;  // made once, at the first start
  std::unique_ptr<AudioList> m_pAudioBuffer;
  std::unique_ptr<AudioList> m_pAudioBuffer2;
  std::mutex m_codecLock;  // m_pAudioEncDec: used on the play queue, released by stop
  std::unique_ptr<AudioDecEnc> m_pAudioEncDec;
  int m_waveFormat = 0;
  int m_nAudioChannel = 0;
  int m_nBitsPerChannel = 0;
  int m_nSamplePerSecond = 0;
  int m_nAudioBufferCount = kAudioBufferCount;
  bool m_bFirstPacket = false;
  bool m_bPlayingFirstBuffer = false;
  int m_nRetryCount = 0;
  bool isPlayAudio = false;
  std::unique_ptr<Timer> m_tmPlayAudio;
  std::shared_ptr<SerialQueue> audioPlayQueue;

  // talk-back (main queue only)
  std::unique_ptr<AudioRecorder> m_pAudioRecorder;
  std::vector<uint8_t> m_pAudioData;
  std::unique_ptr<Timer> m_tmEncoder;
  bool m_bStopEncoder = false;
  bool isFull = false;
  bool m_bCapturing = false;
  AudioControllerDelegate* delegate_ = nullptr;
};

}  // namespace samblor
