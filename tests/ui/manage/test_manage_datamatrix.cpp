// The Wi-Fi setup's Data Matrix method: picture conversion, symbols read back by the independent
// dmtxread, and the screen flow from the fields to the centred symbol.
#include <dmtx.h>

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "base/utilities/WiFiSSID.h"
#include "platform/WifiInfo.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/DMImageView.h"
#include "ui/manage/DataMatrixEncoder.h"
#include "ui/manage/DmtxImageConversion.h"
#include "ui/manage/WIFIViewController.h"

using namespace samblor;

namespace {

// What dmtxread finds in the picture (its raw bytes), or nothing when it reads no symbol.
std::optional<QByteArray> readWithDmtxread(const QImage& image) {
  // The picture goes to the reader through a file, and the directory with it is removed when the
  // function returns.
  QTemporaryDir dir;
  const QString path = dir.filePath("symbol.png");
  if (!image.save(path)) return std::nullopt;
  QProcess reader;
  // "-N 1" makes dmtxread stop after the first symbol instead of scanning the rest of the picture.
  reader.start("dmtxread", {"-N", "1", path});
  // A reader that cannot start, crashes, runs past 60 seconds or exits with a nonzero code counts
  // as "no symbol". dmtxread exits nonzero when it finds nothing.
  if (!reader.waitForFinished(60000) || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
    return std::nullopt;
  return reader.readAllStandardOutput();
}

// A label without a picture gives a null QImage. Saving that fails, so readWithDmtxread returns
// nothing for it.
QImage labelPicture(QLabel* label) {
  const QPixmap pixmap = label->pixmap();
  return pixmap.isNull() ? QImage() : pixmap.toImage();
}

}  // namespace

// The tests move from the conversion of pixel rows, through text and symbol encoding, to the two
// screens. They share one FakeWifiInfo, installed once before the first test and emptied before
// each test row, so the screens never depend on the machine's real network.
class DataMatrixTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    fake_ = std::make_shared<FakeWifiInfo>();
    WifiInfo::setShared(fake_);
    // A failure here stops the run before any test, which keeps an absent tool from looking like a
    // series of unreadable symbols.
    QVERIFY2(!QStandardPaths::findExecutable("dmtxread").isEmpty(), "dmtxread (dmtx-utils) is needed");
  }
  void cleanupTestCase() { WifiInfo::setShared(nullptr); }
  // Qt Test calls this before every data row. Without it a network set by one test would still be
  // there for noNetworkLeavesTheNameEmpty.
  void init() { fake_->clear(); }

  void conversionReadsRowsBottomUpIntoAlphaFirstPixels_data() {
    QTest::addColumn<bool>("bottomUp");
    QTest::addColumn<QByteArray>("expected");
    // Stored rows (2 pixels, 1 padding byte): row 0 = (1,2,3)(4,5,6), row 1 = (7,8,9)(10,11,12).
    QTest::newRow("bottom-up: last stored row first")
        << true << QByteArray("\xff\x07\x08\x09\xff\x0a\x0b\x0c\xff\x01\x02\x03\xff\x04\x05\x06", 16);
    QTest::newRow("top-down: stored order") << false
                                            << QByteArray("\xff\x01\x02\x03\xff\x04\x05\x06\xff\x07\x08\x09\xff\x0a\x0b\x0c", 16);
  }
  // Three-byte pixels become four bytes with 0xff in front, and the rows come out top first. For a
  // bottom-up picture the last stored row is therefore written first.
  void conversionReadsRowsBottomUpIntoAlphaFirstPixels() {
    QFETCH(bool, bottomUp);
    QFETCH(QByteArray, expected);
    // The 0xEE bytes are padding at the end of each row. They must not show up in the result,
    // which would happen if rows were read as 6 bytes apart instead of 7.
    const uint8_t stored[] = {1, 2, 3, 4, 5, 6, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE};
    // In order: 2 pixels wide, 2 rows, 3 bytes per pixel, 7 bytes from one row to the next.
    DmtxRgbRows rows{2, 2, 3, 7, bottomUp, stored, sizeof stored};
    const auto out = argbTopDownFromDmtxRows(rows);
    QVERIFY(out);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(out->data()), static_cast<int>(out->size())), expected);
  }

  void conversionRefusesRowsItCannotRead_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bytesPerPixel");
    QTest::addColumn<int>("rowSize");
    QTest::addColumn<int>("length");
    QTest::newRow("zero width") << 0 << 2 << 3 << 6 << 12;
    QTest::newRow("negative height") << 2 << -1 << 3 << 6 << 12;
    QTest::newRow("two-byte pixels") << 2 << 2 << 2 << 4 << 12;
    // Two pixels of 3 bytes need 6 bytes, so a row size of 5 would make rows overlap.
    QTest::newRow("row shorter than its pixels") << 2 << 2 << 3 << 5 << 12;
    // Two rows of 6 bytes need 12, one more than the given length.
    QTest::newRow("last row cut short") << 2 << 2 << 3 << 6 << 11;
    // The needed size is about 2147483647 times 2147483647, which fits 64 bits but not 32. The
    // check must not wrap around to a small number and accept the 12 bytes.
    QTest::newRow("huge sizes") << 1 << 0x7fffffff << 3 << 0x7fffffff << 12;
  }
  void conversionRefusesRowsItCannotRead() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytesPerPixel);
    QFETCH(int, rowSize);
    QFETCH(int, length);
    const uint8_t stored[12] = {};
    // The length is passed apart from the array, so the row with 11 describes a shorter buffer
    // while the array itself stays 12 bytes.
    DmtxRgbRows rows{width, height, bytesPerPixel, rowSize, true, stored, static_cast<size_t>(length)};
    QVERIFY(!argbTopDownFromDmtxRows(rows));
  }

  // The last row needs only its pixels: one row of 4 bytes plus 3 bytes of pixel data makes 7, so
  // this buffer suffices. The result holds 2 pixels of 4 bytes, 8 in all. Stored row 1 comes
  // first, and its first colour byte, 4, follows the alpha byte.
  void conversionAcceptsTheLastRowWithoutItsPadding() {
    const uint8_t stored[] = {1, 2, 3, 0, 4, 5, 6};
    DmtxRgbRows rows{1, 2, 3, 4, true, stored, sizeof stored};
    const auto out = argbTopDownFromDmtxRows(rows);
    QVERIFY(out);
    QCOMPARE(out->size(), size_t{8});
    QCOMPARE((*out)[1], uint8_t{4});
  }

  void imageForDmtxImageFollowsTheImagesFlip() {
    // A libdmtx image of 1 x 2 pixels: stored row 0 red, stored row 1 blue.
    unsigned char pixels[] = {255, 0, 0, 0, 0, 255};
    // libdmtx keeps a pointer to the caller's pixels and does not copy them, so the array has to
    // outlive the image. Destroying the image leaves the array alone.
    DmtxImage* image = dmtxImageCreate(pixels, 1, 2, DmtxPack24bppRGB);
    QVERIFY(image);
    // Only the flip property changes between the two conversions. With DmtxFlipY the stored rows
    // count from the bottom, so blue, stored last, is at the top; with DmtxFlipNone red is.
    dmtxImageSetProp(image, DmtxPropImageFlip, DmtxFlipY);
    QImage bottomUp = imageForDmtxImage(image);
    dmtxImageSetProp(image, DmtxPropImageFlip, DmtxFlipNone);
    QImage topDown = imageForDmtxImage(image);
    dmtxImageDestroy(&image);
    QCOMPARE(bottomUp.size(), QSize(1, 2));
    QCOMPARE(bottomUp.pixel(0, 0), qRgba(0, 0, 255, 255));
    QCOMPARE(bottomUp.pixel(0, 1), qRgba(255, 0, 0, 255));
    QCOMPARE(topDown.pixel(0, 0), qRgba(255, 0, 0, 255));
    // A null image gives a null QImage, so callers can test the result instead of checking the
    // pointer first.
    QVERIFY(imageForDmtxImage(nullptr).isNull());
  }

  void symbolTextIsNameLineFeedPassword_data() {
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("four letters, no password: five bytes") << "Home" << "" << QByteArray("Home\n");
    QTest::newRow("ascii") << "HomeNet" << "secret123" << QByteArray("HomeNet\nsecret123");
    QTest::newRow("non-ascii as utf-8") << QString::fromUtf8("Café") << QString::fromUtf8("пароль")
                                        << QByteArray("Caf\xc3\xa9\n\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c");
    QTest::newRow("both empty") << "" << "" << QByteArray("\n");
  }
  // The line feed is present even when a part is empty: "Home" without a password is 4 + 1 = 5
  // bytes, and two empty parts still give one byte.
  void symbolTextIsNameLineFeedPassword() {
    QFETCH(QString, ssid);
    QFETCH(QString, password);
    QFETCH(QByteArray, bytes);
    const auto out = defaultCStringBytes(dataMatrixSymbolText(ssid, password));
    QVERIFY(out);
    QCOMPARE(*out, bytes);
  }

  // Half of a surrogate pair has no UTF-8 form. The conversion must report that, as a replacement
  // character would put a wrong password into a readable symbol.
  void textWithoutBytesEncodesNothing() {
    const QString loneSurrogate(QChar(0xD800));
    QVERIFY(!defaultCStringBytes(loneSurrogate));
    QVERIFY(!encodeDataMatrix(dataMatrixSymbolText("Home", loneSurrogate)));
  }

  void symbolsReadBackWithDmtxread_data() {
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("password");
    QTest::newRow("ascii") << "HomeNet" << "secret123";
    QTest::newRow("spaces") << "My Home Net" << " pass word ";
    QTest::newRow("non-ascii utf-8") << QString::fromUtf8("Café ☕ 家") << QString::fromUtf8("пароль-ß");
    QTest::newRow("empty password") << "Home" << "";
    // 32 name bytes, the line feed and 63 password bytes make 96 bytes.
    QTest::newRow("longest names: 32 and 63 characters")
        << QString(32, QChar('N')) << QString::fromLatin1("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!");
    // Multi-byte characters mixed with long runs: 47 + 1 + 107 = 155 bytes.
    QTest::newRow("long mixed") << QString::fromUtf8("ÅÄÖ-") + QString(40, QChar('x'))
                                << QString::fromUtf8("€🔑") + QString(100, QChar('7'));
  }
  // The encoder's picture is decoded by a separate program and compared with the UTF-8 bytes of
  // the text. An error shared by the project's own encoding and decoding code could not hide here.
  void symbolsReadBackWithDmtxread() {
    QFETCH(QString, ssid);
    QFETCH(QString, password);
    const QString text = dataMatrixSymbolText(ssid, password);
    const auto result = encodeDataMatrix(text);
    QVERIFY(result);
    QCOMPARE(result->string, text);
    QCOMPARE(result->image.width(), result->image.height());  // square symbol
    const auto read = readWithDmtxread(result->image);
    QVERIFY2(read, "dmtxread found no symbol");
    QCOMPARE(*read, text.toUtf8());
  }

  // Even the largest Data Matrix symbol holds at most 3116 digits, and other characters take more
  // room, so 4000 control characters cannot fit.
  void textTooLongForAnySymbolEncodesNothing() {
    QVERIFY(!encodeDataMatrix(dataMatrixSymbolText("Home", QString(4000, QChar('\x01')))));
  }

  void sureEncodesTheFieldsAndShowsTheCentredSymbol() {
    // The network must be set before the controller loads its view, because the name field is
    // expected to be filled from it.
    fake_->setNetwork("wlan0", "HomeNet");
    WIFIViewController wifi;
    UINavigationController nav(&wifi);
    // Adding the bar's height leaves 480 pixels for the content, the height on which the expected
    // symbol position below is based.
    nav.resize(320, 480 + UINavigationBar::kHeight);
    // Hidden on purpose before showing, so the check after exposure proves that the screen brings
    // the bar back.
    nav.setNavigationBarHidden(true);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    QVERIFY(!nav.isNavigationBarHidden());  // shown on every appearance
    QCOMPARE(wifi.title(), L("TWOD_BIR"));
    QCOMPARE(nav.navigationBar()->leftButton()->text(), L("NAV_BAR_TITLE"));
    QCOMPARE(wifi.ssid(), QString("HomeNet"));
    QVERIFY(wifi.wifitextField() && wifi.textField());
    QCOMPARE(wifi.wifitextField()->text(), QString("HomeNet"));
    QCOMPARE(wifi.viewcell1()->findChild<QLabel*>()->text(), L("SSID"));
    QCOMPARE(wifi.viewcell()->findChild<QLabel*>()->text(), L("USER_PWD"));
    QCOMPARE(nav.navigationBar()->rightButton()->text(), L("SURE"));

    wifi.wifitextField()->setText("Cabin 2");
    wifi.textField()->setText("pa ss");
    // The tap has to take both values from the fields, since ssid() still held "HomeNet" until
    // now.
    QTest::mouseClick(nav.navigationBar()->rightButton(), Qt::LeftButton);
    QCOMPARE(wifi.ssid(), QString("Cabin 2"));
    QCOMPARE(wifi.password(), QString("pa ss"));
    // The result arrives through the event loop, not inside the tap.
    QVERIFY(wifi.imageView() == nullptr);
    // The second half of the condition matters: without it two null pointers would compare equal
    // and pass. The wait gives the event loop time to deliver the encoded symbol.
    QTRY_VERIFY(nav.topViewController() == wifi.imageView() && wifi.imageView());
    QVERIFY(!nav.isTransitioning());  // pushed without animation
    DMImageView* dm = wifi.imageView();
    QCOMPARE(dm->delegate(), &wifi);
    QCOMPARE(dm->title(), L("CONFIG_WIFI"));
    QTRY_VERIFY(!dm->imag()->pixmap().isNull());
    // This reads the picture held by the label, so it covers the path from the fields to the
    // displayed symbol and not just the encoder.
    const auto read = readWithDmtxread(labelPicture(dm->imag()));
    QVERIFY2(read, "dmtxread found no symbol on the screen");
    QCOMPARE(*read, QByteArray("Cabin 2\npa ss"));

    // The symbol is 320 pixels square and centred: (480 - 320) / 2 = 80 from the top in portrait,
    // then 80 from the left once the view is 480 x 320.
    QCOMPARE(dm->imag()->geometry(), QRect(0, 80, 320, 320));
    nav.resize(480, 320 + UINavigationBar::kHeight);
    QTRY_COMPARE(dm->imag()->geometry(), QRect(80, 0, 320, 320));
    // The same rule on a larger view: (768 - 320) / 2 = 224 and (1004 - 320) / 2 = 342.
    QCOMPARE(DMImageView::imageFrameForViewSize(QSize(768, 1004)), QRect(224, 342, 320, 320));

    QTest::mouseClick(nav.navigationBar()->leftButton(), Qt::LeftButton);
    QCOMPARE(nav.topViewController(), &wifi);
    QVERIFY(!nav.isTransitioning());  // popped without animation
  }

  void noNetworkLeavesTheNameEmpty() {
    WIFIViewController wifi;
    // Loads the view without a window. The fake was emptied by init(), so there is no network name
    // to show.
    wifi.loadViewIfNeeded();
    QCOMPARE(wifi.ssid(), QString());
    QCOMPARE(wifi.wifitextField()->text(), QString());
  }

  // Turning from 320 x 480 to 480 x 320 clears the password, in the controller and in its field,
  // but keeps the network name. Going on to 500 x 320 stays landscape and clears nothing.
  void rotationEmptiesThePassword() {
    fake_->setNetwork("wlan0", "HomeNet");
    WIFIViewController wifi;
    UINavigationController nav(&wifi);
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    wifi.textField()->setText("secret");
    // QLineEdit does not emit editingFinished for setText, so the test emits it before reading
    // password().
    emit wifi.textField()->editingFinished();
    QCOMPARE(wifi.password(), QString("secret"));
    nav.resize(480, 320);
    QTRY_COMPARE(wifi.password(), QString());
    QCOMPARE(wifi.textField()->text(), QString());
    QCOMPARE(wifi.wifitextField()->text(), QString("HomeNet"));
    // A resize that keeps the orientation keeps the password.
    wifi.textField()->setText("again");
    emit wifi.textField()->editingFinished();
    nav.resize(500, 320);
    // The password is expected to stay, so there is no change to wait for. Pending events are run
    // first, otherwise a late clearing would be missed.
    QCoreApplication::processEvents();
    QCOMPARE(wifi.password(), QString("again"));
  }

  void failedEncodingSaysWhyAndOpensNoSymbolScreen_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("half of a surrogate pair") << QString(QChar(0xDC00));
    QTest::newRow("too long for the largest symbol") << QString(4000, QChar('x'));
  }
  // Both passwords fail for different reasons, no UTF-8 form or no symbol large enough, and end in
  // the same alert. The alert comes later than the tap, so the test waits for it and then checks
  // that no symbol screen was created or pushed.
  void failedEncodingSaysWhyAndOpensNoSymbolScreen() {
    QFETCH(QString, password);
    WIFIViewController wifi;
    UINavigationController nav(&wifi);
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    wifi.textField()->setText(password);
    wifi.doneButtonTapped();
    QTRY_VERIFY(UIAlertView::lastOpenAlert() != nullptr);
    UIAlertView* alert = UIAlertView::lastOpenAlert();
    QCOMPARE(alert->messageKey(), QString("DM_ENCODE_FAILED"));
    QCOMPARE(alert->message(), L("DM_ENCODE_FAILED"));
    QCOMPARE(alert->titleKey(), QString());
    QCOMPARE(wifi.imageView(), nullptr);
    QCOMPARE(nav.topViewController(), &wifi);
    alert->pressButton(0);
    QTRY_VERIFY(UIAlertView::openAlerts().isEmpty());
  }

 private:
  // Held here and by WifiInfo's shared instance, so a test can change the network that the screens
  // read.
  std::shared_ptr<FakeWifiInfo> fake_;
};

QTEST_MAIN(DataMatrixTest)
#include "test_manage_datamatrix.moc"
