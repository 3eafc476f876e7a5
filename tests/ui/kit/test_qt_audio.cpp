// The Qt back end against a real (user-mode) PulseAudio: played audio reaches the null sink
// "samblor_null" (read back from its monitor with parec), and the microphone "samblor_mic" (fed
// through the sink "samblor_mic_feed" with pacat) reaches talk-back chunks.
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "base/decoder/AudioController.h"
#include "base/decoder/AudioDecEnc.h"
#include "base/decoder/AudioDecEncLib.h"
#include "platform/SerialQueue.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/QtAudioBackend.h"

using namespace samblor;

namespace {

// Sends a 1 kHz tone through the Qt audio back end in both directions against a running
// PulseAudio, and judges what comes out by loudness and pitch, since delays and lossy coding rule
// out comparing samples. toneShare() runs a Goertzel filter at one frequency and scales its power
// by the signal's energy: a pure tone of that frequency gives about 1, silence or no samples 0.
// The tests wait in real time with qWait(), which also keeps Qt's events running.
double toneShare(const std::vector<int16_t>& pcm, double frequency, double rate) {
  double s1 = 0, s2 = 0, energy = 0;
  const double k = 2 * std::cos(2 * M_PI * frequency / rate);
  for (int16_t v : pcm) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double(v) * v;
  }
  if (energy <= 0 || pcm.empty()) return 0;
  return 2 * (s1 * s1 + s2 * s2 - k * s1 * s2) / (pcm.size() * energy);
}

double rms(const std::vector<int16_t>& pcm) {
  double e = 0;
  for (int16_t v : pcm) e += double(v) * v;
  return pcm.empty() ? 0 : std::sqrt(e / pcm.size());
}

// Needs the environment variable, a pactl that ends with code 0 within 5 seconds, and the null
// sink in its list; otherwise init() skips the test function about to run.
bool pulseAvailable() {
  if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) return false;
  QProcess p;
  p.start("pactl", {"list", "short", "sinks"});
  return p.waitForFinished(5000) && p.exitCode() == 0 && p.readAllStandardOutput().contains("samblor_null");
}

QString fixture(const char* name) { return qEnvironmentVariable("SAMBLOR_FIXTURES") + "/" + name; }

struct Chunks : AudioControllerDelegate {
  std::vector<std::vector<uint8_t>> all;
  void onRecordBufferReady(const std::vector<uint8_t>& chunk) override { all.push_back(chunk); }
};

}  // namespace

class QtAudioTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    if (!pulseAvailable()) QSKIP("no PulseAudio with the null sink samblor_null (run inside scripts/test-env.sh)");
  }

  // A 1 kHz tone as G.726 frames from a network-like thread: decoded, bundled and played.
  void playbackReachesTheNullSink() {
    MainQueueBridge bridge;
    auto backend = std::make_shared<QtAudioBackend>();
    auto controller = AudioController::create(mainQueue(), backend);

    QProcess parec;
    parec.start("parec", {"-d", "samblor_null.monitor", "--raw", "--format=s16le", "--rate=8000", "--channels=1"});
    QVERIFY(parec.waitForStarted(5000));

    QVERIFY(controller->startAudioPlay(kAudioCodeG726_16, 1, 16, 8000));
    std::atomic<bool> done{false};
    std::thread network([&] {
      AudioDecEnc enc;
      enc.initEncoder();
      size_t n = 0;
      const auto start = std::chrono::steady_clock::now();
      for (int frame = 0; frame < 300 && !done; ++frame) {  // 6 s of 20 ms frames
        std::vector<uint8_t> alaw(160);
        // n runs on across frames, so the sine has no jump at frame borders; at 8000 samples a
        // second one period takes 8 samples.
        for (auto& a : alaw) a = g711_linear_to_alaw(static_cast<int16_t>(9000 * std::sin(2 * M_PI * 1000 * (n++) / 8000.0)));
        std::vector<uint8_t> g726 = {0x00, 0x01, 0x14, 0x00};
        // 160 samples at 2 bits each make 40 bytes, which follow the 4 bytes already set: 44 in
        // all.
        g726.resize(44);
        enc.G726Enc(alaw.data(), g726.data() + 4, 160);
        controller->playAudioBuffer(g726);
        // Deadlines are counted from the common start, so time spent encoding does not add up into
        // drift.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (frame + 1)));
      }
    });
    QTest::qWait(6500);
    done = true;
    // The thread uses the controller, so it is joined before playback stops and the controller is
    // released.
    network.join();
    controller->stopAudioPlay();
    parec.terminate();
    parec.waitForFinished(3000);
    const QByteArray raw = parec.readAllStandardOutput();
    std::vector<int16_t> pcm(raw.size() / 2);
    std::memcpy(pcm.data(), raw.constData(), pcm.size() * 2);
    // Keep the loud part: Qt's audio takes a while to start.
    std::vector<int16_t> loud;
    // Blocks of 800 samples are 100 ms; an incomplete last block is left out. The tone's amplitude
    // of 9000 means about 6364 rms as sent, well above the 1000 limit, and ten loud blocks make up
    // the required 8000 samples.
    for (size_t at = 0; at + 800 <= pcm.size(); at += 800) {
      std::vector<int16_t> block(pcm.begin() + at, pcm.begin() + at + 800);
      if (rms(block) > 1000) loud.insert(loud.end(), block.begin(), block.end());
    }
    qInfo("captured %zu samples from the monitor, %zu loud", pcm.size(), loud.size());
    QVERIFY2(loud.size() >= 8000, "at least a second of the tone reached the sink");
    QVERIFY(toneShare(loud, 1000, 8000) > 0.8);
    controller.reset();
  }

  // The microphone fed with the tone: A-law talk-back chunks of 1120 bytes carry it.
  void captureFromTheRemappedMicrophone() {
    if (!QFile::exists(fixture("tone_8k.s16"))) QSKIP("fixture tone_8k.s16 missing (scripts/fixtures.sh)");
    MainQueueBridge bridge;
    auto backend = std::make_shared<QtAudioBackend>();
    auto controller = AudioController::create(mainQueue(), backend);
    Chunks chunks;
    controller->setDelegate(&chunks);
    QVERIFY(controller->startAudioRecord(kAudioCodeG711ALaw));
    QTest::qWait(2000);  // the source starts

    QProcess pacat;
    pacat.start("pacat", {"-d", "samblor_mic_feed", "--raw", "--format=s16le", "--rate=8000", "--channels=1",
                          fixture("tone_8k.s16")});
    QVERIFY(pacat.waitForStarted(5000));
    QTest::qWait(4500);
    controller->stopAudioRecord();
    // Chunks already on their way get 100 ms to arrive before the delegate is removed.
    QTest::qWait(100);
    pacat.waitForFinished(3000);
    controller->setDelegate(nullptr);

    QVERIFY(!chunks.all.empty());
    std::vector<int16_t> pcm;
    for (const auto& c : chunks.all) {
      // A-law takes one byte per sample, so 1120 bytes are 140 ms at 8000 samples a second.
      QCOMPARE(c.size(), size_t(1120));
      for (uint8_t a : c) pcm.push_back(g711_alaw_to_linear(a));
    }
    std::vector<int16_t> loud;
    for (size_t at = 0; at + 800 <= pcm.size(); at += 800) {
      std::vector<int16_t> block(pcm.begin() + at, pcm.begin() + at + 800);
      if (rms(block) > 500) loud.insert(loud.end(), block.begin(), block.end());
    }
    qInfo("%zu chunks, %zu loud samples", chunks.all.size(), loud.size());
    QVERIFY2(loud.size() >= 8000, "at least a second of the tone was captured");
    QVERIFY(toneShare(loud, 1000, 8000) > 0.8);
    controller.reset();
  }
};

QTEST_MAIN(QtAudioTest)
#include "test_qt_audio.moc"
