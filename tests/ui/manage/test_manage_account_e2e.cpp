// The registration screen and the push message list against the simulated account service:
// every registration reply code with its text, one request per tap however often it is tapped,
// and the message list read from a property-list file written by python3's plistlib, answering
// friend requests both ways, opening a shared device and deleting messages from the file.
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <memory>

#include "base/datamodel/Friend.h"
#include "base/datamodel/FriendsManage.h"
#include "base/datamodel/PushList.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "support/SimProcess.h"
#include "ui/kit/Localization.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/kit/UIPasteboard.h"
#include "ui/manage/PushListViewController.h"
#include "ui/manage/RegisterViewController.h"

using namespace samblor;

namespace {

// The first five registration requests use up the reg.php fault list, so its order must match the
// first five data rows of registrationShowsEveryReplyCode. The ud numbers of bob, carol and dave
// come back in the message remarks of the push list tests.
const char* kConfig = R"({
  "accounts": [
    {"name": "taken@example.org", "password": "abcdef", "ud": 1001, "email": "taken@example.org"},
    {"name": "bob", "password": "bobpass", "ud": 2002},
    {"name": "carol", "password": "carolpw", "ud": 3003},
    {"name": "dave", "password": "davepw", "ud": 4004}
  ],
  "web": {"signed_in": "taken@example.org",
          "faults": {"reg.php": [2, 3, -1, 7, "notjson"]}}
})";

// Runs python3 with a script and arguments; its standard output, or nothing on failure.
std::optional<QByteArray> python(const QString& script, const QStringList& args = {}) {
  // What follows the script in the argument list reaches it as sys.argv[1] onward. A python3 that
  // cannot start, runs past 60 seconds or exits with a non-zero code gives nullopt, which differs
  // from an empty output.
  QProcess p;
  p.start("python3", QStringList{"-c", script} + args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nullopt;
  return p.readAllStandardOutput();
}

}  // namespace

class AccountScreensE2E : public QObject {
  Q_OBJECT
  QTemporaryDir home_;
  std::unique_ptr<test::SimProcess> sim_;
  std::unique_ptr<MainQueueBridge> bridge_;

  // Reads the whole log again on each call and keeps the entries of one script in log order, so
  // back() is the latest request and [0] the first since the service started.
  std::vector<nlohmann::json> requests(const std::string& script) const {
    std::vector<nlohmann::json> out;
    for (auto& e : test::SimProcess::readJsonLines(sim_->dir() + "/web.jsonl"))
      if (e.value("script", "") == script) out.push_back(e);
    return out;
  }
  // Polls the log for up to 20 seconds. The service writes it from its own process, so an entry
  // may turn up later than the screen's reaction to the reply.
  bool waitForRequests(const std::string& script, size_t n) const {
    return test::SimProcess::waitForCount([&] { return requests(script).size(); }, n, std::chrono::seconds(20));
  }
  // A failed QTRY_VERIFY in here returns from this helper only. The calling slot is marked as
  // failed but runs on.
  void closeAlerts() {
    for (auto* a : UIAlertView::openAlerts()) a->dismiss();
    QTRY_VERIFY(UIAlertView::openAlerts().isEmpty());
  }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    // Both variables are set before the peers start, because a child process inherits the
    // environment as it stands at that moment.
    qputenv("SAMBLOR_HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.path().toUtf8());
    // The log name must stay the same as the one requests() opens under sim_->dir(), or each count
    // would be zero.
    sim_ = test::SimProcess::peers(kConfig, 300, {"--request-log", "{dir}/web.jsonl"});
    QVERIFY2(sim_->ready(), "the simulated peers did not start");
    mainQueue().bindToCurrentThread();
    bridge_ = std::make_unique<MainQueueBridge>();
  }
  void cleanupTestCase() {
    // Taken down in the reverse order of initTestCase, the bridge before the service.
    bridge_.reset();
    sim_.reset();
  }
  // Qt Test calls this after each slot and after each data row, so an alert left open by one row
  // cannot be taken for the next row's by lastOpenAlert().
  void cleanup() { closeAlerts(); }

  void registrationShowsEveryReplyCode_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("title");  // empty: no alert
    // The service's queue answers the first five requests with these codes, in this order.
    QTest::newRow("2") << "a@example.org" << "REGIST_FAILED";
    QTest::newRow("3") << "b@example.org" << "PARAMETER";
    QTest::newRow("-1") << "c@example.org" << "AB_COM";
    QTest::newRow("unlisted code") << "d@example.org" << "";
    QTest::newRow("not JSON") << "e@example.org" << "";
    QTest::newRow("address taken") << "taken@example.org" << "EMAIL_EXIST";
    QTest::newRow("registered") << "new@example.org" << "REGIST_SUC";
  }
  void registrationShowsEveryReplyCode() {
    QFETCH(QString, email);
    QFETCH(QString, title);
    // The log keeps the requests of earlier rows, so the row measures its own against this count.
    const size_t before = requests("reg.php").size();
    RegisterViewController::Environment env;
    env.token = [] { return Settings::shared().string("placeholderToken"); };
    // The value given here must come back as the plang field of the logged request.
    env.languageNumber = [] { return std::string("2"); };
    RegisterViewController reg(env);
    UINavigationController nav(&reg);
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    QCOMPARE(reg.registBtn()->text(), L("REGISTRATION"));
    reg.emailField()->setText(email);
    reg.pwdField()->setText("secret1");
    reg.rePwdField()->setText("secret1");
    // A double tap: the second tap finds the first request in flight.
    QTest::mouseClick(reg.registBtn(), Qt::LeftButton);
    QTest::mouseClick(reg.registBtn(), Qt::LeftButton);
    QVERIFY(reg.requestInFlight());
    // The overlay lasts exactly as long as the request: present here, gone once requestInFlight()
    // turns false.
    QVERIFY(ProgressOverlay::HUDForView(&reg));
    QTRY_VERIFY_WITH_TIMEOUT(!reg.requestInFlight(), 20000);
    QVERIFY(!ProgressOverlay::HUDForView(&reg));
    QVERIFY(waitForRequests("reg.php", before + 1));
    const auto sent = requests("reg.php");
    // An exact comparison, since waiting for one more entry would not by itself show that the
    // second tap sent nothing.
    QCOMPARE(sent.size(), before + 1);
    const auto fields = sent.back()["fields"];
    QCOMPARE(fields.value("email", ""), email.toStdString());
    QCOMPARE(fields.value("plang", ""), std::string("2"));
    QCOMPARE(fields.value("ptype", ""), std::string("1"));
    QVERIFY(!sent.back().contains("error"));  // keys, order and cipher as the service wants
    // The unlisted code 7 and the reply that is not JSON end without an alert, leaving only the
    // overlay's removal to be seen.
    if (title.isEmpty()) {
      QVERIFY(UIAlertView::openAlerts().isEmpty());
      return;
    }
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    UIAlertView* alert = UIAlertView::lastOpenAlert();
    QCOMPARE(alert->titleKey(), title);
    QCOMPARE(alert->title(), L(title));
    // Every failure alert has a title, no message and a single OK button, and leaves the
    // registration screen open for another try.
    if (title != "REGIST_SUC") {
      QCOMPARE(alert->buttonKeys(), QStringList{"OK_BUTTON"});
      QCOMPARE(alert->message(), QString());
      alert->pressButton(0);
      QVERIFY(nav.isVisible());
      return;
    }
    QCOMPARE(alert->message(), L("ACC_MSG"));
    QCOMPARE(alert->buttonKeys(), (QStringList{"NAV_BAR_TITLE", "COPY_ACC"}));
    QCOMPARE(alert->tag(), 100);
    // Set to true first, so that finding it false afterwards proves the button press cleared it.
    UserDefaults::standardUserDefaults().setBool("login", true);
    // Button indexes follow buttonKeys(), so 1 is COPY_ACC, which puts the address on the
    // pasteboard.
    alert->pressButton(1);
    QCOMPARE(UIPasteboard::generalPasteboard().string(), email);
    QVERIFY(!UserDefaults::standardUserDefaults().boolForKey("login"));
    QVERIFY(!nav.isVisible());  // back to the sign-in screen
  }

  void registrationChecksFieldsBeforeSending() {
    const size_t before = requests("reg.php").size();
    RegisterViewController reg;
    UINavigationController nav(&reg);
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    reg.emailField()->setText("x@example.org");
    reg.pwdField()->setText("secret1");
    // Differs from the first password only in the case of one letter, so a comparison that ignores
    // case would fail this test.
    reg.rePwdField()->setText("Secret1");
    QTest::mouseClick(reg.registBtn(), Qt::LeftButton);
    QCOMPARE(reg.warmLab()->text(), L("PWD_MATCH"));
    QVERIFY(!reg.requestInFlight());
    QVERIFY(UIAlertView::openAlerts().isEmpty());
    // The event is sent straight to the field, so the check does not depend on the window system
    // handing over real focus.
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(reg.emailField(), &focus);
    QCOMPARE(reg.warmLab()->text(), QString());  // editing again clears the message
    // The field being edited carries the highlighted frame and the others the plain one; the image
    // name is kept in a widget property.
    QCOMPARE(reg.emailField()->property("background").toString(), QString("box_enter.png"));
    QCOMPARE(reg.pwdField()->property("background").toString(), QString("box.png"));
    QCOMPARE(requests("reg.php").size(), before);
  }

  void registrationReportsAFailedConnection() {
    // Settings are shared by the whole process, so the working address is kept to be put back.
    const std::string base = Settings::shared().string("accountServiceBase");
    Settings::shared().set("accountServiceBase", "http://127.0.0.1:1/account");  // nothing listens
    RegisterViewController reg;
    UINavigationController nav(&reg);
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    reg.emailField()->setText("x@example.org");
    reg.pwdField()->setText("secret1");
    reg.rePwdField()->setText("secret1");
    QTest::mouseClick(reg.registBtn(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!reg.requestInFlight(), 30000);
    // Put back ahead of the checks below, because a failed check returns from the slot at once and
    // later tests would inherit the dead address.
    Settings::shared().set("accountServiceBase", base);
    QVERIFY(!ProgressOverlay::HUDForView(&reg));
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    // This alert carries finished text and no title key, unlike the reply code alerts, which are
    // looked up by key.
    QCOMPARE(UIAlertView::lastOpenAlert()->titleKey(), QString());
    QCOMPARE(UIAlertView::lastOpenAlert()->message(), QString("Could not connect to the server."));
    QCOMPARE(UIAlertView::lastOpenAlert()->buttonKeys(), QStringList{"OK_BUTTON"});
  }

  void pushListAnswersOpensAndDeletes() {
    // The account's message file, written by plistlib where the list keeps it.
    PushList list(home_.filePath("pushes").toStdString());
    // Python's open() creates the file but not its directory.
    QDir().mkpath(home_.filePath("pushes"));
    const QString file = QString::fromStdString(list.filePath("taken@example.org"));
    // The order in the file is the order of the rows, and the last two digits of each pushid equal
    // the row number: 0 is bob, 1 carol, 2 the shared camera, 3 a request without a ui part, 4 a
    // message already read.
    const QString writer = R"(
import plistlib, sys
items = [
  {"pushid": "202401010800", "remark": "mtype=fapush;ud=2002;ui=bob", "alert": "bob asks to be friends", "clicked": False},
  {"pushid": "202401010801", "remark": "mtype=fapush;ud=3003;ui=carol", "alert": "carol asks to be friends", "clicked": False},
  {"pushid": "202401010802", "remark": "mtype=share;id=4242", "alert": "a camera was shared", "clicked": False},
  {"pushid": "202401010803", "remark": "mtype=fapush;ud=4004", "alert": "a short request", "clicked": False},
  {"pushid": "202401010804", "remark": "mtype=fapush;ud=2002;ui=bob", "alert": "read already", "clicked": True},
]
with open(sys.argv[1], "wb") as f:
    plistlib.dump(items, f)
)";
    QVERIFY(python(writer, {file}));
    QVERIFY(list.readMessage("taken@example.org"));
    QCOMPARE(list.count(), 5);

    FriendsManage friends;
    auto carol = std::make_shared<Friend>();
    // Matches ud=3003 in carol's remark, which is how agreeing to her ends in FRIEND_EXIST.
    carol->friID = 3003;
    friends.addFriend(carol);
    int refreshed = 0;
    std::vector<std::pair<std::string, std::string>> opened;
    PushListEnvironment env;
    env.pushes = &list;
    env.friends = &friends;
    // The same address names the message file above and is the account the service holds as signed
    // in.
    env.account = [] { return std::string("taken@example.org"); };
    env.refreshAccount = [&] { ++refreshed; };
    // Lies under the message list, so there is a screen to return to when WATCH closes the list.
    UIViewController root;
    PushListViewController screen(env);
    screen.setSharedDeviceOpener([&](const std::string& id, const std::string& remark) { opened.emplace_back(id, remark); });
    UINavigationController nav(&root);
    nav.resize(320, 480);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    nav.pushViewController(&screen, false);
    QCOMPARE(screen.title(), L("SAMBLOR") + "|" + L("MESSAGES"));
    QCOMPARE(screen.table()->rowCount(), 5);
    QCOMPARE(screen.table()->item(0, 0)->text(), QString("bob asks to be friends"));
    // Red marks an unread message and gray a read one; row 4 was written with clicked set to True.
    QCOMPARE(screen.table()->item(0, 0)->foreground().color(), QColor(Qt::red));
    QCOMPARE(screen.table()->item(4, 0)->foreground().color(), QColor(Qt::gray));

    // Agree to bob: the service makes them friends, and the account is signed in again.
    screen.didSelectRow(0);
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    QCOMPARE(UIAlertView::lastOpenAlert()->buttonKeys(), (QStringList{"REFUSE", "AGREE"}));
    // Opening the message marks it as read at once, before any answer is chosen.
    QCOMPARE(screen.table()->item(0, 0)->foreground().color(), QColor(Qt::gray));
    UIAlertView::lastOpenAlert()->pressButton(1);
    QVERIFY(waitForRequests("friadd.php", 1));
    QCOMPARE(requests("friadd.php")[0]["fields"].value("ud", ""), std::string("2002"));
    QCOMPARE(requests("friadd.php")[0]["fields"].value("ui", ""), std::string("bob"));
    QCOMPARE(requests("friadd.php")[0].value("re", 0), 1);
    // The refresh follows the service's reply, so it has to be waited for; the log entry alone
    // does not mean it has happened.
    QTRY_COMPARE(refreshed, 1);
    QVERIFY(screen.isAdd());

    // A second tap only shows the text.
    screen.didSelectRow(0);
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    QCOMPARE(UIAlertView::lastOpenAlert()->buttonKeys(), QStringList{"OK_BUTTON"});
    closeAlerts();

    // Carol is a friend already: nothing is sent.
    screen.didSelectRow(1);
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    UIAlertView::lastOpenAlert()->pressButton(1);
    // The alert is tested for null on each poll, as there may be none open between the closing
    // question and the notice that replaces it.
    QTRY_VERIFY(UIAlertView::lastOpenAlert() && UIAlertView::lastOpenAlert()->messageKey() == "FRIEND_EXIST");
    closeAlerts();
    // The one entry is still the request for bob.
    QCOMPARE(requests("friadd.php").size(), size_t(1));

    // A request too short to name its sender offers no answer.
    screen.didSelectRow(3);
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    QCOMPARE(UIAlertView::lastOpenAlert()->buttonKeys(), QStringList{"OK_BUTTON"});
    closeAlerts();

    // WATCH opens the shared device and leaves the list.
    screen.didSelectRow(2);
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    QCOMPARE(UIAlertView::lastOpenAlert()->buttonKeys(), (QStringList{"CANCEL", "WATCH"}));
    UIAlertView::lastOpenAlert()->pressButton(1);
    // Checked without waiting, so the opener has to be called within pressButton itself. The id
    // 4242 is taken from "mtype=share;id=4242".
    QCOMPARE(opened.size(), size_t(1));
    QCOMPARE(opened[0].first, std::string("4242"));
    QCOMPARE(nav.topViewController(), &root);

    // The clicked marks are in the file.
    const QString reader = R"(
import plistlib, sys
print(",".join("%s:%d" % (m["pushid"][-2:], m["clicked"]) for m in plistlib.load(open(sys.argv[1], "rb"))))
)";
    // Each entry is the end of the pushid and the clicked flag as 0 or 1. Rows 0 to 3 were marked
    // by the taps above and row 4 was read from the start. The newline comes from print.
    QCOMPARE(python(reader, {file}), std::optional<QByteArray>("00:1,01:1,02:1,03:1,04:1\n"));

    // Delete two messages while editing: the file loses exactly them.
    nav.pushViewController(&screen, false);
    // The first tap enters editing and changes the button text to Delete; the tap at the end of
    // the test leaves editing again.
    screen.editButtonTapped();
    QCOMPARE(screen.button()->text(), L("Delete"));
    // The higher row goes first, so the index of the other stays valid. Messages 01 and 00 go,
    // leaving 02, 03 and 04.
    screen.commitDelete(1);
    screen.commitDelete(0);
    QCOMPARE(screen.table()->rowCount(), 3);
    QCOMPARE(python(reader, {file}), std::optional<QByteArray>("02:1,03:1,04:1\n"));
    screen.editButtonTapped();
    QCOMPARE(screen.button()->text(), L("Edit_Button"));
  }

  void pushListRefusesAFriendRequest() {
    // A separate directory keeps this list apart from the previous test's file. The test does not
    // create it, so the file read at the end must come from the list's own saving.
    PushList list(home_.filePath("pushes2").toStdString());
    auto m = std::make_shared<PushMessage>();
    m->remark = "mtype=fapush;ud=4004;ui=dave";
    m->alert = "dave asks to be friends";
    list.addPushMessage(m);
    int refreshed = 0;
    PushListEnvironment env;
    env.pushes = &list;
    env.account = [] { return std::string("taken@example.org"); };
    env.refreshAccount = [&] { ++refreshed; };
    PushListViewController screen(env);
    // No navigation controller shows this screen, so its view is loaded by hand before a row is
    // selected.
    screen.loadViewIfNeeded();
    screen.didSelectRow(0);
    QTRY_VERIFY(UIAlertView::lastOpenAlert());
    // Index 0 is REFUSE, which goes to frirefuse.php with the sender's ud and ui.
    UIAlertView::lastOpenAlert()->pressButton(0);
    QVERIFY(waitForRequests("frirefuse.php", 1));
    const auto r = requests("frirefuse.php")[0];
    QCOMPARE(r["fields"].value("ud", ""), std::string("4004"));
    QCOMPARE(r["fields"].value("ui", ""), std::string("dave"));
    QVERIFY(!screen.isAdd());
    // A refusal has no follow-up. Deleting the last message leaves an empty stored list.
    screen.commitDelete(0);
    QCOMPARE(screen.table()->rowCount(), 0);
    QCOMPARE(refreshed, 0);
    // An empty array has to be stored: a missing or unreadable file makes python() return nullopt,
    // which does not equal "0\n".
    QCOMPARE(python("import plistlib,sys; print(len(plistlib.load(open(sys.argv[1],'rb'))))",
                    {QString::fromStdString(list.filePath("taken@example.org"))}),
             std::optional<QByteArray>("0\n"));
  }
};

// Supplies main() with an application object and runs the slots. The .moc include after it is
// needed because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(AccountScreensE2E)
#include "test_manage_account_e2e.moc"
