// Proves the GL toolchain: a QOpenGLWidget clears to a known colour and the frame buffer reads back.
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QtTest>

class ClearWidget : public QOpenGLWidget, protected QOpenGLFunctions {
 protected:
  void initializeGL() override { initializeOpenGLFunctions(); }
  void paintGL() override {
    glClearColor(0.0f, 0.5f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
};

class GlSmokeTest : public QObject {
  Q_OBJECT
 private slots:
  void clearsToKnownColour() {
    ClearWidget widget;
    widget.resize(64, 48);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QImage image = widget.grabFramebuffer();
    QVERIFY(!image.isNull());
    QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    QCOMPARE(c.red(), 0);
    QVERIFY(qAbs(c.green() - 128) <= 1);
    QCOMPARE(c.blue(), 255);
  }
};

QTEST_MAIN(GlSmokeTest)
#include "test_gl_smoke.moc"
