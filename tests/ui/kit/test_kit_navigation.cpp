// Navigation controller and bar: push/pop with and without animation, appearance calls, bar
// items and the back button, hiding the bar, screens destroyed while stacked.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "ui/kit/UINavigationController.h"

using namespace samblor;

namespace {
// Checks a navigation controller and its bar through Screen, a view controller that counts its
// loads and writes each appearance call as a line of text. Several screens can share one log, so a
// single list shows the order of calls across them; the tests clear it after setup to compare just
// the next step. Screens are declared before the controller and mostly live on the stack, so the
// controller usually dies first and has to hand them back rather than delete them as Qt children.
class Screen : public UIViewController {
 public:
  explicit Screen(QString name) { setTitle(name); }
  QStringList* log = nullptr;
  int loads = 0;
  void viewDidLoad() override { ++loads; }
  void viewWillAppear(bool a) override { note("willAppear", a); }
  void viewDidAppear(bool a) override { note("didAppear", a); }
  void viewWillDisappear(bool a) override { note("willDisappear", a); }
  void viewDidDisappear(bool a) override { note("didDisappear", a); }

 private:
  void note(const char* what, bool animated) {
    // Gives lines such as "second willAppear animated"; without animation the suffix is empty and
    // nothing follows the call's name.
    if (log) *log << QString("%1 %2%3").arg(title(), what, animated ? " animated" : "");
  }
};
}  // namespace

class KitNavigationTest : public QObject {
  Q_OBJECT
 private slots:
  void appearanceOnlyWhileVisible() {
    QStringList log;
    Screen root("root");
    root.log = &log;
    UINavigationController nav(&root);
    // The root is loaded as soon as the controller is built, but gets no appearance calls until
    // the window is shown.
    QCOMPARE(root.loads, 1);
    QVERIFY(log.isEmpty());
    nav.resize(320, 568);
    nav.show();
    QCOMPARE(log, (QStringList{"root willAppear", "root didAppear"}));
    QCOMPARE(root.navigationController(), &nav);
    // The position is relative to the parent, so the origin is (0, 0) while the bar's height comes
    // off the screen's own.
    QCOMPARE(root.geometry(), QRect(0, 0, 320, 568 - UINavigationBar::kHeight));
    log.clear();
    nav.hide();
    QCOMPARE(log, (QStringList{"root willDisappear", "root didDisappear"}));
  }

  void pushAndPopWithoutAnimation() {
    QStringList log;
    Screen root("root"), second("second"), third("third");
    for (auto* s : {&root, &second, &third}) s->log = &log;
    UINavigationController nav(&root);
    nav.resize(320, 568);
    nav.show();
    log.clear();

    nav.pushViewController(&second, false);
    // Both will calls come before either did call, with the leaving screen first in each pair.
    QCOMPARE(log, (QStringList{"root willDisappear", "second willAppear", "root didDisappear", "second didAppear"}));
    QCOMPARE(nav.topViewController(), &second);
    QVERIFY(second.isVisible());
    QVERIFY(!root.isVisible());
    nav.pushViewController(&second, false);  // already there: ignored
    QCOMPARE(nav.viewControllers().size(), size_t(2));
    nav.pushViewController(&third, false);
    log.clear();

    nav.popToRootViewControllerAnimated(false);
    // Popping two levels at once: the middle screen was not visible, so it gets no calls, though
    // it is detached like the top one.
    QCOMPARE(log, (QStringList{"third willDisappear", "root willAppear", "third didDisappear", "root didAppear"}));
    QCOMPARE(nav.viewControllers(), std::vector<UIViewController*>{&root});
    QVERIFY(!second.navigationController());
    // The screens are locals; one still parented to the controller would be deleted by it and then
    // again at the end of the scope.
    QVERIFY(!third.parentWidget());
    QVERIFY(!nav.popViewControllerAnimated(false));  // the root stays
  }

  void animatedPushFinishesLater() {
    QStringList log;
    Screen root("root"), second("second");
    root.log = &log;
    second.log = &log;
    UINavigationController nav(&root);
    nav.resize(320, 568);
    nav.show();
    log.clear();
    nav.pushViewController(&second, true);
    QVERIFY(nav.isTransitioning());
    // The stack changes at once; the did calls and the final position wait for the animation.
    QCOMPARE(nav.topViewController(), &second);
    QCOMPARE(log, (QStringList{"root willDisappear animated", "second willAppear animated"}));
    QTRY_VERIFY(!nav.isTransitioning());
    QCOMPARE(log.mid(2), (QStringList{"root didDisappear animated", "second didAppear animated"}));
    QCOMPARE(second.pos(), QPoint(0, 0));

    // A pop during an animation first completes it.
    nav.popViewControllerAnimated(true);
    // The pop has to be complete by now: were the screen still on the stack, this push would be
    // ignored as a repeat. Position (0, 0) shows that no offset is left over from the interrupted
    // animation.
    nav.pushViewController(&second, false);
    QVERIFY(!nav.isTransitioning());
    QCOMPARE(nav.topViewController(), &second);
    QCOMPARE(second.pos(), QPoint(0, 0));
  }

  // A long title is drawn smaller to fit between the bar buttons, never cut; it grows back when
  // the bar widens. An image item shows the image and no title.
  void longTitlesFitAndImageItems() {
    Screen root("Root");
    UINavigationController nav(&root);
    nav.resize(320, 568);
    nav.show();
    UINavigationBar* bar = nav.navigationBar();
    QLabel* title = bar->titleLabel();
    // Taken while the short title fits, so it is the unshrunk size that the later checks compare
    // with.
    const int full = title->font().pixelSize();
    root.setTitle("A rather long screen title|Choose friends");
    QCOMPARE(title->text(), QString("A rather long screen title|Choose friends"));
    QVERIFY(title->font().pixelSize() < full);
    QVERIFY(title->font().pixelSize() >= 11);
    // 11 pixels is the smallest size; a title that reaches it may still be wider than its label,
    // so the width is checked for larger sizes only.
    if (title->font().pixelSize() > 11) QVERIFY(QFontMetrics(title->font()).horizontalAdvance(title->text()) <= title->width());
    nav.resize(1024, 568);
    QTRY_COMPARE(title->font().pixelSize(), full);
    root.setTitle("Root");
    QCOMPARE(title->font().pixelSize(), full);

    UIBarButtonItem back{"Back", {}, "imageBack"};
    // With an image the button shows no text, and the title moves to the tool tip; a later item
    // without an image has to clear the icon again.
    back.image = "btn_back.png";
    root.setLeftBarButtonItem(back);
    QVERIFY(bar->leftButton()->text().isEmpty());
    QVERIFY(!bar->leftButton()->icon().isNull());
    QCOMPARE(bar->leftButton()->toolTip(), QString("Back"));
    root.setLeftBarButtonItem(UIBarButtonItem{"Close", {}, {}});
    QCOMPARE(bar->leftButton()->text(), QString("Close"));
    QVERIFY(bar->leftButton()->icon().isNull());
  }

  void barItemsAndBackButton() {
    Screen root("Root"), second("Second");
    int rightTaps = 0;
    // Set before the controller exists, so the bar has to pick up items already present. The third
    // field becomes the button's object name, by which findChild() gets it below.
    root.setRightBarButtonItem(UIBarButtonItem{"Add", [&] { ++rightTaps; }, "addButton"});
    UINavigationController nav(&root);
    nav.resize(320, 568);
    nav.show();
    UINavigationBar* bar = nav.navigationBar();
    QCOMPARE(bar->titleLabel()->text(), QString("Root"));
    QVERIFY(!bar->backButton()->isVisible());
    auto* add = bar->findChild<QPushButton*>("addButton");
    QVERIFY(add && add->isVisible());
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(rightTaps, 1);

    nav.pushViewController(&second, false);
    QCOMPARE(bar->titleLabel()->text(), QString("Second"));
    QVERIFY(bar->backButton()->isVisible());
    QCOMPARE(bar->backButton()->text(), QString("Root"));
    QVERIFY(!bar->rightButton()->isVisible());
    second.setTitle("Renamed");
    QCOMPARE(bar->titleLabel()->text(), QString("Renamed"));
    second.setLeftBarButtonItem(UIBarButtonItem{"Close", {}, {}});
    QVERIFY(!bar->backButton()->isVisible());
    QVERIFY(bar->leftButton()->isVisible());
    second.setLeftBarButtonItem(std::nullopt);
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    QTRY_COMPARE(nav.topViewController(), static_cast<UIViewController*>(&root));
  }

  void hidingTheBarGivesTheScreenTheWholeArea() {
    Screen root("root");
    UINavigationController nav(&root);
    nav.resize(320, 568);
    nav.show();
    nav.setNavigationBarHidden(true);
    QVERIFY(nav.isNavigationBarHidden());
    QVERIFY(!nav.navigationBar()->isVisible());
    QCOMPARE(root.size(), QSize(320, 568));
    nav.setNavigationBarHidden(false);
    QCOMPARE(root.size(), QSize(320, 568 - UINavigationBar::kHeight));
    // Rotation: width and height swap, and the screen follows.
    nav.resize(568, 320);
    QCOMPARE(root.size(), QSize(568, 320 - UINavigationBar::kHeight));
  }

  void screensOutliveOrDieBeforeTheController() {
    Screen root("root");
    auto second = std::make_unique<Screen>("second");
    {
      UINavigationController nav(&root);
      nav.show();
      nav.pushViewController(second.get(), false);
      // Destroying the top screen must take it off the stack and show the one below, title
      // included, without a pop call.
      second.reset();  // its owner lets it go while it is on top
      QCOMPARE(nav.viewControllers(), std::vector<UIViewController*>{&root});
      QCOMPARE(nav.topViewController(), &root);
      QCOMPARE(nav.navigationBar()->titleLabel()->text(), QString("root"));
      QVERIFY(root.isVisible());
    }
    // The controller let go of the root instead of deleting it.
    QVERIFY(!root.parentWidget());
    QVERIFY(!root.navigationController());
  }
};

QTEST_MAIN(KitNavigationTest)
#include "test_kit_navigation.moc"
