// A channel cell and the main screen's live screen against a simulated camera reached by address:
// pictures reach the screen (title, thumbnail, a snapshot with a real picture), and a stop or
// leaving the screen ends the controller's work.
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "base/utilities/FileManager.h"
#include "base/utilities/NETStatusObj.h"
#include "device/TQDeviceManager.h"
#include "device/controller/DataController.h"
#include "platform/SerialQueue.h"
#include "support/LiveSetup.h"
#include "support/SimProcess.h"
#include "ui/kit/Localization.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/UINavigationController.h"
#include "ui/video/TQGLView.h"
#include "ui/viewing/ChannelMgmtController.h"
#include "ui/viewing/ChannelViewController.h"
#include "ui/viewing/LiveGridScreen.h"
#include "ui/viewing/ViewController.h"

using namespace samblor;
namespace fs = std::filesystem;

namespace {

const char* kConfig = R"({
  "devices": [
    {"udid": "CELLCAM", "user": "admin", "password": "pw", "name": "Porch",
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}},
    {"udid": "CELLREFUSE", "user": "admin", "password": "pw", "faults": {"login_result": 2}},
    {"udid": "CELLLATE", "user": "admin", "password": "pw", "name": "Gate",
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}, "faults": {"talk_answer_after": 60}},
    {"udid": "CELLAAC", "user": "admin", "password": "pw", "name": "Yard",
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25, "talk_code": 31270}}
  ]
})";

constexpr int kWaitMs = 20000;

// True when the PNG holds a picture rather than a black or empty frame.
bool hasNonBlackPixels(const QString& path) {
  QImage image(path);
  if (image.isNull()) return false;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4)
      if (qGray(image.pixel(x, y)) > 40) return true;
  return false;
}

std::vector<fs::path> pngsIn(const std::string& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".png") out.push_back(e.path());
  return out;
}

}  // namespace

class ChannelCellE2E : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  std::unique_ptr<test::SimProcess> sim_;
  std::unique_ptr<MainQueueBridge> bridge_;
  int port_ = 0;
  int refusePort_ = 0;
  std::map<std::string, int> ports_;

  std::shared_ptr<Device> addressDevice(int id) const {
    auto d = std::make_shared<Device>();
    d->setDeviceId(id);
    d->setUdid("CELLCAM");
    d->setName("Porch");
    d->setUserName("admin");
    d->setPassword("pw");
    d->setDeviceConType(1);
    d->setAddress("127.0.0.1");
    d->setMediaPort(static_cast<uint32_t>(port_));
    return d;
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    test::useHomeFolder(home_.path().toStdString());
    sim_ = test::SimProcess::peers(kConfig, 300);
    QVERIFY2(sim_->ready(), "the simulated peers did not start");
    ports_ = sim_->devicePorts();
    port_ = sim_->devicePort("CELLCAM");
    refusePort_ = sim_->devicePort("CELLREFUSE");
    QVERIFY(port_ > 0);
    test::goOnlineOnWifi();
    mainQueue().bindToCurrentThread();
    bridge_ = std::make_unique<MainQueueBridge>();
  }

  void cleanupTestCase() {
    // Let late main-queue work of the stopped controllers run before the peers go.
    QTest::qWait(300);
    bridge_.reset();
    sim_.reset();
  }

  // The cell shows the device's pictures, stores the thumbnail and a snapshot, and stops cleanly.
  void cellShowsLiveVideoAndStops() {
    auto device = addressDevice(901);
    QVERIFY(TQDeviceManager::sharedInstance().addDevice(device));
    {
      ChannelViewController cell;
      cell.resize(320, 260);
      cell.show();
      QVERIFY(QTest::qWaitForWindowExposed(&cell));
      cell.startLive(device, 0);
      // The start returned before connecting: the cell says it is connecting.
      QVERIFY(cell.isSpinnerRunning());
      QCOMPARE(cell.titleLabel()->text(), L("MSG_Con"));
      QCOMPARE(cell.state(), 1);

      // The stream format names the channel before the first picture; the picture stops the spinner.
      QTRY_COMPARE_WITH_TIMEOUT(cell.titleLabel()->text(), QString("Porch ch01"), kWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(!cell.isSpinnerRunning(), kWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(cell.isDeviceHasVideo(), kWaitMs);
      QVERIFY(device->isOnLine());
      QVERIFY(cell.glView()->isUsable());
      QTRY_VERIFY_WITH_TIMEOUT(cell.framesDrawn() >= 3, kWaitMs);

      const std::string thumb = FileManager::sharedInstance().imagePath() + "/Porch/0/lastframe.png";
      QTRY_VERIFY_WITH_TIMEOUT(fs::exists(thumb), kWaitMs);
      QVERIFY(hasNonBlackPixels(QString::fromStdString(thumb)));

      cell.snapshot();
      const std::string photos = FileManager::sharedInstance().photoPath() + "/Porch/1";
      QTRY_VERIFY_WITH_TIMEOUT(pngsIn(photos).size() == 1, kWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(hasNonBlackPixels(QString::fromStdString(pngsIn(photos)[0].string())), kWaitMs);

      // The same device and channel again is no restart.
      const int drawn = cell.framesDrawn();
      cell.startLive(device, 0);
      QVERIFY(!cell.isSpinnerRunning());
      QTRY_VERIFY_WITH_TIMEOUT(cell.framesDrawn() > drawn, kWaitMs);

      cell.stopLive();
      QCOMPARE(cell.state(), 0);
      QCOMPARE(cell.deviceId(), -1);
      QVERIFY(!cell.isDeviceHasVideo());
      QCOMPARE(cell.titleLabel()->text(), QString());
      QTRY_VERIFY_WITH_TIMEOUT(cell.isControlIdle(), kWaitMs);
      QVERIFY(!cell.dataController().isStartDecode());
      // No picture is drawn after the stop.
      QTest::qWait(300);
      const int after = cell.framesDrawn();
      QTest::qWait(300);
      QCOMPARE(cell.framesDrawn(), after);
    }
    TQDeviceManager::sharedInstance().removeDevice(device);
  }

  // A stop within the start delay leaves the controller idle: the pending start is void.
  void stopBeforeConnectingStartsNothing() {
    auto device = addressDevice(902);
    ChannelViewController cell;
    cell.startLive(device, 0);
    cell.stopLive();
    QTest::qWait(400);
    QTRY_VERIFY_WITH_TIMEOUT(cell.isControlIdle(), kWaitMs);
    QVERIFY(!cell.dataController().isStartDecode());
    QCOMPARE(cell.framesDrawn(), 0);
    QCOMPARE(cell.state(), 0);
  }

  // A refused login stops the cell, tells the delegate, and then shows the controller's text.
  void refusedLoginStopsAndShowsText() {
    struct Failures : ChannelViewControllerDelegate {
      std::vector<std::pair<int, int>> failed;
      int stops = 0;
      void channelViewControllerSessionFailedForDevice(ChannelViewController*, int id, int ch) override {
        failed.emplace_back(id, ch);
      }
      void channelViewControllerDidStop(ChannelViewController*, bool) override { ++stops; }
    } failures;
    auto device = addressDevice(903);
    device->setMediaPort(static_cast<uint32_t>(refusePort_));
    ChannelViewController cell;
    cell.setDelegate(&failures);
    cell.startLive(device, 0);
    QTRY_COMPARE_WITH_TIMEOUT(failures.failed.size(), size_t(1), kWaitMs);
    QCOMPARE(failures.failed[0], std::make_pair(903, 0));
    QCOMPARE(cell.state(), 0);
    QCOMPARE(failures.stops, 1);
    QVERIFY(!cell.isSpinnerRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!cell.titleLabel()->text().isEmpty(), kWaitMs);
    QVERIFY(cell.titleLabel()->text() != L("MSG_Con"));
    QTRY_VERIFY_WITH_TIMEOUT(cell.isControlIdle(), kWaitMs);
    QCOMPARE(cell.framesDrawn(), 0);
    cell.setDelegate(nullptr);
  }

  // A live cell of device `udid` that shows pictures.
  std::shared_ptr<Device> liveDevice(int id, const std::string& udid, const std::string& name) {
    auto d = addressDevice(id);
    d->setUdid(udid);
    d->setName(name);
    d->setMediaPort(static_cast<uint32_t>(ports_[udid]));
    TQDeviceManager::sharedInstance().addDevice(d);
    return d;
  }

  // Talk that is not answered in time is given up in the controller too: the microphone stays off
  // even when the acceptance comes later. A stop ends the wait for the answer at once.
  void talkTimeOutStopsTheControllersTalk() {
    struct Talks : ChannelViewControllerDelegate {
      std::vector<bool> failed;
      void channelViewControllerDidFailedTalk(ChannelViewController*, bool f) override { failed.push_back(f); }
    } talks;
    auto device = liveDevice(904, "CELLLATE", "Gate");
    ChannelViewController cell;
    cell.setDelegate(&talks);
    cell.resize(320, 260);
    cell.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cell));
    cell.startLive(device, 0);
    QTRY_VERIFY_WITH_TIMEOUT(cell.framesDrawn() > 0, kWaitMs);

    // stopTalk ends the wait for the answer: no "talk failed" comes for a talk the user ended.
    cell.startTalk();
    QVERIFY(cell.isWaitingForTalkAnswer());
    cell.stopTalk();
    QVERIFY(!cell.isWaitingForTalkAnswer());
    QVERIFY(!cell.dataController().isStartTalk());

    cell.startTalk();
    QVERIFY(cell.dataController().isStartTalk());
    QTRY_COMPARE_WITH_TIMEOUT(talks.failed, std::vector<bool>({true}), kWaitMs);
    QVERIFY(!cell.isStartTalk());
    QVERIFY(!cell.isWaitingForTalkAnswer());
    QVERIFY(!cell.dataController().isStartTalk());
    // The device's acceptance after the time-out starts no capture.
    TLV_V_TalkResponse yes;
    yes.result = 1;
    yes.audioFormat.waveFormat = 31257;
    cell.dataController().deviceDidReceiveTalkResp(nullptr, yes, DataController::kMainTag);
    QVERIFY(!cell.dataController().talkController());
    QVERIFY(!cell.dataController().isStartTalk());
    cell.stopLive();
    QTRY_VERIFY_WITH_TIMEOUT(cell.isControlIdle(), kWaitMs);
    cell.setDelegate(nullptr);
    TQDeviceManager::sharedInstance().removeDevice(device);
  }

  // A device that accepts talk-back only in AAC, which nothing here encodes: the cell does not
  // show "talking" and the screen hears of the refusal.
  void talkInAFormatThatCannotBeSentIsRefused() {
    struct Talks : ChannelViewControllerDelegate {
      std::vector<bool> failed;
      void channelViewControllerDidFailedTalk(ChannelViewController*, bool f) override { failed.push_back(f); }
    } talks;
    auto device = liveDevice(905, "CELLAAC", "Yard");
    ChannelViewController cell;
    cell.setDelegate(&talks);
    cell.resize(320, 260);
    cell.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cell));
    cell.startLive(device, 0);
    QTRY_VERIFY_WITH_TIMEOUT(cell.framesDrawn() > 0, kWaitMs);
    cell.startTalk();
    QTRY_VERIFY_WITH_TIMEOUT(!talks.failed.empty(), kWaitMs);
    QCOMPARE(talks.failed.front(), true);
    QVERIFY(!cell.isStartTalk());
    QVERIFY(!cell.dataController().isStartTalk());
    QVERIFY(!cell.dataController().talkController());
    QWidget* icon = cell.findChild<QWidget*>("talkStatus");
    QVERIFY(icon && icon->isHidden());
    cell.stopLive();
    QTRY_VERIFY_WITH_TIMEOUT(cell.isControlIdle(), kWaitMs);
    cell.setDelegate(nullptr);
    TQDeviceManager::sharedInstance().removeDevice(device);
  }

  // "[REC]" shows once the file is written; a recording that cannot start, or that stops on a
  // write error, takes it away again and says so. Two snapshots of one second are two files.
  void recordMarkFollowsTheRecordingsOutcome() {
    struct Records : ChannelViewControllerDelegate {
      std::vector<std::string> failures;
      void channelViewControllerRecordFailed(ChannelViewController*, const std::string& text) override {
        failures.push_back(text);
      }
    } records;
    auto device = liveDevice(906, "CELLCAM", "Attic");
    ChannelViewController cell;
    cell.setDelegate(&records);
    cell.resize(320, 260);
    cell.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cell));
    cell.startLive(device, 0);
    QTRY_VERIFY_WITH_TIMEOUT(cell.framesDrawn() > 0, kWaitMs);

    // The device's record folder cannot be made: a file holds its name.
    const std::string blocker = FileManager::sharedInstance().recordPath() + "/Attic";
    std::ofstream(blocker) << "not a folder";
    cell.startRecord();
    QTRY_COMPARE_WITH_TIMEOUT(records.failures.size(), size_t(1), kWaitMs);
    QCOMPARE(records.failures[0], L("RECORD_START_FAILED").toStdString());
    QCOMPARE(cell.state(), 1);
    QVERIFY(cell.recordMark()->isHidden());
    QVERIFY(!cell.dataController().isRecording());

    fs::remove(blocker);
    // The start (which writes the pre-roll) runs on the record queue, not on the GUI thread:
    // while that queue is held, the call has returned and nothing records yet.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    cell.recordQueue().async([held] { held.wait(); });
    cell.startRecord();
    QCOMPARE(cell.state(), 2);
    QVERIFY(!cell.dataController().isRecording());
    QVERIFY(cell.recordMark()->isHidden());
    release.set_value();
    QTRY_VERIFY_WITH_TIMEOUT(!cell.recordMark()->isHidden(), kWaitMs);
    QVERIFY(cell.dataController().isRecording());
    const std::string file = cell.dataController().recordingFile();
    // The controller reports a write error: the mark goes and the user is told.
    cell.renderRecordStopped("the file could not be written");
    QTRY_COMPARE_WITH_TIMEOUT(records.failures.size(), size_t(2), kWaitMs);
    QCOMPARE(records.failures[1], std::string("the file could not be written"));
    QCOMPARE(cell.state(), 1);
    QVERIFY(cell.recordMark()->isHidden());
    cell.stopRecord();
    QTRY_VERIFY_WITH_TIMEOUT(!cell.isRecordPending(), kWaitMs);
    QVERIFY(!cell.dataController().isRecording());
    QVERIFY(fs::exists(file));

    const std::string photos = FileManager::sharedInstance().photoPath() + "/Attic/1";
    cell.snapshot();
    cell.snapshot();
    QTRY_VERIFY_WITH_TIMEOUT(pngsIn(photos).size() == 2, kWaitMs);
    for (const auto& png : pngsIn(photos)) QVERIFY(hasNonBlackPixels(QString::fromStdString(png.string())));
    // Only finished pictures are in the folders: no file being written is left there.
    QTRY_VERIFY_WITH_TIMEOUT(cell.glView()->pendingSnapshots() == 0, kWaitMs);
    for (const auto& e : fs::directory_iterator(photos)) QVERIFY(e.path().extension() == ".png");

    cell.stopLive();
    QTRY_VERIFY_WITH_TIMEOUT(cell.isControlIdle(), kWaitMs);
    cell.setDelegate(nullptr);
    TQDeviceManager::sharedInstance().removeDevice(device);
  }

  // Tapping a device tile of the main screen starts channel 0 in its grid's cell; a second tap stops it.
  void mainScreenTileOpensLiveVideo() {
    ViewController main;
    UINavigationController nav(&main);
    nav.resize(320, 568);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    main.setDeviceList("77|127.0.0.1:" + std::to_string(port_) + "|Porch|admin|pw|1", std::nullopt, std::nullopt);
    QCOMPARE(main.priBtnArr().size(), size_t(1));
    deviceBtnView* tile = main.priBtnArr()[0];
    QTest::mouseClick(tile->button(), Qt::LeftButton);
    ChannelViewController* cell = main.grid()->channelViewControllerAtIndex(0);
    QVERIFY(cell);
    QTRY_COMPARE_WITH_TIMEOUT(cell->titleLabel()->text(), QString("Porch ch01"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(cell->framesDrawn() > 0, kWaitMs);
    QCOMPARE(main.titleLab()->text(), QString("Porch"));

    QTest::mouseClick(main.priBtnArr()[0]->button(), Qt::LeftButton);
    QCOMPARE(cell->state(), 0);
    QCOMPARE(main.titleLab()->text(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(cell->isControlIdle(), kWaitMs);
    QVERIFY(!cell->dataController().isStartDecode());
    TQDeviceManager::sharedInstance().removeAllDevice();
  }
};

QTEST_MAIN(ChannelCellE2E)
#include "test_channel_cell_e2e.moc"
