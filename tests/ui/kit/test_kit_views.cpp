// The toast and the image scaling, with the toast's timers on virtual time.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "ui/kit/TQToastView.h"
#include "ui/kit/UIImageScale.h"

using namespace samblor;

// Checks the toast's look and lifetime and the image scaling. Toast timers run on a MainQueue fed
// by a ManualClock, so time passes through clock.advance() and due work runs in queue.drain(); a
// step needs both, in that order. The queue is bound to the test's thread first. A presented toast
// becomes a child of its host and goes either with it or at the end of its fade.
class KitViewsTest : public QObject {
  Q_OBJECT
 private slots:
  void toastShape() {
    ManualClock clock;
    MainQueue queue(clock);
    queue.bindToCurrentThread();
    TQToastView toast("Saved to the album", queue);
    QCOMPARE(toast.size(), QSize(200, 60));
    QCOMPARE(toast.text(), QString("Saved to the album"));
    auto* label = toast.findChild<QLabel*>("toastLabel");
    QVERIFY(label);
    QCOMPARE(label->geometry(), QRect(0, 0, 200, 60));
    QVERIFY(label->alignment() & Qt::AlignHCenter);
    QVERIFY(label->font().bold());
    // A long text is cut at its tail.
    toast.setText(QString(200, 'W'));
    QVERIFY(label->text().endsWith(QChar(0x2026)));
    TQToastView empty(QString(), queue);
    QCOMPARE(empty.text(), QString());
  }

  void toastBlocksTheHostForItsLifetime() {
    ManualClock clock;
    MainQueue queue(clock);
    queue.bindToCurrentThread();
    QWidget host;
    host.resize(320, 480);
    host.show();
    QPointer<TQToastView> toast = new TQToastView("hello", queue);
    toast->presentToastView(&host);
    QCOMPARE(toast->parentWidget(), &host);
    QVERIFY(host.testAttribute(Qt::WA_TransparentForMouseEvents));
    // The centres may differ by one because QRect::center() rounds to whole pixels.
    QVERIFY(std::abs(toast->geometry().center().x() - host.rect().center().x()) <= 1);
    QVERIFY(std::abs(toast->geometry().center().y() - host.rect().center().y()) <= 1);

    struct Step {
      int advanceMs;
      bool blocked;
    };
    // Shown for 1.0 s, then a 0.1 s fade: touches come back at 1.1 s.
    for (const Step s : {Step{999, true}, Step{1, true}, Step{99, true}, Step{1, false}}) {
      // The steps add up to 999, 1000, 1099 and 1100 ms: the host stays blocked through the start
      // of the fade and until one millisecond before its end.
      clock.advance(std::chrono::milliseconds(s.advanceMs));
      queue.drain();
      QCOMPARE(host.testAttribute(Qt::WA_TransparentForMouseEvents), s.blocked);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(toast.isNull());
    QVERIFY(host.findChildren<TQToastView*>().isEmpty());
  }

  void toastWithoutHostDoesNothing() {
    ManualClock clock;
    MainQueue queue(clock);
    queue.bindToCurrentThread();
    TQToastView toast("x", queue);
    toast.presentToastView(nullptr);
    QVERIFY(!toast.parentWidget());
    // No deadline on the queue means that no timer was started.
    QVERIFY(!queue.nextDeadline());
  }

  void hostDestroyedBeforeTheTimerFires() {
    ManualClock clock;
    MainQueue queue(clock);
    queue.bindToCurrentThread();
    auto host = std::make_unique<QWidget>();
    QPointer<TQToastView> toast = new TQToastView("x", queue);
    toast->presentToastView(host.get());
    host.reset();  // takes the toast with it
    QVERIFY(toast.isNull());
    // Two seconds lie past both the 1.0 s display and the 0.1 s fade, so whatever was scheduled
    // for the toast is due.
    clock.advance(std::chrono::seconds(2));
    queue.drain();  // the pending timers find nothing
  }

  void scaleToSizeIgnoresAspect() {
    QImage red(100, 50, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const QImage out = UIImageScale::scaleToSize(red, QSize(20, 40));
    QCOMPARE(out.size(), QSize(20, 40));
    // Opposite corners are red, so the picture fills the whole target instead of being fitted
    // inside it with its 2:1 shape.
    QCOMPARE(QColor(out.pixel(0, 0)), QColor(Qt::red));
    QCOMPARE(QColor(out.pixel(19, 39)), QColor(Qt::red));
    // A target with a zero side gives a null image, while a null source still gives an image of
    // the requested size.
    QVERIFY(UIImageScale::scaleToSize(red, QSize(0, 10)).isNull());
    QCOMPARE(UIImageScale::scaleToSize(QImage(), QSize(4, 4)).size(), QSize(4, 4));
  }
};

QTEST_MAIN(KitViewsTest)
#include "test_kit_views.moc"
