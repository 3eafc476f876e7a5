// The main screen against the simulated cloud, devices and account service, driving its widgets:
// a tap opens live video 0.6 s later, every control of the bar reaches the device (PTZ bytes,
// stream type, listening into the PulseAudio null sink, talk-back, an MP4 recording that ffprobe
// and ffmpeg accept, a PNG snapshot), the 60 s poll on virtual time follows a device the cloud
// takes offline and back, and logout stops every stream and returns to the screen before.
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <filesystem>

#include "base/utilities/FileManager.h"
#include "base/utilities/NETStatusObj.h"
#include "device/DcSim.h"
#include "device/TQDeviceManager.h"
#include "device/controller/DataController.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "support/LiveSetup.h"
#include "support/StepClock.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/QtAudioBackend.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/video/TQGLView.h"
#include "ui/viewing/ViewController.h"

using namespace samblor;
using test::DcSim;
namespace fs = std::filesystem;

namespace {

const char* kConfig = R"({
  "devices": [
    {"udid": "MSCAM", "name": "Porch", "user": "admin", "password": "pw", "lan": false,
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25, "audio": "audio_8k.alaw", "audio_format": "g711a"}},
    {"udid": "MSPOLL", "name": "Poll", "user": "admin", "password": "pw", "lan": false,
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}}
  ],
  "cloud": {"paths": {"MSCAM": "direct", "MSPOLL": "direct"}},
  "accounts": [{"name": "mainuser01", "password": "main-pass1", "ud": 3001, "email": "m@samblor.test", "nick": "M",
                "own": [{"udid": "MSCAM", "id": 1}, {"udid": "MSPOLL", "id": 2}], "public": [], "friends": []}]
})";

constexpr int kWaitMs = 30000;

std::vector<fs::path> filesIn(const std::string& dir, const std::string& extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == extension) out.push_back(it->path());
  return out;
}

bool hasNonBlackPixels(const QImage& image) {
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4)
      if (qGray(image.pixel(x, y)) > 40) return true;
  return false;
}

// Runs a tool; its exit code and what it wrote to stderr.
std::pair<int, QByteArray> run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) return {-1, "timed out"};
  if (out) *out = p.readAllStandardOutput();
  return {p.exitCode(), p.readAllStandardError()};
}

bool pulseAvailable() {
  if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) return false;
  QByteArray out;
  return run("pactl", {"list", "short", "sinks"}, &out).first == 0 && out.contains("samblor_null");
}

double rms(const int16_t* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / double(n)) : 0;
}

struct Root : UIViewController {};

}  // namespace

class MainScreenE2E : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  std::unique_ptr<DcSim> sim_;
  std::unique_ptr<MainQueueBridge> bridge_;
  ManualClock clock_;
  std::unique_ptr<MainQueue> timers_;
  QTimer pump_;
  Root root_;
  std::unique_ptr<UINavigationController> nav_;
  std::unique_ptr<ViewController> main_;

  void advance(Duration d) { test::advanceInSteps(clock_, *timers_, d); }
  ChannelViewController* cell() const { return main_->grid()->channelViewControllerAtIndex(0); }
  deviceBtnView* tile(int deviceId) const {
    for (auto* t : main_->priBtnArr())
      if (t->device()->deviceId() == deviceId) return t;
    return nullptr;
  }
  std::vector<nlohmann::json> ptzEvents() const { return sim_->select(DcSim::of("MSCAM", "ptz")); }
  // Waits for n matching device events while the event loop runs (the screen's work needs it).
  bool waitFor(const DcSim::Match& match, size_t n = 1, int ms = kWaitMs) {
    return QTest::qWaitFor([&] { return sim_->select(match).size() >= n; }, ms);
  }
  void click(const char* name) { QTest::mouseClick(main_->button(name), Qt::LeftButton); }

  // Taps Porch and waits for its pictures.
  void watchPorch() {
    if (main_->titleLab()->text() == "Porch") return;
    QTest::mouseClick(tile(1)->button(), Qt::LeftButton);
    advance(std::chrono::milliseconds(599));
    QCOMPARE(main_->titleLab()->text(), QString());
    QCOMPARE(cell()->state(), 0);
    advance(std::chrono::milliseconds(1));
    QCOMPARE(main_->titleLab()->text(), QString("Porch"));
    QTRY_VERIFY_WITH_TIMEOUT(cell()->isDeviceHasVideo(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(cell()->framesDrawn() >= 5, kWaitMs);
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    test::useHomeFolder(home_.path().toStdString());
    sim_ = std::make_unique<DcSim>(kConfig);
    QVERIFY2(sim_->ready(), "the simulated peers did not start");
    QVERIFY(sim_->tcpPort("MSCAM") > 0);
    test::goOnlineOnWifi();
    mainQueue().bindToCurrentThread();
    bridge_ = std::make_unique<MainQueueBridge>();
    QtAudioBackend::install();
    timers_ = std::make_unique<MainQueue>(clock_);
    timers_->bindToCurrentThread();
    // Work posted to the screen's queue runs at once; only its timers wait for virtual time.
    connect(&pump_, &QTimer::timeout, this, [this] { timers_->drain(); });
    pump_.start(10);
    UIAlertView::installAsUtilityPresenter();
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool("login", true);
    defaults.setInteger("ud", 3001);
    defaults.setString("ui", "mainuser01");

    nav_ = std::make_unique<UINavigationController>(&root_);
    nav_->resize(568, 320);
    nav_->show();
    QVERIFY(QTest::qWaitForWindowExposed(nav_.get()));
    main_ = std::make_unique<ViewController>(nullptr, nullptr, timers_.get());
    nav_->pushViewController(main_.get(), false);
    QTRY_COMPARE(nav_->topViewController(), static_cast<UIViewController*>(main_.get()));
    main_->setDeviceList("1|127.0.0.1:" + std::to_string(sim_->tcpPort("MSCAM")) + "|Porch|admin|pw|1;2|MSPOLL|Poll|admin|pw|1",
                         "3|MSPOLL|Square|admin|pw|1|x", std::nullopt);
    QVERIFY(!main_->isPortrait());
  }

  void cleanupTestCase() {
    pump_.stop();
    main_.reset();
    nav_.reset();
    QTest::qWait(300);
    timers_.reset();
    bridge_.reset();
    sim_.reset();
  }

  // One tile per channel in each strip; a tap plays the channel 0.6 s later and the picture moves.
  void tapOpensLiveVideo() {
    QCOMPARE(main_->priBtnArr().size(), size_t(2));
    QCOMPARE(main_->pulBtnArr().size(), size_t(1));
    watchPorch();
    QCOMPARE(cell()->deviceId(), 1);
    QCOMPARE(main_->getcmccontrollersid(), std::vector<int>{1});
    QVERIFY(tile(1)->isSelect());
    const QImage first = cell()->grab().toImage();
    QVERIFY(hasNonBlackPixels(first));
    QTRY_VERIFY_WITH_TIMEOUT(cell()->grab().toImage() != first, kWaitMs);
  }

  // Held zoom sends its code once; releasing sends nothing; a direction button sends its own.
  void ptzReachesTheDevice() {
    watchPorch();
    const size_t before = ptzEvents().size();
    QTest::mousePress(main_->button("zuBtn"), Qt::LeftButton);
    QVERIFY(waitFor(DcSim::of("MSCAM", "ptz"), before + 1));
    QTest::mouseRelease(main_->button("zuBtn"), Qt::LeftButton);
    QTest::mousePress(main_->button("upBtn"), Qt::LeftButton);
    QTest::mouseRelease(main_->button("upBtn"), Qt::LeftButton);
    QVERIFY(waitFor(DcSim::of("MSCAM", "ptz"), before + 2));
    const auto ptz = ptzEvents();
    QCOMPARE(ptz.size(), before + 2);
    const auto& zoom = ptz[before];
    QCOMPARE(zoom.value("command", -1), 6);
    QCOMPARE(zoom.value("channel", -1), 1);
    QCOMPARE(zoom["args"], nlohmann::json::array({4, 0, 0, 0}));
    QVERIFY(zoom["problems"].empty());
    QCOMPARE(ptz[before + 1].value("command", -1), 9);
    QCOMPARE(ptz[before + 1]["args"], nlohmann::json::array({0, 0, 4, 0}));
  }

  // The quality panel opens over live video; the middle choice sends stream type 6 and is kept.
  void streamTypeSwitch() {
    watchPorch();
    click("changeBtn");
    QVERIFY(main_->typeview()->isVisible());
    QTest::mouseClick(main_->findChild<QPushButton*>("centerBtn"), Qt::LeftButton);
    QVERIFY(!main_->typeview()->isVisible());
    QVERIFY(waitFor(DcSim::of("MSCAM", "stream_type")));
    QCOMPARE(sim_->select(DcSim::of("MSCAM", "stream_type")).back().value("stream_type", 0), 6);
    click("changeBtn");
    QVERIFY(main_->findChild<QPushButton*>("centerBtn")->isChecked());
    QVERIFY(!main_->findChild<QPushButton*>("highBtn")->isChecked());
    click("changeBtn");
    QVERIFY(!main_->typeview()->isVisible());
  }

  // Listening plays the device's sound into the null sink.
  void listenPlaysThroughTheSink() {
    if (!pulseAvailable()) QSKIP("no PulseAudio with the null sink samblor_null (run inside scripts/ctest-ns.sh)");
    watchPorch();
    QProcess parec;
    parec.start("parec", {"-d", "samblor_null.monitor", "--raw", "--format=s16le", "--rate=8000", "--channels=1"});
    QVERIFY(parec.waitForStarted(5000));
    click("moBtn");
    QVERIFY(main_->button("moBtn")->isChecked());
    QVERIFY(cell()->isStartAudio());
    QByteArray raw;
    size_t loud = 0;
    // Qt's audio takes a while to start: wait for half a second of sound.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                               raw += parec.readAllStandardOutput();
                               loud = 0;
                               const auto* pcm = reinterpret_cast<const int16_t*>(raw.constData());
                               const size_t n = static_cast<size_t>(raw.size()) / 2;
                               for (size_t at = 0; at + 400 <= n; at += 400) loud += rms(pcm + at, 400) > 200 ? 400 : 0;
                               return loud >= 4000;
                             }()),
                             kWaitMs);
    parec.terminate();
    parec.waitForFinished(3000);
    click("moBtn");
    QVERIFY(!main_->button("moBtn")->isChecked());
    QVERIFY(!cell()->isStartAudio());
  }

  // Talking sends the talk request and audio; it switches listening on with it and off again.
  void talkReachesTheDevice() {
    watchPorch();
    QVERIFY(!main_->button("moBtn")->isChecked());
    click("wtBtn");
    QVERIFY(main_->button("wtBtn")->isChecked());
    QVERIFY(main_->button("moBtn")->isChecked());
    QVERIFY(waitFor([](const nlohmann::json& e) {
      return e.value("udid", "") == "MSCAM" && e.value("type", "") == "talk" && e.value("action", 0) == 1;
    }));
    if (pulseAvailable()) {
      QVERIFY2(waitFor(
                   [](const nlohmann::json& e) {
                     return e.value("udid", "") == "MSCAM" && e.value("type", "") == "talk_audio" && e.value("talking", false);
                   },
                   3),
               "no talk-back audio reached the device");
    }
    click("wtBtn");
    QVERIFY(!main_->button("wtBtn")->isChecked());
    QVERIFY(!main_->button("moBtn")->isChecked());
    QVERIFY(waitFor([](const nlohmann::json& e) {
      return e.value("udid", "") == "MSCAM" && e.value("type", "") == "talk" && e.value("action", 0) == 2;
    }));
  }

  // Recording a few seconds gives an MP4 that ffprobe and ffmpeg read without complaint.
  void recordGivesAnMp4() {
    watchPorch();
    const std::string folder = FileManager::sharedInstance().recordPath();
    const size_t before = filesIn(folder, ".mp4").size();
    click("rcBtn");
    QVERIFY(main_->button("rcBtn")->isChecked());
    const int drawn = cell()->framesDrawn();
    QTRY_VERIFY_WITH_TIMEOUT(cell()->framesDrawn() >= drawn + 75, kWaitMs);
    click("rcBtn");
    QVERIFY(!main_->button("rcBtn")->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(filesIn(folder, ".mp4").size() > before, kWaitMs);
    const QString mp4 = QString::fromStdString(filesIn(folder, ".mp4").back().string());
    // The recorder finishes the file off the main thread: wait until ffprobe reads a duration.
    QByteArray probe;
    QTRY_VERIFY_WITH_TIMEOUT((run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                                              "default=nw=1", mp4},
                                  &probe)
                                      .first == 0 &&
                              probe.contains("codec_name=h264") && probe.contains("duration=")),
                             kWaitMs);
    QByteArray frames;
    QCOMPARE(run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "csv=p=0", mp4},
                 &frames)
                 .first,
             0);
    qInfo() << "recorded" << probe.trimmed() << "frames" << frames.trimmed();
    // Three seconds of pictures at 25 per second went by: at least a second of them is in the file.
    QVERIFY2(frames.trimmed().toInt() >= 25, frames.constData());
    const auto [code, errors] = run("ffmpeg", {"-v", "error", "-i", mp4, "-f", "null", "-"});
    QCOMPARE(code, 0);
    QVERIFY2(errors.trimmed().isEmpty(), errors.constData());
  }

  // A snapshot is a PNG of the picture.
  void snapshotGivesAPng() {
    watchPorch();
    const std::string folder = FileManager::sharedInstance().photoPath();
    const size_t before = filesIn(folder, ".png").size();
    click("ssBtn");
    QTRY_VERIFY_WITH_TIMEOUT(filesIn(folder, ".png").size() > before, kWaitMs);
    const QString png = QString::fromStdString(filesIn(folder, ".png").back().string());
    QTRY_VERIFY_WITH_TIMEOUT(hasNonBlackPixels(QImage(png)), kWaitMs);
    QCOMPARE(QImageReader(png).format(), QByteArray("png"));
  }

  // The poll every 60 s of virtual time follows the cloud's answers for a device.
  void pollFollowsOnlineState() {
    auto poll = TQDeviceManager::sharedInstance().deviceWithId(2);
    QVERIFY(poll);
    // A return to the foreground polls at once.
    main_->applicationEnterForeground();
    QTRY_VERIFY_WITH_TIMEOUT(poll->isOnLine(), kWaitMs);
    advance(std::chrono::seconds(1));  // the repeating timer is set 1 s after sign-in
    QVERIFY(main_->isPollTimerRunning());

    auto icon = [this] {
      auto* t = tile(2);
      auto state = t ? std::dynamic_pointer_cast<const StateIcon>(t->device()->btImage()) : nullptr;
      return state ? state->name() : QString();
    };
    struct {
      const char* mode;
      bool online;
      const char* icon;
    } const steps[] = {{"offline", false, "icon_state3.png"}, {"direct", true, "icon_state2.png"}};
    for (const auto& s : steps) {
      qInfo() << "cloud path" << s.mode;
      sim_->control({{"path", "MSPOLL"}, {"mode", s.mode}});
      // Give the simulator's control loop the change before the pass (it reads it every 50 ms).
      QTest::qWait(300);
      const int passes = main_->searchPasses();
      const int ended = main_->pollPassesEnded();
      advance(std::chrono::seconds(60));
      QCOMPARE(main_->searchPasses(), passes + 1);
      QTRY_COMPARE_WITH_TIMEOUT(poll->isOnLine(), s.online, kWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(main_->pollPassesEnded() > ended, kWaitMs);
      QTRY_COMPARE_WITH_TIMEOUT(icon(), QString(s.icon), kWaitMs);
    }
  }

  // Logout asks, signs out at the account service, stops every stream and goes back.
  void logoutStopsEveryStream() {
    watchPorch();
    main_->logoutFromServer();
    UIAlertView* ask = UIAlertView::lastOpenAlert();
    QVERIFY(ask);
    ask->pressButton(1);
    QTRY_COMPARE_WITH_TIMEOUT(nav_->topViewController(), static_cast<UIViewController*>(&root_), kWaitMs);
    QCOMPARE(cell()->state(), 0);
    QVERIFY(main_->getcmccontrollersid().empty());
    QTRY_VERIFY_WITH_TIMEOUT(cell()->isControlIdle(), kWaitMs);
    QVERIFY(!cell()->dataController().isStartDecode());
    QVERIFY(!main_->isPollTimerRunning());
    QVERIFY(!UserDefaults::standardUserDefaults().boolForKey("login"));
    for (auto* t : main_->priBtnArr()) QVERIFY(!t->isSelect());
    const int passes = main_->searchPasses();
    advance(std::chrono::seconds(180));
    QCOMPARE(main_->searchPasses(), passes);
  }
};

QTEST_MAIN(MainScreenE2E)
#include "test_main_screen_e2e.moc"
