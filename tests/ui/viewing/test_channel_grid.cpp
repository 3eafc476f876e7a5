// The live grid and its cells without a device: visible cells and the cells it stops when it
// hides them, the choice of a free cell, selection, taps and swipes passed on, dragging a small
// cell onto the big one, and the starts a cell refuses.
#include <QLabel>
#include <QtTest>

#include "platform/SerialQueue.h"
#include "ui/kit/Localization.h"
#include "ui/viewing/ChannelMgmtController.h"
#include "ui/viewing/ChannelViewController.h"

using namespace samblor;

namespace {

// A device nothing listens for; the tests stop every start before it connects.
std::shared_ptr<Device> quietDevice(int id) {
  auto d = std::make_shared<Device>();
  d->setDeviceId(id);
  d->setName("Quiet");
  d->setDeviceConType(1);
  d->setAddress("127.0.0.1");
  d->setMediaPort(1);
  return d;
}

struct Taps : ChannelGridTouchDelegate {
  QStringList seen;
  void touchesBegan(ChannelViewController*) override { seen << "began"; }
  void touchesEnded(ChannelViewController*) override { seen << "ended"; }
};

struct Stops : ChannelViewControllerDelegate {
  std::vector<bool> stops;
  void channelViewControllerDidStop(ChannelViewController*, bool stopped) override { stops.push_back(stopped); }
};

}  // namespace

class ChannelGridTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ChannelMgmtController> makeGrid() {
    auto grid = std::make_unique<ChannelMgmtController>(nullptr, nullptr, 4);
    grid->resize(320, 416);
    grid->loadViewIfNeeded();
    grid->setChannelViewNumber(4);
    return grid;
  }

 private slots:
  void initTestCase() { mainQueue().bindToCurrentThread(); }
  void cleanup() { mainQueue().drain(); }

  void hidingCellsStopsThemAndReportsEach() {
    auto grid = makeGrid();
    QCOMPARE(grid->numberOfCells(), 4);
    QCOMPARE(grid->channelViewNumber(), 4u);
    ChannelViewController* busy = grid->channelViewControllerAtIndex(2);
    busy->startLive(quietDevice(7), 3);
    std::vector<std::pair<int, int>> closed;
    grid->setAutoCloseHandler([&](int id, int ch) { closed.emplace_back(id, ch); });
    grid->touchesBegan(grid->channelViewControllerAtIndex(3), QPoint(220, 300));
    QCOMPARE(grid->selectedChannelViewController(), grid->channelViewControllerAtIndex(3));

    grid->setChannelViewNumber(1);
    // Idle cells are reported too, with -1 values.
    const std::vector<std::pair<int, int>> expected = {{-1, -1}, {7, 3}, {-1, -1}};
    QCOMPARE(closed, expected);
    QCOMPARE(busy->state(), 0);
    for (int i = 1; i < 4; ++i) QVERIFY(grid->channelViewControllerAtIndex(i)->isHidden());
    QCOMPARE(grid->selectedChannelViewController(), grid->channelViewControllerAtIndex(0));
    QVERIFY(grid->channelViewControllerAtIndex(0)->channelView()->selected());
    QVERIFY(!grid->channelViewControllerAtIndex(3)->channelView()->selected());
    // One visible cell covers the grid less 3 points.
    QCOMPARE(grid->channelViewControllerAtIndex(0)->geometry(), QRect(0, 0, 320, 413));

    grid->setChannelViewNumber(99);
    QCOMPARE(grid->channelViewNumber(), 4u);
    QVERIFY(!grid->channelViewControllerAtIndex(-1));
    QVERIFY(!grid->channelViewControllerAtIndex(4));
  }

  void findAvailableCell() {
    auto grid = makeGrid();
    QCOMPARE(grid->findAvailableChannelViewController(), grid->channelViewControllerAtIndex(0));
    grid->channelViewControllerAtIndex(0)->startLive(quietDevice(1), 0);
    QCOMPARE(grid->findAvailableChannelViewController(), grid->channelViewControllerAtIndex(1));
    for (int i = 1; i < 4; ++i) grid->channelViewControllerAtIndex(i)->startLive(quietDevice(1 + i), 0);
    grid->touchesBegan(grid->channelViewControllerAtIndex(2), QPoint(150, 300));
    grid->touchesEnded(grid->channelViewControllerAtIndex(2), QPoint(150, 300));
    QCOMPARE(grid->findAvailableChannelViewController(), grid->channelViewControllerAtIndex(2));
    grid->stopAllLive();
    for (int i = 0; i < 4; ++i) QCOMPARE(grid->channelViewControllerAtIndex(i)->state(), 0);
  }

  void tapsSwipesAndDrags() {
    auto grid = makeGrid();
    Taps taps;
    grid->setTouchDelegate(&taps);
    ChannelViewController* big = grid->channelViewControllerAtIndex(0);
    ChannelViewController* small = grid->channelViewControllerAtIndex(1);

    // A tap reaches the screen as began and ended, and selects the cell.
    grid->touchesBegan(small, QPoint(50, 300));
    grid->touchesEnded(small, QPoint(50, 300));
    QCOMPARE(taps.seen, QStringList({"began", "ended"}));
    QCOMPARE(grid->selectedChannelViewController(), small);

    // A swipe on the big cell reaches it only as began; the big cell stays big.
    taps.seen.clear();
    grid->touchesBegan(big, QPoint(100, 100));
    grid->touchesMoved(big, QPoint(200, 100));
    grid->touchesEnded(big, QPoint(200, 100));
    QCOMPARE(taps.seen, QStringList({"began"}));
    QCOMPARE(grid->channelViewControllerAtIndex(0), big);

    // Dragging a small cell onto the big one makes it the big cell.
    taps.seen.clear();
    grid->touchesBegan(small, QPoint(50, 300));
    grid->touchesMoved(small, QPoint(160, 120));
    // Drawing is off in every visible cell while cells are swapped.
    for (int i = 0; i < 4; ++i) QVERIFY(grid->channelViewControllerAtIndex(i)->stopRenderingFrame());
    grid->touchesEnded(small, QPoint(160, 120));
    QCOMPARE(grid->channelViewControllerAtIndex(0), small);
    QCOMPARE(grid->channelViewControllerAtIndex(1), big);
    QVERIFY(!small->hasSmallView());
    QVERIFY(big->hasSmallView());
    QCOMPARE(small->geometry(), QRect(0, 0, 320, 260));
    // The default screen is 568 points tall: cell 1 takes two thirds of the width below.
    QCOMPARE(big->geometry(), QRect(0, 260, 213, 156));
    QCOMPARE(taps.seen, QStringList({"began"}));
    for (int i = 0; i < 4; ++i) QVERIFY(!grid->channelViewControllerAtIndex(i)->stopRenderingFrame());

    // A real click on a cell's picture selects that cell.
    ChannelViewController* third = grid->channelViewControllerAtIndex(3);
    QTest::mouseClick(third, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(grid->selectedChannelViewController(), third);
    grid->setTouchDelegate(nullptr);
  }

  // An idle cell cannot record: it stays idle, shows no "[REC]", and the grid still offers it.
  void idleCellCannotRecordAndStaysFree() {
    auto grid = makeGrid();
    ChannelViewController* first = grid->channelViewControllerAtIndex(0);
    QCOMPARE(grid->selectedChannelViewController(), first);
    first->startRecord();
    QCOMPARE(first->state(), 0);
    QVERIFY(!first->isBusy());
    QVERIFY(first->recordMark()->isHidden());
    QCOMPARE(grid->findAvailableChannelViewController(), first);
    first->stopRecord();
    QCOMPARE(first->state(), 0);
    QCOMPARE(grid->findAvailableChannelViewController(), first);
    QVERIFY(!first->isRecordPending());
  }

  void cellRefusesBadStartsAndReportsStops() {
    ChannelViewController cell;
    Stops stops;
    cell.setDelegate(&stops);
    const struct {
      std::shared_ptr<Device> device;
      int channel;
      int state;
    } cases[] = {{nullptr, 0, 0}, {quietDevice(3), -1, 0}, {quietDevice(3), 33, 0}, {quietDevice(3), 32, 1}};
    for (const auto& c : cases) {
      cell.startLive(c.device, c.channel);
      QCOMPARE(cell.state(), c.state);
    }
    QCOMPARE(cell.channel(), 32);
    QCOMPARE(cell.titleLabel()->text(), L("MSG_Con"));
    QVERIFY(cell.isSpinnerRunning());
    // No pan-tilt-zoom while connecting.
    cell.ptzControl(9, 3);
    QCOMPARE(cell.titleLabel()->text(), L("MSG_Con"));

    // Another device on a busy cell: the old video stops first and the cell connects again.
    cell.startLive(quietDevice(4), 0);
    QCOMPARE(stops.stops, std::vector<bool>({true}));
    QCOMPARE(cell.deviceId(), 4);
    QCOMPARE(cell.titleLabel()->text(), L("MSG_Con"));
    QVERIFY(cell.isSpinnerRunning());

    cell.stopLive();
    QCOMPARE(stops.stops, std::vector<bool>({true, true}));
    QVERIFY(!cell.isSpinnerRunning());
    QVERIFY(cell.recordMark()->isHidden());
    // Commands that need a running cell do nothing when idle.
    cell.snapshot();
    cell.ptzControl(9);
    QCOMPARE(cell.titleLabel()->text(), QString());
    QTRY_VERIFY(cell.isControlIdle());
    cell.setDelegate(nullptr);
  }
};

QTEST_MAIN(ChannelGridTest)
#include "test_channel_grid.moc"
