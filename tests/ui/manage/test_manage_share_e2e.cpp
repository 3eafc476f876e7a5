// A moments share against the simulated services: the page address written to the outbox, fetched
// with python3's urllib, leads the share page service to the very share link of the device, and
// the link registration reaches the account service with the same link.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "../../support/SimProcess.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/UIAlertView.h"
#include "ui/manage/MessagingShare.h"
#include "ui/manage/OutboxShareKit.h"

using namespace samblor;

// Shares one device per edition with a moments request and follows the link out on two routes. The
// simulator writes every request to a log, and the test reads its expectations back from there:
// first the POST that registers the link, then the GET made when python opens the page address
// stored in the outbox. Both requests go to the same script, so the checks depend on their order
// within each pass.
class ShareE2ETest : public QObject {
  Q_OBJECT
  MainQueueBridge bridge_;
  QTemporaryDir home_;

 private slots:
  void momentsPageLeadsBackToTheLink() {
    // The path comes first, so that the account name lands in the temporary plist and not in the
    // defaults of whoever runs the test.
    UserDefaults::standardUserDefaults().setPath(home_.filePath("defaults.plist").toStdString());
    UserDefaults::standardUserDefaults().setString("ui", "owner01");
    const std::string config = R"({"web": {"log_secrets": true},
      "accounts": [{"name": "owner01", "password": "owner-pass1", "ud": 4001}]})";
    test::SimProcess sim("sim/run.py", config,
                         {"--config", "{dir}/config.json", "--ephemeral", "--lifetime", "120", "--request-log",
                          "{dir}/requests.log"});
    QVERIFY(sim.ready());
    const std::string log = sim.dir() + "/requests.log";
    // Reads the whole log again on each call, so sizes taken at different times can be compared
    // and back() is the newest request.
    auto events = [&](const std::string& script) {
      std::vector<nlohmann::json> out;
      for (const auto& e : test::SimProcess::readJsonLines(log))
        if (e.value("script", "") == script) out.push_back(e);
      return out;
    };
    QTemporaryDir outbox;
    MessagingShareKit::setShared(std::make_shared<OutboxShareKit>(outbox.path().toStdString()));

    struct Case {
      const ShareEdition* edition;
      const char* name;
      const char* password;
    };
    // The values hold characters with a meaning of their own in a URL or in the info text, such as
    // "/", "+", "=", "?", "&", "#", "%" and "|".
    const Case cases[] = {
        {&ShareEdition::mainScreen(), "Front door", "door/4821+x="},
        {&ShareEdition::deviceScreen(), "Yard|East", "p w?&#%"},
    };
    int n = 0;
    for (const Case& c : cases) {
      SharedDeviceFields f;
      // Each pass gets its own id and udid (21 with SIMX000, then 22 with SIMX001), so an entry
      // left by the first pass cannot match the second link.
      f.deviceId = 21 + n;
      f.udid = "SIMX00" + std::to_string(n);
      f.name = c.name;
      f.userName = "admin";
      f.password = c.password;
      const std::string link = DeviceShareTexts::shareLink(Settings::shared().string("messagingScheme"), f);
      const size_t pagesBefore = events("geturl.php").size();
      std::optional<MessagingShare::Result> result;
      MessagingShare::share(*c.edition, f, SendMessageToMessagingAppReq::kSceneTimeline, {},
                            [&](MessagingShare::Result r) { result = r; });
      QCOMPARE(UIAlertView::openAlerts().size(), 1);  // it carries the login
      // The result is compared right after the press, so the callback has to run inside
      // pressButton.
      UIAlertView::lastOpenAlert()->pressButton(1);
      QCOMPARE(result, std::optional<MessagingShare::Result>(MessagingShare::Result::Sent));
      ++n;

      // The registration (a POST of the ciphered link) arrives with the link.
      QTRY_VERIFY_WITH_TIMEOUT(events("geturl.php").size() > pagesBefore, 30000);
      // The newest entry is the registration only because nobody has opened the page yet.
      const auto registration = events("geturl.php").back();
      QCOMPARE(registration.value("method", ""), std::string("POST"));
      QCOMPARE(registration["fields"].value("url", ""), link);

      // The page address of the newest outbox message, fetched as a receiver's browser would.
      QProcess py;
      // Takes the last name in sorted order, which relies on outbox file names sorting in the
      // order they were written.
      py.start("python3", {"-c",
                           "import sys, os, plistlib, urllib.request\n"
                           "d = sys.argv[1]\n"
                           "m = plistlib.load(open(os.path.join(d, sorted(os.listdir(d))[-1]), 'rb'))['message']\n"
                           "print(urllib.request.urlopen(m['webpageUrl'], timeout=20).status)\n",
                           outbox.path()});
      QVERIFY(py.waitForFinished(60000));
      QCOMPARE(QString(py.readAllStandardOutput()).trimmed(), QString("200"));
      // The log may lag behind python's exit, so wait until the newest entry is the GET and no
      // longer the POST.
      QTRY_VERIFY_WITH_TIMEOUT(events("geturl.php").back().value("method", "") == "GET", 30000);
      const auto page = events("geturl.php").back();
      QVERIFY2(!page.contains("error"), page.dump().c_str());
      QCOMPARE(page.value("link", ""), link);
    }
    MessagingShareKit::setShared(nullptr);
  }
};

QTEST_MAIN(ShareE2ETest)
#include "test_manage_share_e2e.moc"
