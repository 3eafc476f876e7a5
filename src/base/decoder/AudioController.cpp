/*
 * Carries received audio to an output queue and captured audio to a delegate. For playback,
 * acceptFrame fills one of two lists; the ninth frame empties that list into a bundle, which
 * handOver converts and enqueues on a serial queue. Finished buffers return through
 * audioQueueIsDoneWithBuffer, which pauses an output that stays dry, and a one-second timer adds
 * filler when no frame came. For talk-back, onAudioDataReady collects bytes and encodeTick cuts
 * them into chunks. Where m_lock and a list's lock are both held, m_lock is taken first;
 * m_codecLock is never combined with either.
 */
#include "base/decoder/AudioController.h"

#include <fstream>
#include <iterator>

#include "platform/Log.h"
#include "platform/Settings.h"

namespace samblor {

namespace {

// Counts of buffer-done calls with no audio waiting: the tenth in a row after a start pauses the
// output, or the twentieth once a call has found audio waiting.
constexpr int kRetryAfterStart = 10;
constexpr int kRetryAfterPlay = 20;

// Device frames may start with a 4-byte header: 00 01, the payload length in 16-bit words, 00.
bool hasFrameHeader(const uint8_t* d, size_t size) {
  // The accepted lengths 0x14, 0x52 and 0xA0 are 40, 164 and 320 bytes. The size test comes first,
  // so a shorter or empty frame is not read past its end.
  return size >= 4 && d[0] == 0x00 && d[1] == 0x01 && d[3] == 0x00 && (d[2] == 0x14 || d[2] == 0x52 || d[2] == 0xA0);
}

}  // namespace

// weak_from_this gives a usable pointer only while a shared_ptr owns the object, and the timers,
// the queued bundles and the output call-backs depend on it.
std::shared_ptr<AudioController> AudioController::create(DispatchQueue& mainQueue, std::shared_ptr<AudioBackend> backend) {
  return std::make_shared<AudioController>(Passkey{}, mainQueue, std::move(backend));
}

AudioController::AudioController(Passkey, DispatchQueue& mainQueue, std::shared_ptr<AudioBackend> backend)
    : m_mainQueue(mainQueue), m_backend(std::move(backend)) {}

// By now the weak pointers held by timers and queued bundles no longer lock, so their call-backs
// do nothing. The timers are cancelled first, and the play queue goes before the output queue it
// feeds.
AudioController::~AudioController() {
  if (m_tmPlayAudio) m_tmPlayAudio->cancel();
  if (m_tmEncoder) m_tmEncoder->cancel();
  audioPlayQueue.reset();
  m_pAudioQueue.reset();
  m_pAudioRecorder.reset();
  if (m_pAudioEncDec) m_pAudioEncDec->freeDecoder();
}

// The initialisers follow the field order rate, format, flags, bytes per packet, frames per
// packet, bytes per frame, channels, bits, reserved. Mu-law and AAC use fixed values whatever the
// caller passes, and linear PCM is fixed to one channel. An unknown code leaves the description as
// constructed.
AudioStreamBasicDescription AudioController::streamDescription(int code, int channels, int bitsPerSample,
                                                               int samplePerSecond) {
  AudioStreamBasicDescription d;
  // A negative count would become a huge unsigned one, so it is turned into 0.
  const auto given = [](int v) { return v > 0 ? static_cast<uint32_t>(v) : 0u; };
  switch (code) {
    case kAudioCodeLinearPCM:
      d = {static_cast<double>(samplePerSecond), kAudioFormatLinearPCM, 12, 2, 1, 2, 1, given(bitsPerSample), 0};
      break;
    case kAudioCodeImaAdpcm:
      // The 164 bytes per packet must agree with the packet size in handOver and the block size in
      // fillerFor.
      d = {static_cast<double>(samplePerSecond), kAudioFormatDVIIntelIMA, 12, 164, 164, 1, given(channels), given(bitsPerSample), 0};
      break;
    case kAudioCodeG711ALaw:
    // G.726 is described as A-law because handOver decodes it before it reaches the output.
    case kAudioCodeG726_16:
      d = {static_cast<double>(samplePerSecond), kAudioFormatALaw, 0, 2, 1, 2, given(channels), given(bitsPerSample), 0};
      break;
    case kAudioCodeG711MuLaw: d = {8000, kAudioFormatULaw, 0, 2, 1, 2, 1, 16, 0}; break;
    // Zero bytes per packet stands for a variable size, so handOver supplies a packet description
    // for each AAC frame.
    case kAudioCodeAAC: d = {44100, kAudioFormatMPEG4AAC, 2, 0, 1024, 2, 2, 0, 0}; break;
    default: break;
  }
  return d;
}

// startAudioRecord refuses a code with a negative result. G.726 is recorded as A-law, which
// encodeTick then encodes.
int AudioController::recorderType(int code) {
  switch (code) {
    case kAudioCodeG711MuLaw: return kAudioRecorderULaw;
    case kAudioCodeImaAdpcm: return kAudioRecorderImaAdpcm;
    case kAudioCodeG711ALaw:
    case kAudioCodeG726_16: return kAudioRecorderALaw;
    case kAudioCodeLinearPCM: return kAudioRecorderLinearPCM;
    default: return -1;  // AAC and unknown codes: nothing here encodes them
  }
}

// ---- playback

bool AudioController::startAudioPlay(int waveFormat, int channel, int bitsPerSample, int samplePerSecond) {
  const AudioStreamBasicDescription description = streamDescription(waveFormat, channel, bitsPerSample, samplePerSecond);
  AudioQueue* queue = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // stopAudioPlay gives the serial queue away, so the next session makes another. The output
    // queue lives until the destructor, which keeps the raw pointer taken below valid after the
    // lock is released.
    if (!audioPlayQueue) audioPlayQueue = std::make_shared<SerialQueue>("com.mirvo.audioplay");
    if (!m_pAudioQueue) {
      m_pAudioQueue = std::make_unique<AudioQueue>(m_mainQueue, m_backend);
      m_pAudioQueue->initQueueWithDelegate(weak_from_this());
    }
    m_waveFormat = waveFormat;
    m_nAudioChannel = channel;
    m_nBitsPerChannel = bitsPerSample;
    m_nSamplePerSecond = samplePerSecond;
    m_nAudioBufferCount = kAudioBufferCount;
    // Makes the first full bundle start the output again in acceptFrame.
    m_bFirstPacket = true;
    m_nRetryCount = kRetryAfterStart;
    queue = m_pAudioQueue.get();
  }
  // A code outside the table gets no output queue: its frames are dropped at each hand-over.
  const int32_t status = queue->setAudioStreamBasicDescription(description);
  if (status != kAudioQueueNoErr) SLOG_WARN("no audio output for audio format %d (status %ld)", waveFormat, static_cast<long>(status));
  if (waveFormat == kAudioCodeG726_16) {
    std::lock_guard<std::mutex> lock(m_codecLock);
    if (!m_pAudioEncDec) {
      m_pAudioEncDec = std::make_unique<AudioDecEnc>();
      // A codec that failed to initialise is dropped, so handOver sees a null pointer and a later
      // start tries again.
      if (!m_pAudioEncDec->initDecoder()) m_pAudioEncDec.reset();
    }
  }
  std::lock_guard<std::mutex> lock(m_lock);
  queue->start();
  if (m_tmPlayAudio) m_tmPlayAudio->cancel();
  // The controller owns the timer, so a strong pointer in the closure would form a cycle that
  // keeps the controller alive while the timer exists.
  std::weak_ptr<AudioController> weak = weak_from_this();
  m_tmPlayAudio = std::make_unique<Timer>(m_mainQueue, std::chrono::seconds(1), [weak] {
    if (auto self = weak.lock()) self->watchdogTick();
  });
  m_tmPlayAudio->start();
  return true;
}

void AudioController::playAudioBuffer(const std::vector<uint8_t>& data) {
  static const uint8_t kNone = 0;  // an empty frame is still a frame
  // data() of an empty vector may be null, so a real address goes along with size 0. Such a frame
  // counts towards the nine of a bundle but adds no bytes to it.
  acceptFrame(data.empty() ? &kNone : data.data(), data.size(), false);
}

void AudioController::playAudioBuffer(const uint8_t* data, size_t size) {
  if (!data) return;  // a missing frame is ignored
  acceptFrame(data, size, false);
}

// Shared entry for received frames and the watchdog's clip. The frame is copied, so the caller's
// buffer need not outlive the call.
void AudioController::acceptFrame(const uint8_t* data, size_t size, bool filler) {
  SLOG_DEBUG("audioData: %d", static_cast<int>(size));
  // For example, a 324-byte frame starting 00 01 A0 00 leaves 320 bytes of audio.
  if (hasFrameHeader(data, size)) {
    data += 4;
    size -= 4;
  }
  AudioListEntry entry;
  if (size) entry.bytes.assign(data, data + size);
  entry.filler = filler;

  // Stays null unless this frame completes a bundle. The copy keeps the serial queue alive if
  // stopAudioPlay drops its own pointer before the bundle is posted.
  std::shared_ptr<SerialQueue> queue;
  Bundle bundle;
  int waveFormat = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Tells the next watchdogTick that audio arrived within its second.
    isPlayAudio = true;
    // Frames can come before a start or after a stop, so the queue and the lists are made on
    // demand.
    if (!audioPlayQueue) audioPlayQueue = std::make_shared<SerialQueue>("com.mirvo.audioplay");
    if (!m_pAudioBuffer) m_pAudioBuffer = std::make_unique<AudioList>();
    if (!m_pAudioBuffer2) m_pAudioBuffer2 = std::make_unique<AudioList>();
    // Despite its name, the flag selects the list to fill: false fills the first, true the second.
    AudioList& list = m_bPlayingFirstBuffer ? *m_pAudioBuffer2 : *m_pAudioBuffer;
    size_t count;
    {
      std::lock_guard<std::mutex> listLock(list.lock);
      list.frames.push_back(std::move(entry));
      count = list.frames.size();
    }
    // The new frame is included in the count, so eight frames stay in the list and the ninth hands
    // over all nine.
    if (count > static_cast<size_t>(m_nAudioBufferCount)) {
      // Also true after audioQueueIsDoneWithBuffer has paused the output, so this is where
      // playback resumes.
      if (m_bFirstPacket) {
        m_bFirstPacket = false;
        if (m_pAudioQueue) m_pAudioQueue->start();
      }
      // The other list fills while this one is handed over. The frames leave the list now, so
      // that bundles reach the output in the order they were filled for every codec code.
      m_bPlayingFirstBuffer = !m_bPlayingFirstBuffer;
      {
        std::lock_guard<std::mutex> listLock(list.lock);
        bundle.swap(list.frames);
      }
      queue = audioPlayQueue;
      // The bundle carries the format it was filled under; a later start may change m_waveFormat
      // before the bundle is processed.
      waveFormat = m_waveFormat;
    }
  }
  if (queue) {
    std::weak_ptr<AudioController> weak = weak_from_this();
    // Posted after m_lock is released. The weak pointer lets a queued bundle outlive the
    // controller harmlessly, and mutable is needed to move the captured bundle on.
    queue->async([weak, bundle = std::move(bundle), waveFormat]() mutable {
      if (auto self = weak.lock()) self->handOver(std::move(bundle), waveFormat);
    });
  }
}

// Turns the A-law clip into the bytes the stream's output expects. An empty clip, or a format
// without a conversion, gives an empty result, which handOver skips.
std::vector<uint8_t> AudioController::fillerFor(int waveFormat, const std::vector<uint8_t>& clip) const {
  std::vector<uint8_t> out;
  switch (waveFormat) {
    case kAudioCodeG711ALaw:
    case kAudioCodeG726_16: return clip;  // the output of both is A-law
    case kAudioCodeG711MuLaw:
      for (uint8_t a : clip) out.push_back(g711_linear_to_ulaw(g711_alaw_to_linear(a)));
      return out;
    case kAudioCodeLinearPCM:
      for (uint8_t a : clip) {
        const int16_t s = g711_alaw_to_linear(a);
        // Low byte first, so one A-law byte becomes two PCM bytes.
        out.push_back(static_cast<uint8_t>(s & 0xFF));
        out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      }
      return out;
    case kAudioCodeImaAdpcm: {
      // Samples per 164-byte packet: 4 bytes hold no samples and the other 160 hold two each,
      // which makes 320.
      const size_t block = 2 * (164 - 4);
      std::vector<int16_t> pcm;
      for (uint8_t a : clip) pcm.push_back(g711_alaw_to_linear(a));
      // Rounds up to whole blocks with silence, so encodeBlock never reads past the end: 500
      // samples become 640, two blocks.
      pcm.resize((pcm.size() + block - 1) / block * block, 0);
      DviAdpcmEncoder encoder;
      for (size_t at = 0; at < pcm.size(); at += block) encoder.encodeBlock(pcm.data() + at, block, out);
      return out;
    }
    default: return out;  // no AAC filler: nothing here encodes AAC
  }
}

// Runs on the play queue and joins the bundle's frames into one output buffer. ADPCM and AAC also
// need a list of packet positions; the other formats go without.
void AudioController::handOver(Bundle bundle, int waveFormat) {
  const bool packetized = waveFormat == kAudioCodeImaAdpcm || waveFormat == kAudioCodeAAC;
  std::vector<uint8_t> bytes;
  std::vector<AudioStreamPacketDescription> packets;
  const auto append = [&](const uint8_t* p, size_t n) {
    if (!n) return;
    if (packetized) {
      const size_t packet = waveFormat == kAudioCodeImaAdpcm ? 164 : n;
      // The offsets rely on bytes not yet holding this piece, so the insert must follow the loop.
      // A 400-byte ADPCM frame at the start gives packets of 164, 164 and 72 bytes at 0, 164 and
      // 328.
      for (size_t at = 0; at < n; at += packet) {
        AudioStreamPacketDescription d;
        d.mStartOffset = static_cast<int64_t>(bytes.size() + at);
        d.mDataByteSize = static_cast<uint32_t>(std::min(packet, n - at));
        packets.push_back(d);
      }
    }
    bytes.insert(bytes.end(), p, p + n);
  };
  const std::vector<uint8_t>& clip = fillerClip();
  for (AudioListEntry& entry : bundle) {
    // Filler is already A-law, so it must bypass the G.726 decoder.
    if (entry.filler) {
      const std::vector<uint8_t> filler = fillerFor(waveFormat, entry.bytes.empty() ? clip : entry.bytes);
      append(filler.data(), filler.size());
    } else if (waveFormat == kAudioCodeG726_16) {
      // Locked per frame, since a stop on another thread may release the codec between two frames.
      std::lock_guard<std::mutex> lock(m_codecLock);
      if (!m_pAudioEncDec || entry.bytes.empty()) continue;
      // Each byte holds four 2-bit codewords, and each codeword becomes one A-law byte: 80 bytes
      // in, 320 out.
      std::vector<uint8_t> alaw(entry.bytes.size() * 4);
      const int n = m_pAudioEncDec->G726Dec(entry.bytes.data(), alaw.data(), static_cast<int>(entry.bytes.size()));
      append(alaw.data(), static_cast<size_t>(n));
    } else {
      append(entry.bytes.data(), entry.bytes.size());
    }
  }
  // Frames accepted before the first start can reach this point with no output queue.
  if (bytes.empty() || !m_pAudioQueue) return;
  AudioQueueBufferRef buffer = nullptr;
  const int32_t status = m_pAudioQueue->allocateBufferWithData(bytes.data(), bytes.size(), static_cast<uint32_t>(packets.size()),
                                                               packets.empty() ? nullptr : packets.data(), &buffer);
  if (status != kAudioQueueNoErr) return;  // no output for this stream: the bundle is dropped
  // A refused buffer is freed here; an accepted one is freed in audioQueueIsDoneWithBuffer.
  if (m_pAudioQueue->enqueueBuffer(buffer) != kAudioQueueNoErr) m_pAudioQueue->FreeBuffer(buffer);
}

void AudioController::audioQueueIsDoneWithBuffer(AudioQueue* queue, AudioQueueBufferRef buffer) {
  if (queue) queue->FreeBuffer(buffer);
  std::lock_guard<std::mutex> lock(m_lock);
  // The output has not run dry while it still holds audio: pausing it then would strand that
  // audio until the watchdog's reset discards it.
  const bool waiting = (m_pAudioBuffer && m_pAudioBuffer->size()) || (m_pAudioBuffer2 && m_pAudioBuffer2->size()) ||
                       (queue && queue->buffersInFlight() > 0);
  if (waiting) {
    m_nRetryCount = kRetryAfterPlay;
    return;
  }
  // Dry calls count down, and a call that finds audio waiting sets the count back to 20, so a
  // short gap does not pause the output.
  if (--m_nRetryCount > 0) return;
  SLOG_INFO("restart audio queue");
  if (m_pAudioQueue) m_pAudioQueue->pause();
  // Lets the next full bundle restart the paused output.
  m_bFirstPacket = true;
  m_nRetryCount = kRetryAfterPlay;
}

void AudioController::audioQueuePlaybackIsStarting(AudioQueue*) {}

void AudioController::audioQueuePlaybackIsComplete(AudioQueue*) {}

const std::vector<uint8_t>& AudioController::fillerClip() {
  // Read once, on first use, and kept for the life of the process. A missing file, or one above
  // 65536 bytes, leaves the clip empty and turns the filler off.
  static const std::vector<uint8_t> clip = [] {
    std::ifstream in(Settings::resourceDir() + "/g711.a", std::ios::binary);
    std::vector<uint8_t> bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.size() > 64 * 1024) bytes.clear();  // not a filler clip
    return bytes;
  }();
  return clip;
}

// Runs once a second. With no frame since the last tick it resets and restarts the output and
// queues the clip as one list entry, so in lasting silence an empty list is handed over on the
// ninth such tick.
void AudioController::watchdogTick() {
  bool silent;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    silent = !isPlayAudio;
    if (silent) {
      SLOG_INFO("PostTimer");
      if (m_pAudioQueue) {
        m_pAudioQueue->reset();
        m_pAudioQueue->start();
      }
    }
  }
  // acceptFrame takes m_lock itself, and the mutex is not recursive, so the lock above must be
  // released first.
  if (silent) {
    const std::vector<uint8_t>& clip = fillerClip();
    if (!clip.empty()) {
      SLOG_INFO("play audio");
      acceptFrame(clip.data(), clip.size(), true);
    }
  }
  std::lock_guard<std::mutex> lock(m_lock);
  // Cleared last because acceptFrame sets it for filler too; otherwise the clip would count as
  // received audio at the next tick.
  isPlayAudio = false;
}

void AudioController::stopAudioPlay() {
  // The serial queue and the timer are moved out under the lock and released after it, so that
  // waiting for a running bundle does not hold m_lock.
  std::shared_ptr<SerialQueue> queue;
  std::unique_ptr<Timer> watchdog;
  int waveFormat;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Both lists: frames of this stream must not play at the start of the next one.
    for (AudioList* list : {m_pAudioBuffer.get(), m_pAudioBuffer2.get()}) {
      if (!list) continue;
      std::lock_guard<std::mutex> listLock(list->lock);
      list->frames.clear();
    }
    m_bPlayingFirstBuffer = false;
    if (m_pAudioQueue) m_pAudioQueue->endOfStream();
    // Leaves the member null, which is what makes the next start create a new queue.
    queue = std::move(audioPlayQueue);
    watchdog = std::move(m_tmPlayAudio);
    waveFormat = m_waveFormat;
  }
  if (watchdog) watchdog->cancel();  // thread-safe; the timer fires no more on the main queue
  watchdog.reset();
  // The play queue goes first (a bundle being handed over finishes), then the decoder it uses.
  queue.reset();
  if (waveFormat == kAudioCodeG726_16) {
    std::lock_guard<std::mutex> lock(m_codecLock);
    if (m_pAudioEncDec) m_pAudioEncDec->freeDecoder();
    m_pAudioEncDec.reset();
  }
}

// An empty task on a serial queue runs after the bundles posted before it. Frames still gathering
// in a list are not flushed, and after a stop there is nothing to wait for.
void AudioController::waitUntilHandedOver() {
  std::shared_ptr<SerialQueue> queue;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    queue = audioPlayQueue;
  }
  if (queue) queue->sync([] {});
}

// Lists are filled and emptied under m_lock, so the sizes and flags belong to one moment.
AudioController::PlaybackState AudioController::playbackState() const {
  std::lock_guard<std::mutex> lock(m_lock);
  PlaybackState s;
  s.list1 = m_pAudioBuffer ? m_pAudioBuffer->size() : 0;
  s.list2 = m_pAudioBuffer2 ? m_pAudioBuffer2->size() : 0;
  s.firstPacket = m_bFirstPacket;
  s.playingFirstBuffer = m_bPlayingFirstBuffer;
  s.retryCount = m_nRetryCount;
  s.watchdogRunning = m_tmPlayAudio && m_tmPlayAudio->isRunning();
  return s;
}

// ---- talk-back

void AudioController::setDelegate(AudioControllerDelegate* delegate) {
  // The delegate is not owned. encodeTick calls it after releasing the lock, so it must be cleared
  // on the main queue before it is destroyed.
  std::lock_guard<std::mutex> lock(m_lock);
  delegate_ = delegate;
}

AudioControllerDelegate* AudioController::delegate() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return delegate_;
}

bool AudioController::startAudioRecord(int waveFormat, Error* error) {
  // Checked before anything changes, so a refused format leaves a running session as it was.
  const int type = recorderType(waveFormat);
  if (type < 0) {
    SLOG_ERROR("talk-back refused: audio format %d cannot be encoded here", waveFormat);
    if (error) *error = Error("AudioController", 1, "Talk-back is not available for this device's audio format");
    return false;
  }
  // A second start keeps the running session and its format, even when another format is asked
  // for.
  if (m_bCapturing) {
    SLOG_INFO("talk-back capture is already running");
    return true;
  }
  if (!m_pAudioRecorder) m_pAudioRecorder = std::make_unique<AudioRecorder>(m_mainQueue, m_backend);
  m_pAudioData.clear();
  isFull = false;
  if (m_tmEncoder) m_tmEncoder->cancel();  // a tick of the last session must not run on
  std::weak_ptr<AudioController> weak = weak_from_this();
  const auto period = waveFormat == kAudioCodeG726_16 ? std::chrono::milliseconds(35) : std::chrono::milliseconds(40);
  m_tmEncoder = std::make_unique<Timer>(m_mainQueue, period, [weak] {
    if (auto self = weak.lock()) self->encodeTick();
  });
  m_tmEncoder->start();
  // stopAudioRecord leaves this set, and the first tick would then cancel the new timer.
  m_bStopEncoder = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_waveFormat = waveFormat;
  }
  m_pAudioRecorder->setDelegate(weak);
  if (!m_pAudioRecorder->startRecording("audio.caf", type)) SLOG_ERROR("talk-back capture did not start");
  {
    std::lock_guard<std::mutex> lock(m_codecLock);
    // initDecoder and initEncoder create the same handle, so this codec serves encodeTick as well.
    if (!m_pAudioEncDec) {
      m_pAudioEncDec = std::make_unique<AudioDecEnc>();
      if (!m_pAudioEncDec->initDecoder()) m_pAudioEncDec.reset();
    }
  }
  m_bCapturing = true;
  return true;
}

void AudioController::stopAudioRecord() {
  if (m_pAudioRecorder) m_pAudioRecorder->stopRecording();
  int waveFormat;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    waveFormat = m_waveFormat;
  }
  // Dropping the codec gives the next G.726 session fresh predictor state.
  if (waveFormat == kAudioCodeG726_16) {
    std::lock_guard<std::mutex> lock(m_codecLock);
    if (m_pAudioEncDec) m_pAudioEncDec->freeEncoder();
    m_pAudioEncDec.reset();
  }
  // The timer is not cancelled here; its next tick sees the flag and cancels it. Bytes not yet
  // sent stay until the next start clears them.
  m_bStopEncoder = true;
  m_bCapturing = false;
}

void AudioController::onAudioDataReady(const uint8_t* data, uint32_t length) {
  int waveFormat;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!delegate_) return;  // nobody to send to: nothing is collected
    waveFormat = m_waveFormat;
  }
  if (waveFormat == kAudioCodeG726_16) {
    std::lock_guard<std::mutex> lock(m_codecLock);
    if (!m_pAudioEncDec) {
      m_pAudioEncDec = std::make_unique<AudioDecEnc>();
      if (!m_pAudioEncDec->initEncoder()) m_pAudioEncDec.reset();
    }
  }
  // Appended as captured; encodeTick does the encoding and the cutting.
  m_pAudioData.insert(m_pAudioData.end(), data, data + length);
}

// Sends at most one chunk per tick. Sending begins once a start mark is reached and goes on until
// less than one chunk's input is left, which evens out irregular capture.
void AudioController::encodeTick() {
  if (m_bStopEncoder) {
    if (m_tmEncoder) m_tmEncoder->cancel();
    return;
  }
  int waveFormat;
  AudioControllerDelegate* target;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    waveFormat = m_waveFormat;
    target = delegate_;
  }
  std::vector<uint8_t> chunk;
  if (waveFormat == kAudioCodeG726_16) {
    const size_t input = kTalkG726Input * kTalkG726Pieces;
    // With 3840 bytes stored, two ticks take 1920 each; the buffer is then empty and isFull drops
    // until the mark is reached again.
    if (!isFull && m_pAudioData.size() >= kTalkG726StartMark) isFull = true;
    if (isFull) {
      if (m_pAudioData.size() >= input) {
        std::lock_guard<std::mutex> lock(m_codecLock);
        if (m_pAudioEncDec) {
          // 320 A-law bytes shrink to 80, so the six pieces form a 480-byte chunk.
          uint8_t piece[kTalkG726Input / 4];
          for (size_t i = 0; i < kTalkG726Pieces; ++i) {
            const int n = m_pAudioEncDec->G726Enc(m_pAudioData.data(), piece, static_cast<int>(kTalkG726Input));
            chunk.insert(chunk.end(), piece, piece + n);
            m_pAudioData.erase(m_pAudioData.begin(), m_pAudioData.begin() + kTalkG726Input);
          }
        }
      }
      if (m_pAudioData.size() < input) isFull = false;
    }
  } else if (recorderType(waveFormat) >= 0) {
    // From 3200 bytes, two chunks of 1120 leave 960, too few for a third, so sending waits for the
    // start mark again.
    if (!isFull && m_pAudioData.size() >= kTalkStartMark) isFull = true;
    if (isFull) {
      if (m_pAudioData.size() >= kTalkChunk) {
        chunk.assign(m_pAudioData.begin(), m_pAudioData.begin() + kTalkChunk);
        m_pAudioData.erase(m_pAudioData.begin(), m_pAudioData.begin() + kTalkChunk);
      }
      if (m_pAudioData.size() < kTalkChunk) isFull = false;
    }
  }
  // Called with no lock held, so the delegate may call setDelegate from here.
  if (!chunk.empty() && target) target->onRecordBufferReady(chunk);
}

}  // namespace samblor
