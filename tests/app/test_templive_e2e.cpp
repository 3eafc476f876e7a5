// A share link against the simulated peers: the temporary live view opens on the linked cloud
// device's channel and shows moving video; "返回" stops it.
#include <QTemporaryDir>
#include <QtTest>

#include "app/AppDelegate.h"
#include "base/utilities/FileManager.h"
#include "base/utilities/NETStatusObj.h"
#include "device/TQDeviceManager.h"
#include "platform/Settings.h"
#include "support/LiveSetup.h"
#include "support/SimProcess.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/viewing/ChannelMgmtController.h"
#include "ui/viewing/ChannelViewController.h"
#include "ui/viewing/TempLiveViewController.h"

using namespace samblor;

namespace {
// One device with two channels, so a link can name a channel other than the first. The udid, user
// and password here are the ones the share link in the test has to carry.
const char* kConfig = R"({
  "devices": [
    {"udid": "TLCAM", "user": "admin", "password": "pw", "name": "Porch", "channels": 2,
     "stream": {"video": "h264_320x240_3byte.h264", "fps": 25}}
  ],
  "cloud": {"paths": {"TLCAM": "direct"}}
})";
constexpr int kWaitMs = 30000;
}  // namespace

class TempLiveE2E : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  std::unique_ptr<test::SimProcess> sim_;
  std::unique_ptr<MainQueueBridge> bridge_;

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    test::useHomeFolder(home_.path().toStdString());
    Settings::shared().load("");
    sim_ = test::SimProcess::peers(kConfig, 300);
    QVERIFY2(sim_->ready(), "the simulated peers did not start");
    test::goOnlineOnWifi();
    // The main queue belongs to this thread before the bridge that serves it is created.
    mainQueue().bindToCurrentThread();
    bridge_ = std::make_unique<MainQueueBridge>();
  }

  void cleanupTestCase() {
    // qWait keeps the event loop turning, so work still queued by the test can run before the
    // bridge and then the peers go away.
    QTest::qWait(300);
    bridge_.reset();
    sim_.reset();
  }

  void aShareLinkOpensMovingVideo() {
    AppDelegate app;
    const std::string scheme = Settings::shared().string("messagingScheme");
    // The 77 in the link comes back below as the cell's deviceId and the closing 1 as its channel,
    // while TLCAM, admin and pw match kConfig.
    QVERIFY(app.openURL(scheme + "://shareinfo/77/TLCAM/Porch/admin/pw/1"));
    QVERIFY(app.isTempLivePresented());
    TempLiveViewController* live = app.templive();
    QVERIFY(live && live->grid());
    QCOMPARE(live->grid()->channelViewNumber(), 1u);
    ChannelViewController* cell = live->grid()->channelViewControllerAtIndex(0);
    QVERIFY(cell);
    QTRY_VERIFY_WITH_TIMEOUT(cell->framesDrawn() > 0, kWaitMs);
    QCOMPARE(cell->channel(), 1);
    QCOMPARE(cell->deviceId(), 77);
    // One drawn frame could be a still picture; ten more on top of it show that the video moves.
    const int first = cell->framesDrawn();
    QTRY_VERIFY_WITH_TIMEOUT(cell->framesDrawn() >= first + 10, kWaitMs);

    live->back();
    QVERIFY(!app.isTempLivePresented());
    // The cell is still read after back(), so it must outlive the dismissal. Stopping is
    // asynchronous: the frame count is taken only once the cell is idle, since a frame may be
    // drawn until then.
    QTRY_VERIFY_WITH_TIMEOUT(cell->isControlIdle() && !cell->isBusy(), kWaitMs);
    const int stopped = cell->framesDrawn();
    QTRY_VERIFY_WITH_TIMEOUT(cell->isControlIdle(), kWaitMs);
    QCOMPARE(cell->framesDrawn(), stopped);
  }
};

QTEST_MAIN(TempLiveE2E)
#include "test_templive_e2e.moc"
