// The More menu (rows, headers, what each row opens, the unread badge) and the help pages.
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "base/datamodel/PushList.h"
#include "ui/kit/Localization.h"
#include "ui/manage/HelpPages.h"
#include "ui/manage/HelpViewController.h"
#include "ui/manage/MoreMenu.h"
#include "ui/manage/MoreViewController.h"

using namespace samblor;

namespace {

// Logs the name of each operation in call order. The tests compare the whole vector, so an extra,
// missing or repeated call fails just as a wrong one does.
class RecordingDelegate : public MoreDelegate {
 public:
  std::vector<std::string> calls;
  void pushToDeviceListView() override { calls.push_back("pushToDeviceListView"); }
  void pushtoMessagesView() override { calls.push_back("pushtoMessagesView"); }
  void pushToFileView() override { calls.push_back("pushToFileView"); }
  void pushToRemoteReord() override { calls.push_back("pushToRemoteReord"); }
  void pushToWifiSetView() override { calls.push_back("pushToWifiSetView"); }
  void addHelpView() override { calls.push_back("addHelpView"); }
  void logoutFromServer() override { calls.push_back("logoutFromServer"); }
};

// Builds one list entry. The badge counts an entry as unread while clicked is false.
std::shared_ptr<PushMessage> message(const std::string& id, bool clicked) {
  auto m = std::make_shared<PushMessage>();
  m->pushid = id;
  m->clicked = clicked;
  return m;
}

// The table row of a menu row: section 0's header comes first, section 1's after its 7 rows.
int tableRow(int section, int row) { return section == 0 ? 1 + row : 1 + 7 + 1 + row; }

}  // namespace

class MoreMenuTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs once before the first test. The version row shows the application version, so it has to
  // be set before a menu is built; sectionsHeadersAndTheVersionRow expects this same text.
  void initTestCase() { QCoreApplication::setApplicationVersion("3.2.1"); }

  void rowsSendTheirOperations_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("titleKey");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("operation");
    // The position in this table is the menu row, so the order matters: HELP_TITLE at index 5 must
    // be row 5. The third column must match, letter for letter, the names RecordingDelegate
    // pushes, including their uneven spelling and capitals.
    const char* expected[7][3] = {{"MY_DEVICE", "device_list.png", "pushToDeviceListView"},
                                  {"MESSAGES", "message.png", "pushtoMessagesView"},
                                  {"FILES", "file.png", "pushToFileView"},
                                  {"REMOTE_RECORD", "icon_ReplayTheater.png", "pushToRemoteReord"},
                                  {"CONFIG_WIFI", "icon_sitting.png", "pushToWifiSetView"},
                                  {"HELP_TITLE", "help.png", "addHelpView"},
                                  {"LOGOUT_BUTTON", "logout.png", "logoutFromServer"}};
    for (int i = 0; i < 7; ++i)
      QTest::newRow(expected[i][0]) << i << expected[i][0] << expected[i][1] << expected[i][2];
  }
  // Runs once for each data row, with a new menu and delegate each time, so calls starts empty.
  void rowsSendTheirOperations() {
    QFETCH(int, row);
    QFETCH(QString, titleKey);
    QFETCH(QString, icon);
    QFETCH(QString, operation);
    PushList pushes(QDir::tempPath().toStdString());
    MoreViewController menu;
    menu.setPushList(&pushes);
    menu.setLanguageNumberSource([] { return std::string("1"); });
    RecordingDelegate delegate;
    menu.setDelegate(&delegate);
    // The click below goes to a point in the viewport, so the window must be tall enough for the
    // last row to lie inside it.
    menu.resize(320, 700);
    menu.show();
    menu.loadViewIfNeeded();
    QCOMPARE(menu.list().value(row), L(titleKey));
    QWidget* cell = menu.cellForRowAtIndexPath(0, row);
    QVERIFY(cell);
    QCOMPARE(cell->findChild<QLabel*>("textLabel")->text(), L(titleKey));
    QCOMPARE(cell->findChild<QLabel*>("imageView")->property("imageName").toString(), icon);
    // A click on the table row, as the user makes it.
    QTableWidget* table = menu.table();
    // tableRow skips the header, so menu row 6 is table row 7. visualRect answers in viewport
    // coordinates, which is why the click is sent to the viewport and not to the table itself.
    const QRect rect = table->visualRect(table->model()->index(tableRow(0, row), 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    // Equality with a one-element vector proves that the click sent this operation once and no
    // other.
    QCOMPARE(delegate.calls, std::vector<std::string>{operation.toStdString()});
  }

  void sectionsHeadersAndTheVersionRow() {
    QCOMPARE(MoreMenu::kNumberOfSections, 2);
    QCOMPARE(MoreMenu::numberOfRowsInSection(0), 7);
    QCOMPARE(MoreMenu::numberOfRowsInSection(1), 1);
    QCOMPARE(MoreMenu::titleForHeaderInSection(0), L("SAMBLOR") + "|" + L("MORE"));
    QCOMPARE(MoreMenu::titleForHeaderInSection(1), L("version"));
    QCOMPARE(MoreMenu::kHeaderHeight, 30);

    MoreViewController menu;
    PushList pushes(QDir::tempPath().toStdString());
    menu.setPushList(&pushes);
    RecordingDelegate delegate;
    menu.setDelegate(&delegate);
    menu.loadViewIfNeeded();
    QTableWidget* table = menu.table();
    // Headers are table rows too: 1 header + 7 rows + 1 header + 1 version row = 10. That puts the
    // headers at table rows 0 and 8.
    QCOMPARE(table->rowCount(), 10);
    QCOMPARE(table->item(0, 0)->text(), MoreMenu::titleForHeaderInSection(0));
    QCOMPARE(table->rowHeight(0), 30);
    QCOMPARE(table->item(8, 0)->text(), MoreMenu::titleForHeaderInSection(1));
    QLabel* version = menu.cellForRowAtIndexPath(1, 0)->findChild<QLabel*>("textLabel");
    QCOMPARE(version->text(), QString("3.2.1"));
    QVERIFY(version->font().bold());
    QCOMPARE(version->font().pointSize(), 14);
    // Every menu row shows its drawn icon; the version row has none.
    for (int row = 0; row < 7; ++row) {
      QLabel* icon = menu.cellForRowAtIndexPath(0, row)->findChild<QLabel*>("imageView");
      QVERIFY(icon);
      QCOMPARE(icon->property("imageName").toString(), QString(MoreMenu::rows()[static_cast<size_t>(row)].icon));
      QVERIFY2(!icon->pixmap().isNull(), MoreMenu::rows()[static_cast<size_t>(row)].icon);
      // The size is compared in device-independent units, because on a screen with a pixel ratio
      // of 2 the pixmap may hold twice as many pixels each way and still be drawn at kIconSize.
      QCOMPARE(icon->pixmap().deviceIndependentSize().toSize(), QSize(MoreViewController::kIconSize, MoreViewController::kIconSize));
    }
    QVERIFY(!menu.cellForRowAtIndexPath(1, 0)->findChild<QLabel*>("imageView"));

    // Tapping the version row, a header or a row without a delegate does nothing.
    menu.tableViewDidSelectRowAtIndexPath(1, 0);
    // Emits the signal directly for table rows 0 and 8, the two headers, so the handler has to
    // tell headers from menu rows by itself.
    emit table->cellClicked(0, 0);
    emit table->cellClicked(8, 0);
    QVERIFY(delegate.calls.empty());
    // selectRow reports whether it sent an operation. It returns false for a null delegate and for
    // rows just outside 0 to 6, here 7 and -1.
    QVERIFY(!MoreMenu::selectRow(nullptr, 0, 0));
    QVERIFY(!MoreMenu::selectRow(&delegate, 0, 7));
    QVERIFY(!MoreMenu::selectRow(&delegate, 0, -1));
    QVERIFY(delegate.calls.empty());
  }

  void unreadBadgeFollowsTheMessageList() {
    // Declared before the list, so the folder outlives it; QTemporaryDir removes the folder when
    // the test ends.
    QTemporaryDir dir;
    PushList pushes(dir.path().toStdString());
    pushes.addPushMessage(message("201401010101", false));
    pushes.addPushMessage(message("201401010102", true));
    pushes.addPushMessage(message("201401010103", false));
    pushes.addPushMessage(message("201401010104", false));
    MoreViewController menu;
    menu.setPushList(&pushes);
    menu.setLanguageNumberSource([] { return std::string("1"); });
    menu.loadViewIfNeeded();
    QLabel* badge = menu.unreadBadge();
    QVERIFY(badge);
    // Of the four messages one is clicked, which leaves 3 unread. The text is a bullet, a space
    // and the count.
    QCOMPARE(badge->text(), QString::fromUtf8("\u2022 3"));
    // The x position depends on the language number: "1" puts the badge at 140, and "2" further
    // down puts it at 175. The rest of the rectangle stays the same.
    QCOMPARE(badge->geometry(), QRect(140, 5, 50, 30));
    QCOMPARE(badge->palette().color(QPalette::WindowText), QColor(Qt::red));

    // Reading one and reopening the menu.
    pushes.pushAtIndex(0)->setClicked(true);
    // The count is taken again on reload, so 3 becomes 2. The badge is then fetched anew instead
    // of through the old pointer, so the check holds even if the reload rebuilt the cell.
    menu.reloadData();
    QCOMPARE(menu.unreadBadge()->text(), QString::fromUtf8("\u2022 2"));
    // A reload must not stack a second label on top of the first.
    QCOMPARE(menu.cellForRowAtIndexPath(0, 1)->findChildren<QLabel*>("unreadBadge").size(), 1);

    for (int i = 0; i < pushes.count(); ++i) pushes.pushAtIndex(i)->setClicked(true);
    menu.setLanguageNumberSource([] { return std::string("2"); });
    menu.reloadData();
    // With nothing unread the label still exists, but its text is empty.
    QCOMPARE(menu.unreadBadge()->text(), QString());
    QCOMPARE(menu.unreadBadge()->geometry(), QRect(175, 5, 50, 30));
    // Only the MESSAGES row has a badge.
    QVERIFY(!menu.cellForRowAtIndexPath(0, 0)->findChild<QLabel*>("unreadBadge"));
  }

  // Zero gives an empty text, not a bullet with 0, and a large count is written in full: 120 stays
  // 120.
  void badgeRules_data() {
    QTest::addColumn<int>("unread");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << QString();
    QTest::newRow("one") << 1 << QString::fromUtf8("\u2022 1");
    QTest::newRow("many") << 120 << QString::fromUtf8("\u2022 120");
  }
  void badgeRules() {
    QFETCH(int, unread);
    QFETCH(QString, text);
    QCOMPARE(MoreMenu::unreadBadgeText(unread), text);
  }

  void helpPagesSitSideBySide() {
    QWidget holder;
    holder.resize(320, 400);
    HelpViewController help(&holder);
    help.resize(320, 400);
    holder.show();
    help.loadViewIfNeeded();
    help.viewDidAppear(false);
    QCOMPARE(help.scrollView()->geometry(), QRect(0, 0, 320, 400));
    // Three pages, each as wide as the view, make 3 * 320 = 960; page n starts at (n - 1) * 320.
    QCOMPARE(help.scrollView()->widget()->size(), QSize(960, 400));
    QCOMPARE(help.help1View()->geometry(), QRect(0, 0, 320, 400));
    QCOMPARE(help.help2View()->geometry(), QRect(320, 0, 320, 400));
    QCOMPARE(help.help3View()->geometry(), QRect(640, 0, 320, 400));
    QCOMPARE(help.scrollView()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // A rotation lays the pages out again, once each.
    help.resize(400, 320);
    help.layoutSubviewsForOrientationChange();
    // The page width is now 400, so the third page starts at 2 * 400 = 800.
    QCOMPARE(help.help3View()->geometry(), QRect(800, 0, 400, 320));
    QCOMPARE(help.scrollView()->widget()->findChildren<QLabel*>().size(), 3);

    QTest::mouseClick(help.closeButton(), Qt::LeftButton);
    // Closing takes the help screen off its parent and hides it without deleting it, so the same
    // object can be put back below.
    QVERIFY(help.parentWidget() == nullptr);
    QVERIFY(!help.isVisible());
    // The holder keeps it and shows it again.
    help.setParent(&holder);
    // setParent leaves a widget hidden, so it has to be shown explicitly.
    help.show();
    QVERIFY(help.isVisible());
    // Both widgets live on the stack; once detached, help is no longer a child that the holder
    // would delete.
    help.setParent(nullptr);
  }

  // Pages are 320 wide here. A stop is rounded down to a page start, not to the nearest one: 319
  // goes back to 0 and 600 to 320. A stop of -30 gives 0, not -320.
  void swipesSettleOnThePageAtOrLeftOfTheStop_data() {
    QTest::addColumn<double>("stopX");
    QTest::addColumn<double>("settledX");
    QTest::newRow("start") << 0.0 << 0.0;
    QTest::newRow("just short of page 2") << 319.0 << 0.0;
    QTest::newRow("exactly page 2") << 320.0 << 320.0;
    QTest::newRow("far into page 2") << 600.0 << 320.0;
    QTest::newRow("last page") << 640.0 << 640.0;
    QTest::newRow("bounce before the start") << -30.0 << 0.0;
  }
  void swipesSettleOnThePageAtOrLeftOfTheStop() {
    QFETCH(double, stopX);
    QFETCH(double, settledX);
    // Only x is snapped; the y of 7 must come back unchanged.
    QCOMPARE(HelpPages::snappedOffset(QPointF(stopX, 7), 320), QPointF(settledX, 7));
  }

  void helpScreenSnapsItsScrollView() {
    HelpViewController help;
    help.resize(320, 400);
    help.show();
    help.loadViewIfNeeded();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    // The furthest offset is 960 - 320 = 640, so 500 is reachable and lies between two pages.
    // Without animation it can be read back at once.
    help.setContentOffset(QPointF(500, 0), false);
    QCOMPARE(help.contentOffset().x(), 500.0);
    help.scrollViewDidEndDecelerating();
    // Polls instead of comparing once, so the move from 500 to 320 may take some time.
    QTRY_COMPARE(help.contentOffset().x(), 320.0);
    // A page width of 0 has no pages to settle on, so the point is returned as it came.
    QCOMPARE(HelpPages::snappedOffset(QPointF(50, 0), 0), QPointF(50, 0));
  }
};

// The .moc include below must stay: the Q_OBJECT class is declared in a .cpp file, so its
// generated code is compiled in from there.
QTEST_MAIN(MoreMenuTest)
#include "test_manage_more.moc"
