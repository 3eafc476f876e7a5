#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "ui/video/LatestPictureSlot.h"
#include "ui/video/PictureView.h"
#include "ui/video/TQGLView.h"
#include "ui/video/TQRasterView.h"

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

// The same picture as the decoder hands it over: planes with rows longer than the picture.
std::shared_ptr<const YUVPicture> strided(const std::vector<uint8_t>& tight, int w, int h, int pad) {
  auto storage = std::make_shared<std::vector<uint8_t>>();
  const int strides[3] = {w + pad, w / 2 + pad, w / 2 + pad};
  const int rows[3] = {h, h / 2, h / 2};
  size_t offsets[3], at = 0;
  for (int p = 0; p < 3; ++p) {
    offsets[p] = at;
    at += static_cast<size_t>(strides[p]) * rows[p];
  }
  storage->assign(at, 0x55);  // the row tails hold junk that must never show
  const uint8_t* from = tight.data();
  for (int p = 0; p < 3; ++p) {
    const int pw = p ? w / 2 : w;
    for (int r = 0; r < rows[p]; ++r, from += pw)
      std::copy(from, from + pw, storage->data() + offsets[p] + static_cast<size_t>(r) * strides[p]);
  }
  const uint8_t* planes[3] = {storage->data() + offsets[0], storage->data() + offsets[1], storage->data() + offsets[2]};
  return std::make_shared<const YUVPicture>(w, h, planes, strides, storage);
}

std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> b(static_cast<size_t>(w) * h * 3 / 2);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) b[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(16 + (c * 219) / w);
  uint8_t* u = b.data() + w * h;
  for (int i = 0; i < (w / 2) * (h / 2); ++i) {
    u[i] = static_cast<uint8_t>(64 + (i / (w / 2)) * 128 / (h / 2));
    u[i + (w / 2) * (h / 2)] = static_cast<uint8_t>(200 - (i % (w / 2)) * 100 / (w / 2));
  }
  return b;
}

// Mean absolute difference of two images' RGB, per channel.
double meanDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGBX8888), y = b.convertToFormat(QImage::Format_RGBX8888);
  double sum = 0;
  for (int r = 0; r < x.height(); ++r) {
    const uint8_t* p = x.constScanLine(r);
    const uint8_t* q = y.constScanLine(r);
    for (int c = 0; c < x.width() * 4; ++c)
      if (c % 4 != 3) sum += std::abs(int(p[c]) - int(q[c]));
  }
  return sum / (3.0 * x.width() * x.height());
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

  void texturesLiveOnAndTakeStridedPlanesInPlace() {
    TQGLView view;
    view.resize(96, 64);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.isUsable());
    const auto tight = gradient(64, 48);
    view.render(std::make_shared<const YUVPicture>(std::vector<uint8_t>(tight), 64, 48), 64, 48);
    const QImage packedShot = view.grabFramebuffer();
    QCOMPARE(view.textureAllocations(), uint64_t(1));
    // Rows padded as libavcodec pads them draw the same, junk past the row end unseen.
    for (int pad : {0, 16, 32}) {
      view.render(strided(tight, 64, 48, pad), 64, 48);
      const QImage shot = view.grabFramebuffer();
      QVERIFY2(meanDifference(shot, packedShot) < 0.5, qPrintable(QString("pad %1").arg(pad)));
    }
    QCOMPARE(view.textureAllocations(), uint64_t(1));  // same size: written in place
    QVERIFY(view.uploads() >= 4);
    // A repaint without a new picture uploads nothing; a new size makes new textures.
    const uint64_t uploads = view.uploads();
    view.grabFramebuffer();
    QCOMPARE(view.uploads(), uploads);
    view.render(std::make_shared<const YUVPicture>(gradient(32, 24), 32, 24), 32, 24);
    view.grabFramebuffer();
    QCOMPARE(view.textureAllocations(), uint64_t(2));
  }

  // The raster view's snapshots match the GL view's for the same pictures and modes.
  void rasterAndGlSnapshotsAgree() {
    QTemporaryDir dir;
    TQGLView gl;
    TQRasterView raster;
    for (QWidget* w : {static_cast<QWidget*>(&gl), static_cast<QWidget*>(&raster)}) {
      w->resize(160, 90);
      w->show();
      QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    QVERIFY(gl.isUsable());
    struct Case {
      const char* name;
      int w, h;
      bool full;
      int pad;
    } cases[] = {{"fit, bars left and right", 64, 48, false, 0},
                 {"fit, strided planes", 64, 48, false, 32},
                 {"full screen", 64, 48, true, 0},
                 {"fit, bars above and below", 96, 32, false, 0}};
    int n = 0;
    for (const auto& c : cases) {
      const auto tight = gradient(c.w, c.h);
      auto picture = c.pad ? strided(tight, c.w, c.h, c.pad)
                           : std::make_shared<const YUVPicture>(std::vector<uint8_t>(tight), c.w, c.h);
      QImage shots[2];
      PictureView* views[2] = {&gl, &raster};
      for (int v = 0; v < 2; ++v) {
        const QString path = dir.filePath(QString("%1-%2.png").arg(n).arg(v));
        views[v]->takeSnapshot(path.toStdString());
        if (c.full)
          views[v]->renderOnFullScreen(picture, c.w, c.h);
        else
          views[v]->render(picture, c.w, c.h);
        QTRY_VERIFY_WITH_TIMEOUT(views[v]->pendingSnapshots() == 0, 10000);
        shots[v] = QImage(path);
        QVERIFY(!shots[v].isNull());
      }
      ++n;
      QCOMPARE(shots[0].size(), shots[1].size());
      // Both scale bilinearly; sampling positions differ by a fraction of a pixel at most.
      QVERIFY2(meanDifference(shots[0], shots[1]) < 4.0, c.name);
      const QPoint centre(shots[0].width() / 2, shots[0].height() / 2);
      QVERIFY2(near(shots[0].pixelColor(centre), shots[1].pixelColor(centre).red(), shots[1].pixelColor(centre).green(),
                    shots[1].pixelColor(centre).blue(), 8),
               c.name);
      // The bars are black on both.
      if (!c.full) {
        QVERIFY2(near(shots[0].pixelColor(1, 1), 0, 0, 0, 2), c.name);
        QVERIFY2(near(shots[1].pixelColor(1, 1), 0, 0, 0, 2), c.name);
      } else {
        QVERIFY2(!near(shots[1].pixelColor(1, 1), 0, 0, 0, 8), c.name);
      }
    }
  }

  void forcedPictureViewKind() {
    struct Case { const char* value; bool raster; } cases[] = {{"raster", true}, {"gl", false}, {"GL", false}};
    for (const auto& c : cases) {
      qputenv("SAMBLOR_PICTURE_VIEW", c.value);
      QCOMPARE(pictureViewPrefersRaster(), c.raster);
      QWidget parent;
      PictureView* view = makePictureView(&parent);
      QCOMPARE(QString(view->kind()), QString(c.raster ? "raster" : "gl"));
      QCOMPARE(view->widget()->parentWidget(), &parent);
    }
    qunsetenv("SAMBLOR_PICTURE_VIEW");
    // Unforced, a software GL renderer or none at all means raster.
    QString renderer;
    const bool raster = pictureViewPrefersRaster(&renderer);
    const QString lower = renderer.toLower();
    QCOMPARE(raster, renderer.isEmpty() || lower.contains("llvmpipe") || lower.contains("softpipe") ||
                         lower.contains("swrast") || lower.contains("software"));
  }

  void slotKeepsTheNewestPictureAndPostsOnce() {
    LatestPictureSlot slot;
    auto pic = [](int w) { return std::make_shared<const YUVPicture>(std::vector<uint8_t>(size_t(w) * 2 * 3 / 2), w, 2); };
    QVERIFY(slot.put({1, pic(2), 2, 2}));   // first: post a hand-off
    QVERIFY(!slot.put({1, pic(4), 4, 2}));  // one is pending: replaced, no second post
    QVERIFY(!slot.put({2, pic(6), 6, 2}));
    auto taken = slot.take();
    QVERIFY(taken.has_value());
    QCOMPARE(taken->session, uint64_t(2));
    QCOMPARE(taken->width, 6);
    QCOMPARE(slot.replaced(), uint64_t(2));
    QVERIFY(!slot.take().has_value());      // a late hand-off finds nothing
    QVERIFY(slot.put({3, nullptr, 0, 0}));  // taken: the next put posts again
  }
};

QTEST_MAIN(GLViewTest)
#include "test_glview.moc"
