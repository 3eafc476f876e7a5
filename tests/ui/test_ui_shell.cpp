/*
 * Checks the main window's title and label, then that main-queue work, immediate and delayed, runs
 * while a MainQueueBridge exists and Qt's event loop turns.
 */
#include <QLabel>
#include <QtTest>

#include "app/AppShell.h"
#include "platform/SerialQueue.h"
#include "ui/kit/MainQueueBridge.h"

using namespace samblor;

class UiShellTest : public QObject {
  Q_OBJECT
 private slots:
  void windowShowsTitle() {
    auto window = makeMainWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->windowTitle(), QString("SAMBLOR"));
    auto* title = window->findChild<QLabel*>("titleLabel");
    QVERIFY(title);
  }

  void mainQueueRunsInsideEventLoop() {
    MainQueueBridge bridge;
    int immediate = 0, timed = 0;
    // The join blocks this thread until the work is queued, so it can run only later, inside the
    // QTRY loops.
    std::thread([&] { mainQueue().async([&] { ++immediate; }); }).join();
    mainQueue().after(std::chrono::milliseconds(50), [&] { ++timed; });
    QTRY_COMPARE(immediate, 1);
    QTRY_COMPARE(timed, 1);
  }
};

QTEST_MAIN(UiShellTest)
#include "test_ui_shell.moc"
