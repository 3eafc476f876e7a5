// Alerts, action sheets, the progress overlay, the utility alert and the pasteboard.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <thread>

#include "base/utilities/TQUtility.h"
#include "platform/SerialQueue.h"
#include "ui/kit/Localization.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UIActionSheet.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UIPasteboard.h"

using namespace samblor;

// Drives the alerts, action sheets, progress overlay and pasteboard as live widgets, with
// simulated clicks and key presses, and checks what the user would see and what the callbacks
// receive. Open alerts and sheets are tracked in lists shared by the tests, so the counts in one
// test hold because cleanup() empties those lists after the test before it. Closed alerts are
// destroyed through posted deferred deletes, which is why a test that checks for destruction sends
// those events itself.
class KitAlertsTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test runs this after each test function, failed ones included. The deferred deletes are
  // sent by hand because these tests mostly run outside an event loop, where such events would
  // stay pending.
  void cleanup() {
    for (auto* a : UIAlertView::openAlerts()) a->dismiss();
    for (auto* s : UIActionSheet::openSheets()) s->dismiss();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void alertIsNonBlockingAndReportsTheButton() {
    int pressed = -1, calls = 0;
    // QPointer turns null when the alert is destroyed, so the last check can ask about it without
    // touching freed memory.
    QPointer<UIAlertView> alert = UIAlertView::present("WARM_TITLE", "NO_Net_Warning", {"CANCEL", "OK_BUTTON"},
                                                       [&](int index, UIAlertView&) {
                                                         pressed = index;
                                                         ++calls;
                                                       });
    // present() returned with the alert open.
    QVERIFY(alert->isVisible());
    QVERIFY(!alert->isModal());
    QCOMPARE(UIAlertView::openAlerts(), QList<UIAlertView*>{alert.data()});
    QCOMPARE(alert->title(), L("WARM_TITLE"));
    QCOMPARE(alert->message(), L("NO_Net_Warning"));
    QCOMPARE(alert->buttonTitleAtIndex(0), L("CANCEL"));
    QCOMPARE(alert->buttonTitleAtIndex(1), L("OK_BUTTON"));
    QTest::mouseClick(alert->buttonAtIndex(1), Qt::LeftButton);
    QCOMPARE(pressed, 1);
    QVERIFY(UIAlertView::openAlerts().isEmpty());
    // Deletion is deferred, so the alert object still exists here though it has left the open
    // list; calls staying at 1 shows that this press no longer reaches the callback.
    alert->pressButton(0);  // closed alerts ignore further presses
    QCOMPARE(calls, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alert.isNull());
  }

  void alertTextsThatAreNotKeysShowAsTheyAre() {
    auto* alert = UIAlertView::present("", "Could not connect to the server.", {"OK_BUTTON"});
    QCOMPARE(alert->message(), QString("Could not connect to the server."));
    QVERIFY(!alert->findChild<QLabel*>("alertTitle")->isVisibleTo(alert));
    // Escape counts as the first button.
    int pressed = -1;
    auto* other = new UIAlertView("t", "", {"CANCEL", "OK_BUTTON"}, [&](int i, UIAlertView&) { pressed = i; });
    other->show();
    QTest::keyClick(other, Qt::Key_Escape);
    QCOMPARE(pressed, 0);
  }

  void textInputAndCompletionThatShowsAnotherAlert() {
    QString typed;
    auto* prompt = new UIAlertView("INPUT_EMAIL", "", {"CANCEL", "OK_BUTTON"}, [&](int i, UIAlertView& a) {
      typed = a.textField()->text();
      // Opening an alert from inside the callback of one that is closing must leave just the new
      // one on the open list, checked below by its size of 1.
      if (i == 1) UIAlertView::present("", "MAIL_EMPTY", {"OK_BUTTON"});
    });
    QVERIFY(!prompt->textField());
    // The text field exists from this call on; before it textField() is null, so the style has to
    // be set before typing.
    prompt->setAlertViewStyle(UIAlertView::Style::PlainTextInput);
    prompt->setTag(102);
    prompt->show();
    QTest::keyClicks(prompt->textField(), "me@samblor.test");
    prompt->pressButton(1);
    QCOMPARE(typed, QString("me@samblor.test"));
    QCOMPARE(UIAlertView::openAlerts().size(), 1);
    QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), QString("MAIL_EMPTY"));
  }

  void utilityAlertFromAnyThread() {
    MainQueueBridge bridge;
    UIAlertView::installAsUtilityPresenter();
    TQUtility::showAlert("", "DATEERROR");
    QCOMPARE(UIAlertView::openAlerts().size(), 1);
    QCOMPARE(UIAlertView::lastOpenAlert()->message(), L("DATEERROR"));
    QCOMPARE(UIAlertView::lastOpenAlert()->buttonKeys(), QStringList{"OK_BUTTON"});
    // join() ends the other thread before the check, but its alert may appear only once this
    // thread handles events; QTRY_COMPARE keeps doing that until the count is 2 or its time runs
    // out. The call on this thread above has to show its alert at once.
    std::thread([] { TQUtility::showAlert("UID_NULL", ""); }).join();
    QTRY_COMPARE(UIAlertView::openAlerts().size(), 2);
    QCOMPARE(UIAlertView::lastOpenAlert()->titleKey(), QString("UID_NULL"));
    TQUtility::setAlertPresenter({});
  }

  void actionSheetIndexesAndCover() {
    QWidget view;
    view.resize(320, 568);
    view.show();
    int pressed = -2;
    auto* sheet = new UIActionSheet("Date_Time", "CANCEL", "Delete", {"WeC_FRI", "WeC_CIR"},
                                    [&](int i, UIActionSheet&) { pressed = i; });
    // Buttons are numbered destructive first, then the others in order, then cancel: here Delete
    // is 0, the two others 1 and 2, cancel 3. Without a destructive button its index is -1, and
    // with no others either, cancel is 0.
    QCOMPARE(sheet->destructiveButtonIndex(), 0);
    QCOMPARE(sheet->cancelButtonIndex(), 3);
    QCOMPARE(sheet->buttonKeyAtIndex(1), QString("WeC_FRI"));
    auto* content = new QLabel("picker");
    sheet->setContentView(content);
    sheet->showInView(&view);
    QCOMPARE(UIActionSheet::openSheets().size(), 1);
    QCOMPARE(sheet->geometry(), view.rect());
    QCOMPARE(sheet->title(), L("Date_Time"));
    QVERIFY(content->isVisibleTo(sheet));
    view.resize(568, 320);
    QCOMPARE(sheet->geometry(), view.rect());
    sheet->pressButton(2);
    QCOMPARE(pressed, 2);
    QVERIFY(UIActionSheet::openSheets().isEmpty());

    auto* plain = new UIActionSheet("", "CANCEL", "", {}, [&](int i, UIActionSheet&) { pressed = i; });
    QCOMPARE(plain->numberOfButtons(), 1);
    QCOMPARE(plain->cancelButtonIndex(), 0);
    QCOMPARE(plain->destructiveButtonIndex(), -1);
    plain->showInView(nullptr);  // nothing without a view
    QVERIFY(UIActionSheet::openSheets().isEmpty());
    // Never shown and without a parent, this sheet is not on the list that cleanup() walks, so the
    // test deletes it.
    delete plain;
  }

  void progressOverlayCoversAndSwallowsTouches() {
    QWidget view;
    view.resize(320, 480);
    auto* button = new QPushButton("tap", &view);
    button->setGeometry(100, 200, 120, 40);
    int taps = 0;
    connect(button, &QPushButton::clicked, [&] { ++taps; });
    view.show();
    QVERIFY(!ProgressOverlay::HUDForView(&view));
    ProgressOverlay* hud = ProgressOverlay::showHUDAddedTo(&view, L("LOGING"));
    QCOMPARE(ProgressOverlay::HUDForView(&view), hud);
    QCOMPARE(hud->text(), L("LOGING"));
    QCOMPARE(hud->geometry(), view.rect());
    // One per view: showing again reuses it.
    QCOMPARE(ProgressOverlay::showHUDAddedTo(&view, "again"), hud);
    QCOMPARE(hud->text(), QString("again"));
    // childAt() finds the topmost widget at the point, as a real click would; (160, 220) lies
    // inside the button's rectangle, so taps staying 0 proves that something covers it.
    QTest::mouseClick(view.childAt(QPoint(160, 220)), Qt::LeftButton);
    QCOMPARE(taps, 0);
    view.resize(568, 320);
    QCOMPARE(hud->geometry(), view.rect());
    QVERIFY(ProgressOverlay::hideHUDForView(&view));
    QVERIFY(!ProgressOverlay::HUDForView(&view));
    QVERIFY(!ProgressOverlay::hideHUDForView(&view));
    QVERIFY(!ProgressOverlay::showHUDAddedTo(nullptr, "x"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view.resize(320, 480);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(taps, 1);
  }

  void pasteboardRoundTrip() {
    UIPasteboard::generalPasteboard().setString("wifi-pass:1");
    QCOMPARE(UIPasteboard::generalPasteboard().string(), QString("wifi-pass:1"));
  }
};

QTEST_MAIN(KitAlertsTest)
#include "test_kit_alerts.moc"
