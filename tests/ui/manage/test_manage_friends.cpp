// Sharing a device with friends: the rows and the choice (a table of friend lists and share
// lists), the "share.php" request and what each reply does, the choice not outliving its screen,
// replies after the screen closed, and the request checked by the simulated account service.
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

#include "../../support/SimProcess.h"
#include "base/datamodel/FriendsManage.h"
#include "base/utilities/AccountRequest.h"
#include "base/utilities/Base64_Rc4.h"
#include "device/Device.h"
#include "device/TQDeviceManager.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "ui/kit/BundleImage.h"
#include "ui/kit/Localization.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/FriendsShareModel.h"
#include "ui/manage/FriendsViewController.h"

using namespace samblor;

namespace {

using Row = FriendsShareModel::Row;
using RowImage = FriendsShareModel::RowImage;

// Supplies the friend list and a device manager holding one device. The screens get pointers to
// these members, so a Lists object is declared before the screens that use it.
struct Lists {
  FriendsManage friends;
  TQDeviceManager devices;
  std::shared_ptr<Device> device;
  // A missing share list and an empty one are different inputs: std::nullopt is a device without a
  // list, "" a device whose list has no entries. The default id 40 matches the id most tests open
  // the screen with.
  Lists(const std::vector<std::pair<int, const char*>>& people, std::optional<std::string> sharedWith, int deviceId = 40) {
    for (const auto& [id, name] : people) {
      auto f = std::make_shared<Friend>();
      f->friID = id;
      f->name = name;
      f->account = std::string(name) + "-acct";
      friends.addFriend(f);
    }
    // The pointer is kept as a member so that a test can read the device's share list after the
    // screen has changed it.
    device = std::make_shared<Device>();
    device->setDeviceId(deviceId);
    device->setFriends(std::move(sharedWith));
    devices.addDevice(device);
  }
};

// A request the screen sent, answered by the test.
struct Sent {
  std::string script;
  std::vector<AccountField> fields;
  // Keeping the callback lets a test choose when the reply arrives, even after the screen is gone.
  std::function<void(const AccountReply&)> done;
};

// Builds a reply the way the service sends it: the code is ciphered and Base64-encoded, placed in
// a JSON object as "re", then parsed with the same key. A different key in the two steps would not
// give the code back.
AccountReply replyWithRe(const std::string& re) {
  const std::string key = "k3y";
  return AccountReply::parse("{\"re\":\"" + Base64_Rc4::base64_rc4_encode(re, key) + "\"}", key);
}

// Collects message keys and not translated texts, so the checks do not depend on the language. An
// empty list means no alert; a list with one empty string means an alert without a message.
QStringList openAlertMessages() {
  QStringList out;
  for (auto* a : UIAlertView::openAlerts()) out << a->messageKey();
  return out;
}

void closeAlerts() {
  for (auto* a : UIAlertView::openAlerts()) a->dismiss();
  // Runs pending deleteLater() deletions now. The tests often continue without returning to the
  // event loop, which would otherwise be the one to carry them out.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

// The tests go from the model's rules, to the screen with a replaced request sender, to the screen
// against a simulated service. The queue bridge and the temporary directory are members, so they
// last for the whole run, while alerts are closed after each row.
class FriendsTest : public QObject {
  Q_OBJECT
  MainQueueBridge bridge_;
  QTemporaryDir home_;

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    // The path is set before the first write, so the test's values go to the temporary directory
    // and not to the user's own settings.
    UserDefaults::standardUserDefaults().setPath(home_.filePath("defaults.plist").toStdString());
    UserDefaults::standardUserDefaults().setInteger("ud", 2001);
  }
  // Qt Test also runs this after a failed row, so an alert left open cannot be counted by the next
  // one.
  void cleanup() { closeAlerts(); }

  // --- rules -----------------------------------------------------------------------------------

  void rowsMarkFriendsAlreadySharedWith_data() {
    QTest::addColumn<QString>("shareList");  // "-" for a device without one
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("images");  // 0 none, 1 selected, 2 not selected
    const QString shared = QString::fromUtf8("[已分享]");
    QTest::newRow("no share list") << "-" << QStringList{"Ann", "Bo", "Cy"} << QList<int>{2, 2, 2};
    QTest::newRow("shared with 5") << "5" << QStringList{"Ann", shared + "Bo", "Cy"} << QList<int>{2, 0, 2};
    // An entry is read as an integer from its leading digits: "05" is 5 and "8x" is 8, so Bo and
    // Cy are both marked.
    QTest::newRow("leading zeros and spaces read as integers") << "05,8x" << QStringList{"Ann", shared + "Bo", shared + "Cy"}
                                                               << QList<int>{2, 0, 0};
    // Empty entries between commas stand for nobody; only the 3 counts.
    QTest::newRow("empty entries") << ",,3," << QStringList{shared + "Ann", "Bo", "Cy"} << QList<int>{0, 2, 2};
    QTest::newRow("an id of nobody") << "99" << QStringList{"Ann", "Bo", "Cy"} << QList<int>{2, 2, 2};
  }
  // Compares each row's text and image with the table. Friends already in the share list get the
  // prefix and no image, the others start as not selected.
  void rowsMarkFriendsAlreadySharedWith() {
    QFETCH(QString, shareList);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, images);
    Lists lists({{3, "Ann"}, {5, "Bo"}, {8, "Cy"}},
                shareList == "-" ? std::nullopt : std::optional<std::string>(shareList.toStdString()));
    FriendsShareModel model(40, lists.friends, lists.devices);
    const auto rows = model.rows();
    // The sizes are compared first because the loop indexes rows by the expected texts.
    QCOMPARE(static_cast<int>(rows.size()), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
      QCOMPARE(QString::fromStdString(rows[static_cast<size_t>(i)].text), texts[i]);
      // The numbers in the table are the enum's own values, so reordering RowImage breaks this
      // comparison.
      QCOMPARE(static_cast<int>(rows[static_cast<size_t>(i)].image), images[i]);
    }
  }

  void choiceMakesTheList_data() {
    QTest::addColumn<QList<int>>("taps");  // row indexes tapped in order
    QTest::addColumn<QString>("slist");
    QTest::newRow("none") << QList<int>{} << "";
    QTest::newRow("first only, no trailing separator") << QList<int>{0} << "3";
    // The taps come in the order 8, 3, but the result follows the friend list, not the order of
    // tapping.
    QTest::newRow("3 and 8 in list order") << QList<int>{2, 0} << "3;8";
    QTest::newRow("already shared row chooses nothing") << QList<int>{1} << "";
    // Row 0 is tapped twice, which chooses and then drops id 3, so only 8 is left.
    QTest::newRow("second tap takes it back") << QList<int>{0, 2, 0} << "8";
    // With three rows, -1 and 3 lie just outside both ends. They are ignored and the valid tap
    // still counts.
    QTest::newRow("rows out of range") << QList<int>{-1, 3, 0} << "3";
  }
  void choiceMakesTheList() {
    QFETCH(QList<int>, taps);
    QFETCH(QString, slist);
    Lists lists({{3, "Ann"}, {5, "Bo"}, {8, "Cy"}}, "5");
    FriendsShareModel model(40, lists.friends, lists.devices);
    for (int row : taps) model.selectRow(row);
    QCOMPARE(QString::fromStdString(model.slist()), slist);
    // The account's friend records are never marked by a screen.
    for (const auto& f : lists.friends.friends()) QVERIFY(!f->isSelected);
    // The chosen ids go into the request as one field. An empty choice still builds all three
    // fields; it is the screen, tested further down, that refuses to send it.
    const auto fields = FriendsShareModel::shareFields(2001, 40, model.slist());
    QCOMPARE(fields.size(), size_t{3});
    // The three keys are checked in one string: "ud", "id" and "slist", in that order.
    QCOMPARE(fields[0].key + fields[1].key + fields[2].key, std::string("udidslist"));
    QCOMPARE(fields[0].value, std::string("2001"));
    QCOMPARE(fields[1].value, std::string("40"));
    QCOMPARE(QString::fromStdString(fields[2].value), slist);
    for (const auto& f : fields) QVERIFY(!f.literal);
  }

  void successAppendsToTheShareList_data() {
    QTest::addColumn<QString>("before");  // "-" for none
    QTest::addColumn<QString>("slist");
    QTest::addColumn<QString>("after");
    QTest::newRow("list holding 5") << "5" << "3;8" << "5,3,8";
    QTest::newRow("device without a list gets one") << "-" << "3" << "3";
    QTest::newRow("empty list") << "" << "3;8" << "3,8";
  }
  // The request separates ids with ";" while the device's list uses ",", so "3;8" added to "5"
  // becomes "5,3,8". New ids go at the end without sorting, and a missing or empty list starts
  // without a leading comma.
  void successAppendsToTheShareList() {
    QFETCH(QString, before);
    QFETCH(QString, slist);
    QFETCH(QString, after);
    const auto list = before == "-" ? std::nullopt : std::optional<std::string>(before.toStdString());
    QCOMPARE(QString::fromStdString(FriendsShareModel::appendedShareList(list, slist.toStdString())), after);
  }

  void repliesMapToOutcomes_data() {
    QTest::addColumn<QString>("body");  // "re:<code>" for a ciphered code, else the raw body
    QTest::addColumn<bool>("ignored");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("alert");  // "-" for none
    QTest::newRow("1") << "re:1" << false << true << "SHARE_SUCCESS";
    QTest::newRow("2") << "re:2" << false << false << "DEVICEID_ENEXIST";
    QTest::newRow("3") << "re:3" << false << false << "PARAMETER";
    QTest::newRow("4") << "re:4" << false << false << "FRIENS_UNEXIST";
    QTest::newRow("5") << "re:5" << false << false << "FRIEND_EXIST";
    QTest::newRow("-1") << "re:-1" << false << false << "AB_COM";
    // An unknown code still opens an alert, with an empty key. That differs from "-", which stands
    // for no alert key at all.
    QTest::newRow("0 gives an alert with no message") << "re:0" << false << false << "";
    QTest::newRow("unknown code") << "re:17" << false << false << "";
    // A body without a readable code is ignored: neither success nor alert. The three rows cover
    // text that is no JSON, an object without "re" and a value that is no object.
    QTest::newRow("not JSON") << "<html>" << true << false << "-";
    QTest::newRow("empty object") << "{}" << true << false << "-";
    QTest::newRow("array") << "[1]" << true << false << "-";
  }
  void repliesMapToOutcomes() {
    QFETCH(QString, body);
    QFETCH(bool, ignored);
    QFETCH(bool, success);
    QFETCH(QString, alert);
    // "re:" is cut off and the rest goes through the cipher, so "re:-1" becomes a reply with code
    // -1. Other bodies are parsed as they stand.
    const AccountReply reply = body.startsWith("re:") ? replyWithRe(body.mid(3).toStdString())
                                                      : AccountReply::parse(body.toStdString(), "k3y");
    const auto outcome = FriendsShareModel::outcomeFor(reply);
    QCOMPARE(outcome.ignored, ignored);
    QCOMPARE(outcome.success, success);
    QCOMPARE(outcome.alertKey ? QString::fromStdString(*outcome.alertKey) : QString("-"), alert);
  }

  // --- screen ----------------------------------------------------------------------------------

  void screenShowsRowsWithTheirImages() {
    Lists lists({{3, "Ann"}, {5, "Bo"}}, "5");
    FriendsViewController screen(40, nullptr, &lists.friends, &lists.devices);
    QCOMPARE(screen.deviceID(), 40);
    QVERIFY(!screen.isEdit());
    QCOMPARE(screen.title(), QString("%1|%2").arg(L("SAMBLOR"), L("SELECT_FRI")));
    QCOMPARE(screen.leftBarButtonItem()->image, QString("btn_back.png"));
    QCOMPARE(screen.rightBarButtonItem()->title, L("SURE"));
    QTableWidget* table = screen.tableView();
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), QString("Ann"));
    // The table item keeps the image's name under Qt::UserRole + 1. An icon cannot be compared by
    // file name, so the test reads this value.
    QCOMPARE(table->item(0, 0)->data(Qt::UserRole + 1).toString(), QString("noselect.png"));
    QVERIFY(!table->item(0, 0)->icon().isNull());
    QCOMPARE(table->item(1, 0)->text(), QString::fromUtf8("[已分享]Bo"));
    QVERIFY(table->item(1, 0)->icon().isNull());
    screen.tableViewDidSelectRowAtIndexPath(0);
    QCOMPARE(table->item(0, 0)->data(Qt::UserRole + 1).toString(), QString("select.png"));
    // Another device (not shared with anyone, or not listed): its own rows, nothing chosen.
    screen.setDeviceID(41);
    QCOMPARE(screen.deviceID(), 41);
    // The device manager holds only device 40, so 41 has no share list to read and Bo loses the
    // prefix. The choice made for device 40 is dropped as well.
    QCOMPARE(table->item(1, 0)->text(), QString("Bo"));
    QCOMPARE(table->item(0, 0)->data(Qt::UserRole + 1).toString(), QString("noselect.png"));
  }

  void nothingChosenAsksAndSendsNothing() {
    Lists lists({{3, "Ann"}}, std::nullopt);
    FriendsViewController screen(40, nullptr, &lists.friends, &lists.devices);
    int sent = 0;
    // The lambda accepts any arguments and only counts calls, so any attempt to send would show up
    // in the next check.
    screen.setRequestSender([&](auto&&...) { ++sent; return HttpRequestId{1}; });
    screen.shareDeviceforFriends();
    QCOMPARE(sent, 0);
    QCOMPARE(openAlertMessages(), QStringList{"NO_SELECT_FRI"});
    QCOMPARE(UIAlertView::lastOpenAlert()->buttonKeys(), QStringList{"OK_BUTTON"});
  }

  void choiceDoesNotOutliveTheScreen() {
    Lists lists({{3, "Ann"}, {8, "Cy"}}, std::nullopt);
    // Marks left on the account's records by older code or another screen count for nothing.
    lists.friends.friendAtIndex(1)->setIsSelected(true);
    {
      // The inner scope destroys the first screen before the second is made, which is what shows
      // that no choice passes through the shared friend records.
      FriendsViewController first(40, nullptr, &lists.friends, &lists.devices);
      // Cy's record is marked as selected, yet nothing is chosen: the model keeps its own choice
      // and does not read that mark.
      QCOMPARE(QString::fromStdString(first.model().slist()), QString());
      first.tableViewDidSelectRowAtIndexPath(0);
      QCOMPARE(QString::fromStdString(first.model().slist()), QString("3"));
      // Shown again (a new share from the same screen): nothing chosen.
      first.viewWillAppear(false);
      QCOMPARE(QString::fromStdString(first.model().slist()), QString());
      // Leaves Cy chosen when the first screen is destroyed, so the second one has something it
      // could wrongly pick up.
      first.tableViewDidSelectRowAtIndexPath(1);
    }
    FriendsViewController second(40, nullptr, &lists.friends, &lists.devices);
    QCOMPARE(QString::fromStdString(second.model().slist()), QString());
    QCOMPARE(second.tableView()->item(1, 0)->data(Qt::UserRole + 1).toString(), QString("noselect.png"));
  }

  // Follows one share from the taps to the closed screen. The request is held in sent until the
  // test answers it, which allows the checks in between: the screen is busy and a second tap does
  // not send again.
  void successGrowsTheListAndClosesTheScreen() {
    Lists lists({{3, "Ann"}, {5, "Bo"}, {8, "Cy"}}, "5");
    auto* root = new UIViewController;
    UINavigationController nav(root);
    nav.resize(320, 480);
    nav.show();
    auto* screen = new FriendsViewController(40, nullptr, &lists.friends, &lists.devices);
    std::vector<Sent> sent;
    // The lambda keeps a reference to sent and stores the callback by moving it. Nothing is
    // answered until the test calls done.
    screen->setRequestSender([&](const std::string& script, const std::vector<AccountField>& fields,
                                 std::function<void(const AccountReply&)> done) {
      sent.push_back({script, fields, std::move(done)});
      return HttpRequestId{0};
    });
    nav.pushViewController(screen, false);
    // Tapped in reverse, Cy and then Ann, while the request must carry "3;8" in list order.
    screen->tableViewDidSelectRowAtIndexPath(2);
    screen->tableViewDidSelectRowAtIndexPath(0);
    screen->shareDeviceforFriends();
    QCOMPARE(sent.size(), size_t{1});
    QCOMPARE(sent[0].script, std::string("share.php"));
    QCOMPARE(sent[0].fields[2].value, std::string("3;8"));
    QCOMPARE(screen->slistStr(), std::string("3;8"));
    QVERIFY(screen->isRequestInFlight());
    // A second tap while the request runs sends nothing more.
    screen->shareDeviceforFriends();
    QCOMPARE(sent.size(), size_t{1});

    // The alert and the longer share list are expected as soon as the callback returns. Only the
    // closing of the screen is waited for.
    sent[0].done(replyWithRe("1"));
    QCOMPARE(openAlertMessages(), QStringList{"SHARE_SUCCESS"});
    // The device started with "5", and the chosen "3;8" is added behind it with commas.
    QCOMPARE(lists.device->friends().value_or("-"), std::string("5,3,8"));
    QTRY_COMPARE(nav.topViewController(), root);
    QVERIFY(!screen->isRequestInFlight());
    // The popped screen still belongs to the test, so it is deleted here, after the last check
    // that reads it.
    delete screen;
  }

  // Neither a refusal by the service nor a failed connection may lose the user's choice or touch
  // the device's share list. The second request also proves that the first reply ended the busy
  // state.
  void refusalsAndFailuresLeaveTheChoice() {
    Lists lists({{3, "Ann"}}, std::nullopt);
    FriendsViewController screen(40, nullptr, &lists.friends, &lists.devices);
    std::vector<Sent> sent;
    screen.setRequestSender([&](const std::string& script, const std::vector<AccountField>& fields,
                                std::function<void(const AccountReply&)> done) {
      sent.push_back({script, fields, std::move(done)});
      return HttpRequestId{0};
    });
    screen.tableViewDidSelectRowAtIndexPath(0);
    screen.shareDeviceforFriends();
    sent.back().done(replyWithRe("0"));
    QCOMPARE(openAlertMessages(), QStringList{""});
    QCOMPARE(UIAlertView::lastOpenAlert()->buttonKeys(), QStringList{"OK_BUTTON"});
    // The first alert must be gone, because the next check expects a list with exactly one
    // message.
    closeAlerts();
    QCOMPARE(screen.model().slist(), std::string("3"));
    // Still no list at all, and not merely an empty one.
    QVERIFY(!lists.device->friends());

    screen.shareDeviceforFriends();
    AccountReply failed;
    // No reply code exists here, only an error. The alert then carries the error's localized
    // description in place of a message key.
    failed.error = Error{"NSURLErrorDomain", HttpClient::kCannotConnect};
    sent.back().done(failed);
    QCOMPARE(openAlertMessages(), QStringList{localizedDescription(*failed.error)});
    QCOMPARE(sent.size(), size_t{2});
  }

  void replyAfterTheScreenClosedChangesNothing() {
    // The share list starts empty, so a success that was wrongly applied would turn it into "3"
    // and be seen.
    Lists lists({{3, "Ann"}}, "");
    std::vector<Sent> sent;
    // Both blocks use this sender. It refers to sent, which is declared outside them and therefore
    // still holds the callback once the second screen is destroyed.
    auto sender = [&](const std::string& script, const std::vector<AccountField>& fields,
                      std::function<void(const AccountReply&)> done) {
      sent.push_back({script, fields, std::move(done)});
      return HttpRequestId{0};
    };
    {
      // Closed (left the screen) but still alive.
      FriendsViewController screen(40, nullptr, &lists.friends, &lists.devices);
      screen.setRequestSender(sender);
      screen.tableViewDidSelectRowAtIndexPath(0);
      screen.shareDeviceforFriends();
      // Called directly, as the screen is not inside a navigation controller. From here on a reply
      // may only end the busy state; it must show no alert and change no list.
      screen.viewDidDisappear(false);
      sent.back().done(replyWithRe("1"));
      QVERIFY(openAlertMessages().isEmpty());
      QCOMPARE(lists.device->friends().value_or("-"), std::string(""));
      QVERIFY(!screen.isRequestInFlight());
    }
    {
      // Destroyed.
      auto screen = std::make_unique<FriendsViewController>(40, nullptr, &lists.friends, &lists.devices);
      screen->setRequestSender(sender);
      screen->tableViewDidSelectRowAtIndexPath(0);
      screen->shareDeviceforFriends();
      // The screen is destroyed while its request is open. The stored callback can still be
      // called, so it must notice that the screen is gone before using it.
      screen.reset();
      sent.back().done(replyWithRe("1"));
      // The callback is run a second time with an error code, because a failure would show itself
      // as an alert rather than as a changed list.
      sent.back().done(replyWithRe("-1"));
      QVERIFY(openAlertMessages().isEmpty());
      QCOMPARE(lists.device->friends().value_or("-"), std::string(""));
    }
  }

  // --- against the simulated account service ---------------------------------------------------

  void requestReachesTheAccountService() {
    const std::string config = R"({
      "web": {"log_secrets": false},
      "accounts": [
        {"name": "shareowner1", "password": "owner-pass1", "ud": 3001,
         "own": [{"udid": "SIMF001", "id": 31, "name": "Porch", "shared_with": ["friendbee1"]}],
         "friends": ["friendbee1", "friendcat1"]},
        {"name": "friendbee1", "password": "bee-pass11", "ud": 3002, "nick": "Bee"},
        {"name": "friendcat1", "password": "cat-pass11", "ud": 3003, "nick": "Cat"},
        {"name": "stranger01", "password": "str-pass11", "ud": 3004, "nick": "Str"}
      ]
    })";
    // Starts the simulated service with these accounts and has it log its requests as JSON lines,
    // which the test reads to see what really arrived.
    test::SimProcess sim("sim/run.py", config,
                         {"--config", "{dir}/config.json", "--ephemeral", "--lifetime", "120", "--request-log",
                          "{dir}/requests.log"});
    QVERIFY(sim.ready());
    // The user id must be that of "shareowner1", the account that owns device 31. The value set in
    // initTestCase is not known to the service.
    UserDefaults::standardUserDefaults().setInteger("ud", 3001);
    const std::string log = sim.dir() + "/requests.log";
    // Reads the whole log again on each call and keeps only the "share.php" entries, so requests
    // to other scripts do not disturb the count.
    auto shares = [&] {
      std::vector<nlohmann::json> out;
      for (const auto& e : test::SimProcess::readJsonLines(log))
        if (e.value("script", "") == "share.php") out.push_back(e);
      return out;
    };

    struct Case {
      std::vector<std::pair<int, const char*>> friends;
      std::vector<int> taps;
      const char* slist;
      int re;
      const char* alert;
      const char* listAfter;
    };
    // The cases depend on their order. The first turns the list "3002" into "3002,3003"; the
    // second is refused and must leave exactly that. In the first, the tap on Bee chooses nothing
    // because she is already in the list, so only 3003 is sent.
    const Case cases[] = {
        // Bee already has it; Cat is chosen: shared.
        {{{3002, "Bee"}, {3003, "Cat"}}, {0, 1}, "3003", 1, "SHARE_SUCCESS", "3002,3003"},
        // Someone who is not a friend of the account.
        {{{3004, "Str"}}, {0}, "3004", 4, "FRIENS_UNEXIST", "3002,3003"},
    };
    // Mirrors the service's data: device 31, already shared with user 3002. It stays outside the
    // loop so that the second case sees the list left by the first.
    Lists lists({}, "3002", 31);
    for (const Case& c : cases) {
      // Only the friends are replaced for each case; the device and its share list stay.
      lists.friends.friends().clear();
      for (const auto& [id, name] : c.friends) {
        auto f = std::make_shared<Friend>();
        f->friID = id;
        f->name = name;
        lists.friends.addFriend(f);
      }
      // Counted before sending, so the wait below looks for exactly one new entry.
      const size_t before = shares().size();
      // No request sender is set here, so the screen sends its real request.
      FriendsViewController screen(31, nullptr, &lists.friends, &lists.devices);
      for (int row : c.taps) screen.tableViewDidSelectRowAtIndexPath(row);
      screen.shareDeviceforFriends();
      QTRY_VERIFY_WITH_TIMEOUT(!UIAlertView::openAlerts().isEmpty(), 30000);
      QCOMPARE(openAlertMessages(), QStringList{c.alert});
      // An alert still open would satisfy the wait of the next case at once, before its own reply
      // had come.
      closeAlerts();
      QCOMPARE(lists.device->friends().value_or("-"), std::string(c.listAfter));
      // The log entry may become readable later than the reply, so the count is polled before the
      // last entry is taken.
      QTRY_COMPARE_WITH_TIMEOUT(shares().size(), before + 1, 30000);
      const auto event = shares().back();
      // This checks the service's side of the exchange: the code it answered, no error noted for
      // the request, and the three fields as it received them.
      QCOMPARE(event.value("re", 0), c.re);
      QVERIFY2(!event.contains("error"), event.dump().c_str());
      QCOMPARE(event["fields"].value("ud", ""), std::string("3001"));
      QCOMPARE(event["fields"].value("id", ""), std::string("31"));
      QCOMPARE(event["fields"].value("slist", ""), std::string(c.slist));
    }
  }
};

QTEST_MAIN(FriendsTest)
#include "test_manage_friends.moc"
