// The Wi-Fi wizard's screens without a camera: the menu, the device id step with its code reader,
// and the home network step (the name and password that go together, the 32-byte limit).
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>
#include <memory>

#include "base/utilities/WiFiSSID.h"
#include "platform/UserDefaults.h"
#include "platform/WifiInfo.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/kit/UIPasteboard.h"
#include "ui/manage/Step0Controller.h"
#include "ui/manage/Step1Controller.h"
#include "ui/manage/Step2Controller.h"
#include "ui/manage/SymbolReader.h"
#include "ui/manage/WIFIViewController.h"
#include "ui/manage/WifiSetViewController.h"

using namespace samblor;

// Each test builds its screens on the stack, but the fake Wi-Fi, the pasteboard, the symbol
// reader, WiFiSSID and UserDefaults are shared by the whole run. A test therefore sets the network
// it needs before it builds a step, and what one pass saves is still there for the next.
class WifiWizardTest : public QObject {
  Q_OBJECT
  std::shared_ptr<FakeWifiInfo> wifi_;
  // Settings written during the run land in this folder, which is deleted with the test object.
  QTemporaryDir home_;

  // QTRY_VERIFY runs the event loop until the list is empty. If it fails it returns from this
  // helper only: the test is marked failed, but the caller goes on.
  void closeAlerts() {
    for (auto* a : UIAlertView::openAlerts()) a->dismiss();
    QTRY_VERIFY(UIAlertView::openAlerts().isEmpty());
  }
  // Step 1 for a network and password, through its button; the pushed step 2 or nullptr.
  Step2Controller* passStep1(UINavigationController& nav, Step1Controller& step1, const QString& pwd) {
    step1.field()->setText(pwd);
    QTest::mouseClick(step1.nextButton(), Qt::LeftButton);
    // Refused input leaves step2() null, so the wait is skipped and nullptr comes back at once.
    // After an accepted click the push may still be animating, hence up to 10 seconds for step 2
    // to reach the top.
    if (step1.step2()) (void)QTest::qWaitFor([&] { return nav.topViewController() == step1.step2(); }, 10000);
    return nav.topViewController() == step1.step2() ? step1.step2() : nullptr;
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    qputenv("SAMBLOR_HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.path().toUtf8());
    wifi_ = std::make_shared<FakeWifiInfo>();
    // The test keeps its own pointer to the same object, so a later setNetwork or clear changes
    // what the controllers see.
    WifiInfo::setShared(wifi_);
    UIAlertView::installAsUtilityPresenter();
  }
  void cleanupTestCase() {
    WifiInfo::setShared(nullptr);
    Step0Controller::setSymbolReader({});
  }
  // Runs after each test and each data row. A refused row leaves its alert open, and the next row
  // must not take it for its own.
  void cleanup() { closeAlerts(); }

  void menuRowsOpenTheTwoMethods() {
    WifiSetViewController menu;
    UINavigationController nav(&menu);
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    QCOMPARE(menu.title(), L("SAMBLOR") + "|" + L("CONFIG_WIFI"));
    QCOMPARE(menu.table()->rowCount(), 2);
    QCOMPARE(menu.table()->item(0, 0)->text(), L("TWOD_BIR"));
    QCOMPARE(menu.table()->item(1, 0)->text(), L("AP_SET"));
    menu.didSelectRow(0);
    QVERIFY(menu.dataMatrixScreen());
    QCOMPARE(nav.topViewController(), menu.dataMatrixScreen());
    QVERIFY(!nav.isTransitioning());  // without animation
    // Puts the menu back on top, so that the second row also starts from it.
    nav.popViewControllerAnimated(false);
    menu.didSelectRow(1);
    QVERIFY(menu.step0());
    // Has to be read before the event loop runs again, because the QTRY_COMPARE below lets the
    // animation finish.
    QVERIFY(nav.isTransitioning());  // with animation
    QTRY_COMPARE(nav.topViewController(), menu.step0());
  }

  void deviceIdStepNeedsAnIdAndReadsCodes() {
    Step0Controller step0;
    UINavigationController nav(&step0);
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    QCOMPARE(step0.twodbtn()->text(), L("TWOD_ADD"));
    QCOMPARE(step0.nextbtn()->text(), L("NEXTSTEP"));
    QTest::mouseClick(step0.nextbtn(), Qt::LeftButton);
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    QCOMPARE(UIAlertView::lastOpenAlert()->message(), L("UID_NULL"));
    QVERIFY(!step0.step1());
    closeAlerts();

    // The reader gives a Wi-Fi code: the alert names both, the password goes on the pasteboard.
    QString give = "ssid:Cabin;pwd:s3cret";
    Step0Controller::setSymbolReader(
        [&give](QWidget*, std::function<void(std::optional<QString>)> done) { done(give); });
    QTest::mouseClick(step0.twodbtn(), Qt::LeftButton);
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    QCOMPARE(UIAlertView::lastOpenAlert()->title(), QString("ssid: Cabin \n password:s3cret"));
    QCOMPARE(UIAlertView::lastOpenAlert()->tag(), 2);
    QCOMPARE(UIPasteboard::generalPasteboard().string(), QString("s3cret"));
    closeAlerts();
    // A plain id goes straight into the field, and the next step gets it.
    give = "CAM0042";
    QTest::mouseClick(step0.twodbtn(), Qt::LeftButton);
    QCOMPARE(step0.gidFiled()->text(), QString("CAM0042"));
    // Proves something only because the Wi-Fi code's alert was closed before this scan.
    QVERIFY(UIAlertView::openAlerts().isEmpty());
    QTest::mouseClick(step0.nextbtn(), Qt::LeftButton);
    QVERIFY(step0.step1());
    QCOMPARE(step0.step1()->gidstr(), std::string("CAM0042"));
  }

  // The key column holds the localization key, which is compared with messageKey() and so does not
  // depend on the language.
  void homeNetworkStepRefusesWhatTheCameraCannotTake_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<QString>("key");
    QTest::newRow("no name") << "" << "secret" << "SSID_ERR";
    QTest::newRow("name of 33 bytes") << QString(33, 'n') << "secret" << "WIFI_TEXT_LONG";
    QTest::newRow("password of 33 bytes") << "Home" << QString(33, 'p') << "WIFI_TEXT_LONG";
    // 31 one-byte letters and a two-byte é make 32 characters but 33 bytes in UTF-8, so a check
    // that counted characters would let this password through.
    QTest::newRow("password whose last character crosses byte 32")
        << "Home" << QString(31, 'p') + QString::fromUtf8("\xC3\xA9") << "WIFI_TEXT_LONG";
  }
  void homeNetworkStepRefusesWhatTheCameraCannotTake() {
    QFETCH(QString, name);
    QFETCH(QString, pwd);
    QFETCH(QString, key);
    wifi_->clear();
    Step1Controller step1("CAM1");
    UINavigationController nav(&step1);
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    step1.ssidfield()->setText(name);
    QVERIFY(!passStep1(nav, step1, pwd));
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), key);
    QCOMPARE(nav.topViewController(), &step1);
  }

  void thePasswordSentIsTheOneTypedForThisNetwork() {
    // First pass: network A with its password.
    wifi_->clear();
    // Set before the step is built, since the name field is expected to be filled in already.
    wifi_->setNetwork("wlan0", "NetA");
    {
      // The inner block destroys the first pass's screens, while the WiFiSSID singleton keeps NetA
      // and passA for the second pass to replace.
      Step1Controller step1("CAM1");
      UINavigationController nav(&step1);
      nav.resize(320, 480);
      nav.show();
      QVERIFY(QTest::qWaitForWindowExposed(&nav));
      QCOMPARE(step1.ssidfield()->text(), QString("NetA"));
      Step2Controller* step2 = passStep1(nav, step1, "passA");
      QVERIFY(step2);
      QCOMPARE(step2->wifiname(), std::string("NetA"));
      QCOMPARE(step2->apname(), std::string("orvisan-CAM1"));
      QCOMPARE(UIPasteboard::generalPasteboard().string(), QString("CAM1"));
    }
    QCOMPARE(WiFiSSID::sharedInstance().pwd(), std::string("passA"));
    // Second pass: an open network B, its password field left empty.
    wifi_->clear();
    wifi_->setNetwork("wlan0", "NetB");
    Step1Controller step1("CAM1");
    UINavigationController nav(&step1);
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    Step2Controller* step2 = passStep1(nav, step1, "");
    QVERIFY(step2);
    QCOMPARE(step2->wifiname(), std::string("NetB"));
    QCOMPARE(WiFiSSID::sharedInstance().name(), std::string("NetB"));
    // An empty password has to be stored like any other. If step 1 skipped it, passA would still
    // be here and go with NetB.
    QCOMPARE(WiFiSSID::sharedInstance().pwd(), std::string());  // not NetA's
    QCOMPARE(UserDefaults::standardUserDefaults().stringForKey("wname"), std::string("NetB"));
  }

  void pictureFilesAreReadByZbar() {
    if (QStandardPaths::findExecutable("qrencode").isEmpty()) QSKIP("qrencode is not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath("code.png");
    QProcess enc;
    enc.start("qrencode", {"-o", path, "-s", "6", "ssid:Home;pwd:x"});
    // waitForFinished is also false when the program fails to start or takes over a minute, so the
    // picture is read only after a successful run.
    QVERIFY(enc.waitForFinished(60000) && enc.exitCode() == 0);
    QCOMPARE(decodeFirstSymbol(QImage(path)), std::optional<QString>("ssid:Home;pwd:x"));
    QImage blank(120, 120, QImage::Format_RGB32);
    blank.fill(Qt::white);
    // A picture without a code gives no value at all, which differs from a code with empty text.
    QCOMPARE(decodeFirstSymbol(blank), std::nullopt);
  }
};

QTEST_MAIN(WifiWizardTest)
#include "test_manage_wifi_wizard.moc"
