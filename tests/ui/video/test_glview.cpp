#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "ui/video/TQGLView.h"

using namespace samblor;

namespace {

// A W x H I420 picture: top half red, bottom half blue (BT.601 video range).
std::shared_ptr<const std::vector<uint8_t>> redOverBlue(int w, int h) {
  std::vector<uint8_t> b(static_cast<size_t>(w) * h + 2 * (w / 2) * (h / 2));
  uint8_t* y = b.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[r * w + c] = r < h / 2 ? 81 : 41;
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      u[r * (w / 2) + c] = r < h / 4 ? 90 : 240;
      v[r * (w / 2) + c] = r < h / 4 ? 240 : 110;
    }
  return std::make_shared<const std::vector<uint8_t>>(std::move(b));
}

bool near(QColor c, int r, int g, int b, int tol = 24) {
  return std::abs(c.red() - r) <= tol && std::abs(c.green() - g) <= tol && std::abs(c.blue() - b) <= tol;
}

}  // namespace

class GLViewTest : public QObject {
  Q_OBJECT
 private slots:
  void fitViewportTable() {
    struct Case { int vw, vh, w, h; GLViewport expected; } cases[] = {
        {640, 520, 352, 288, {2, 0, 635, 520}},   // view wider than the picture: bars left and right
        {640, 520, 1280, 720, {0, 80, 640, 360}},  // view taller: bars above and below
        {640, 360, 1280, 720, {0, 0, 640, 360}},   // equal ratios fill the view
    };
    for (const auto& c : cases) QCOMPARE(TQGLView::fitViewport(c.vw, c.vh, c.w, c.h), c.expected);
  }

  void drawsUprightPictureWithBarsAndServesOneSnapshotPerFrame() {
    QTemporaryDir dir;
    TQGLView view;
    view.resize(128, 48);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.isUsable());
    QSignalSpy written(&view, &TQGLView::snapshotWritten);
    const std::string first = dir.filePath("a.png").toStdString(), second = dir.filePath("b.png").toStdString();
    view.takeSnapshot(first);
    view.takeSnapshot(second);
    view.takeSnapshot("");  // ignored
    QCOMPARE(view.pendingSnapshots(), size_t(2));

    view.render(redOverBlue(64, 48), 64, 48);
    QVERIFY(written.wait(5000));
    QCOMPARE(written.count(), 1);
    QCOMPARE(written.at(0).at(0).toString().toStdString(), first);
    QCOMPARE(view.pendingSnapshots(), size_t(1));

    QImage shot(QString::fromStdString(first));
    QVERIFY(!shot.isNull());
    const qreal dpr = view.devicePixelRatioF();
    QCOMPARE(shot.width(), int(128 * dpr));
    QCOMPARE(shot.height(), int(48 * dpr));
    // Picture 64 x 48 in 128 x 48: viewport x 32..96; bars opaque black.
    QVERIFY(near(shot.pixelColor(int(8 * dpr), shot.height() / 2), 0, 0, 0, 2));
    QVERIFY(near(shot.pixelColor(int(120 * dpr), shot.height() / 2), 0, 0, 0, 2));
    QVERIFY2(near(shot.pixelColor(shot.width() / 2, int(6 * dpr)), 255, 0, 0), "top half red");
    QVERIFY2(near(shot.pixelColor(shot.width() / 2, int(42 * dpr)), 0, 0, 255, 40), "bottom half blue");

    // Full-screen mode stretches the picture over the bars.
    view.renderOnFullScreen(redOverBlue(64, 48), 64, 48);
    QVERIFY(written.wait(5000));
    QImage full(QString::fromStdString(second));
    QVERIFY(near(full.pixelColor(int(8 * dpr), int(6 * dpr)), 255, 0, 0));
    QCOMPARE(view.pendingSnapshots(), size_t(0));

    view.renderClear();
    QImage cleared = view.grabFramebuffer();
    QVERIFY(near(cleared.pixelColor(cleared.width() / 2, cleared.height() / 2), 0, 0, 0, 2));
  }

  // A thumbnail replaces the old file in one step (a reader holding the old one keeps a whole
  // picture); a snapshot whose name is taken gets a number instead of overwriting.
  void snapshotsAppearWholeUnderTheirNames() {
    QTemporaryDir dir, temp;
    TQGLView view;
    view.resize(64, 48);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.isUsable());
    view.setTemporaryFolder(temp.path().toStdString());
    QSignalSpy written(&view, &TQGLView::snapshotWritten);
    const QString thumb = dir.filePath("lastframe.png");
    const QString photo = dir.filePath("shot_7.png");
    for (const QString& path : {thumb, photo}) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("an older file");
    }
    struct stat before {};
    QCOMPARE(::stat(thumb.toLocal8Bit().constData(), &before), 0);

    view.takeSnapshot(thumb.toStdString(), true);
    view.takeSnapshot(photo.toStdString(), false);
    view.render(redOverBlue(64, 48), 64, 48);
    QVERIFY(written.wait(5000));
    view.render(redOverBlue(64, 48), 64, 48);
    QTRY_COMPARE(written.count(), 2);
    QCOMPARE(written.at(0).at(0).toString(), thumb);
    QCOMPARE(written.at(0).at(1).toBool(), true);
    QCOMPARE(written.at(1).at(0).toString(), dir.filePath("shot_7_1.png"));

    // The thumbnail is a new file that took the old one's place, not the old file rewritten.
    struct stat after {};
    QCOMPARE(::stat(thumb.toLocal8Bit().constData(), &after), 0);
    QVERIFY(after.st_ino != before.st_ino);
    QVERIFY(!QImage(thumb).isNull());
    QFile kept(photo);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("an older file"));
    QVERIFY(!QImage(dir.filePath("shot_7_1.png")).isNull());
    QCOMPARE(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
  }

  void missingShadersLeaveTheViewInert() {
    QTemporaryDir empty;
    qputenv("SAMBLOR_RESOURCES", empty.path().toUtf8());
    TQGLView view;
    view.resize(64, 48);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(!view.isUsable());
    QSignalSpy written(&view, &TQGLView::snapshotWritten);
    view.takeSnapshot(empty.filePath("never.png").toStdString());
    view.render(redOverBlue(64, 48), 64, 48);
    QTest::qWait(200);
    QCOMPARE(written.count(), 0);
    QVERIFY(!QFile::exists(empty.filePath("never.png")));
    qunsetenv("SAMBLOR_RESOURCES");
  }
};

QTEST_MAIN(GLViewTest)
#include "test_glview.moc"
