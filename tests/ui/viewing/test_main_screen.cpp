// The main screen without a device: tiles from the sign-in lists, the one pending start, the
// selection surviving rebuilds, the poll on virtual time, application events, the More panel,
// navigation and its hooks, the share panel's refusals, logout and the stored quality marker.
// Screenshots of each layout go to the build folder.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include "base/datamodel/FriendsManage.h"
#include "base/utilities/AccountRequest.h"
#include "base/utilities/Base64_Rc4.h"
#include "base/utilities/FileManager.h"
#include "base/utilities/NETStatusObj.h"
#include "device/TQDeviceManager.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "support/StepClock.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/manage/HelpViewController.h"
#include "ui/manage/MessagingShareKit.h"
#include "ui/manage/MoreMenu.h"
#include "ui/manage/MoreViewController.h"
#include "ui/manage/WIFIViewController.h"
#include "ui/viewing/FileMgmtController.h"
#include "ui/manage/DeviceShareTexts.h"
#include "ui/viewing/ViewController.h"

using namespace samblor;

namespace {

// Devices on a loopback port nothing listens on: a start fails without the network.
std::string quietRecord(int id, const std::string& name, int channels) {
  return std::to_string(id) + "|127.0.0.1:1|" + name + "|admin|pw|" + std::to_string(channels);
}

struct Screen : UIViewController {};

struct Kit : MessagingShareKit {
  std::vector<SendMessageToMessagingAppReq> sent;
  bool accept = true;
  bool sendReq(const SendMessageToMessagingAppReq& r) override {
    sent.push_back(r);
    return accept;
  }
};

QStringList labels(const std::vector<deviceBtnView*>& tiles) {
  QStringList out;
  for (auto* t : tiles) out << t->nameLab()->text();
  return out;
}

}  // namespace

class MainScreenTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  ManualClock clock_;
  std::unique_ptr<MainQueue> timers_;
  std::unique_ptr<MainQueueBridge> bridge_;
  AppWorkDelegate* registered_ = nullptr;

  void advance(Duration d) { test::advanceInSteps(clock_, *timers_, d); }

  std::unique_ptr<ViewController> makeScreen(QSize size = {320, 568}, bool tmp = false) {
    auto s = std::make_unique<ViewController>(nullptr, nullptr, timers_.get());
    s->setIsTmp(tmp);
    s->resize(size);
    s->loadViewIfNeeded();
    s->viewWillAppear(false);
    s->show();
    s->viewDidAppear(false);
    return s;
  }

  void tap(deviceBtnView* tile) { QTest::mouseClick(tile->button(), Qt::LeftButton); }

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    qputenv("SAMBLOR_HOME", home_.path().toUtf8());
    FileManager::resetSharedInstance();
    mainQueue().bindToCurrentThread();
    bridge_ = std::make_unique<MainQueueBridge>();
    timers_ = std::make_unique<MainQueue>(clock_);
    timers_->bindToCurrentThread();
    NETStatusObj::sharedInstance().reset();
    NETStatusObj::sharedInstance().setIsHaveNet(false);
    UIAlertView::installAsUtilityPresenter();
    AppWorkRegistry::install([this](AppWorkDelegate* d) { registered_ = d; }, [this] { return registered_; });
  }

  void init() { UserDefaults::standardUserDefaults().setBool("login", true); }

  void cleanup() {
    for (auto* a : UIAlertView::openAlerts()) a->dismiss();
    MainScreenSeams::shared() = {};
    MessagingShareKit::setShared(nullptr);
    TQDeviceManager::sharedInstance().removeAllDevice();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void cleanupTestCase() {
    AppWorkRegistry::install({}, {});
    QTest::qWait(200);
    bridge_.reset();
  }

  // One tile per channel in each strip, labelled "<name>-<channel>", placed by the strip rules.
  void tilesFollowTheLists() {
    auto main = makeScreen();
    main->setDeviceList("12|ABCDEF1234|Door|admin||4|3,5;13|U13|Zero|u|p|0;12|DUP|Dup|u|p|2;14|x|y|z|w",
                        "9|PUB0001|Square|u|p|1|x;10|1.2.3.4:5|IP|u|p|1|x;11|P11|Six|u|p|1", std::nullopt);
    // The second record with number 12 is listed and shows the first record's channels.
    QCOMPARE(labels(main->priBtnArr()), (QStringList{"Door-1", "Door-2", "Door-3", "Door-4", "Zero-1", "Door-1",
                                                     "Door-2", "Door-3", "Door-4"}));
    QCOMPARE(labels(main->pulBtnArr()), QStringList{"Square-1"});
    QCOMPARE(main->priBtnArr()[0]->device()->friends().value_or(""), std::string("3,5"));
    QCOMPARE(main->priBtnArr()[5]->device(), main->priBtnArr()[0]->device());
    QCOMPARE(main->priBtnArr()[1]->geometry(), QRect(121, 5, 80, 80));
    // 9 tiles of 106.65 points: three portrait pages.
    QCOMPARE(main->devices1Scroll()->widget()->width(), 960);
    QCOMPARE(main->priBtnArr()[0]->backView()->geometry(), QRect(0, 0, 80, 62));
    QCOMPARE(main->priBtnArr()[0]->nameLab()->geometry(), QRect(10, 60, 70, 20));
    QVERIFY(!main->priBtnArr()[0]->showsLastFrame());
    // Portrait: own strip shown, public hidden; the public tab swaps them.
    QVERIFY(main->devices1Scroll()->isVisible());
    QVERIFY(!main->devices2Scroll()->isVisible());
    QTest::mouseClick(main->findChild<QPushButton*>("pubBtn"), Qt::LeftButton);
    QCOMPARE(main->selectIndex(), 1);
    QVERIFY(main->devices2Scroll()->isVisible());
    QVERIFY(!main->devices1Scroll()->isVisible());
    QVERIFY(main->findChild<QWidget*>("tabline2")->isVisible());

    // Landscape rows use the landscape constants and white labels.
    main->resize(568, 320);
    main->layoutSubviewsForOrientationChange();
    QVERIFY(!main->isPortrait());
    QCOMPARE(main->priBtnArr()[1]->geometry(), QRect(103, 5, 80, 80));
    QCOMPARE(main->priBtnArr()[0]->nameLab()->palette().color(QPalette::WindowText), QColor(Qt::white));

    // The online icon follows the record once the strips are rebuilt.
    auto door = main->priBtnArr()[0]->device();
    door->setIsOnLine(true);
    main->priBtnArr()[0]->reloadStateImage();
    auto icon = std::dynamic_pointer_cast<const StateIcon>(door->btImage());
    QVERIFY(icon);
    QCOMPARE(icon->name(), QString("icon_state2.png"));
    door->setIsOnLine(false);
    main->priBtnArr()[0]->reloadStateImage();
    QCOMPARE(std::dynamic_pointer_cast<const StateIcon>(door->btImage())->name(), QString("icon_state3.png"));
  }

  // A tap starts its channel 0.6 s later; every later tap replaces the pending start.
  void oneTapOnePendingStart() {
    auto main = makeScreen();
    main->setDeviceList(quietRecord(21, "Alpha", 1) + ";" + quietRecord(22, "Beta", 2), std::nullopt, std::nullopt);
    ChannelViewController* cell = main->grid()->channelViewControllerAtIndex(0);

    struct Case {
      const char* name;
      std::vector<std::pair<int, int>> taps;  // (tile index, ms before the next tap)
      QString title;                          // after the last pending start was due
      int deviceId, channel;
    };
    const Case cases[] = {
        {"one tap", {{0, 0}}, "Alpha", 21, 0},
        {"tap, then the same tile again before the start", {{0, 300}, {0, 0}}, "", -1, -1},
        {"tap, then another tile", {{0, 300}, {2, 0}}, "Beta", 22, 1},
        {"three quick taps on three tiles", {{0, 100}, {1, 100}, {2, 0}}, "Beta", 22, 1},
    };
    for (const auto& c : cases) {
      qInfo() << c.name;
      for (auto [index, wait] : c.taps) {
        tap(main->priBtnArr()[static_cast<size_t>(index)]);
        advance(std::chrono::milliseconds(wait));
      }
      // Nothing before 0.6 s after the last tap.
      advance(std::chrono::milliseconds(599));
      QCOMPARE(main->titleLab()->text(), QString());
      advance(std::chrono::milliseconds(1));
      QCOMPARE(main->titleLab()->text(), c.title);
      if (c.deviceId != -1) {
        QCOMPARE(cell->deviceId(), c.deviceId);
        QCOMPARE(cell->channel(), c.channel);
        int selected = 0;
        for (auto* t : main->priBtnArr()) selected += t->isSelect();
        QCOMPARE(selected, 1);
      } else {
        QCOMPARE(cell->state(), 0);
      }
      // Nothing else is pending.
      advance(std::chrono::seconds(2));
      QCOMPARE(main->titleLab()->text(), c.title);
      for (auto* t : main->priBtnArr())
        if (t->isSelect()) tap(t);
      QCOMPARE(main->titleLab()->text(), QString());
      QTRY_VERIFY(cell->isControlIdle());
      main->setDeviceList(quietRecord(21, "Alpha", 1) + ";" + quietRecord(22, "Beta", 2), std::nullopt, std::nullopt);
    }
  }

  // The last tapped device and the tiles hold their records; a rebuild that drops the watched
  // device stops it, and a rebuild that keeps it keeps the selection.
  void selectionSurvivesRebuilds() {
    auto main = makeScreen();
    const std::string lists = quietRecord(31, "Gamma", 1) + ";" + quietRecord(32, "Delta", 1);
    main->setDeviceList(lists, std::nullopt, std::nullopt);
    tap(main->priBtnArr()[1]);
    advance(std::chrono::milliseconds(600));
    QCOMPARE(main->titleLab()->text(), QString("Delta"));
    std::weak_ptr<Device> watched = main->device();

    main->setDeviceList(lists, std::nullopt, std::nullopt);
    deviceBtnView* delta = nullptr;
    for (auto* t : main->priBtnArr())
      if (t->device()->deviceId() == 32) delta = t;
    QVERIFY(delta);
    QVERIFY(delta->isSelect());
    QCOMPARE(main->titleLab()->text(), QString("Delta"));

    // Dropped while it plays: stopped and deselected; the screen's record is still whole.
    main->setDeviceList(quietRecord(31, "Gamma", 1), std::nullopt, std::nullopt);
    QCOMPARE(main->titleLab()->text(), QString());
    QCOMPARE(main->grid()->channelViewControllerAtIndex(0)->state(), 0);
    QVERIFY(!watched.expired());
    QCOMPARE(main->device()->name(), std::string("Delta"));
    for (auto* t : main->priBtnArr()) QVERIFY(!t->isSelect());
    advance(std::chrono::seconds(2));
    QTRY_VERIFY(main->grid()->channelViewControllerAtIndex(0)->isControlIdle());
  }

  // A failed session deselects the tiles without a stop request; stopped cells reset the controls.
  void cellEventsResetTheControls() {
    auto main = makeScreen({568, 320});
    main->setDeviceList(quietRecord(41, "Eps", 1), std::nullopt, std::nullopt);
    tap(main->priBtnArr()[0]);
    advance(std::chrono::milliseconds(600));
    QCOMPARE(main->getcmccontrollersid(), std::vector<int>{41});
    main->channelViewControllerSessionFailedForDevice(nullptr, 41, 0);
    QVERIFY(!main->priBtnArr()[0]->isSelect());
    QCOMPARE(main->titleLab()->text(), QString());
    QVERIFY(!main->isStart());

    for (const char* name : {"rcBtn", "moBtn", "wtBtn"}) main->button(name)->setChecked(true);
    main->channelViewControllerDidFailedTalk(nullptr, true);
    QVERIFY(!main->button("wtBtn")->isChecked());
    main->channelViewControllerDidStop(nullptr, true);
    for (const char* name : {"rcBtn", "moBtn", "wtBtn"}) QVERIFY2(!main->button(name)->isChecked(), name);

    // Without video the toggles do nothing.
    for (const char* name : {"rcBtn", "moBtn", "wtBtn"}) {
      QTest::mouseClick(main->button(name), Qt::LeftButton);
      QVERIFY2(!main->button(name)->isChecked(), name);
    }
    QCOMPARE(main->tabButtons().size(), size_t(10));
    QCOMPARE(main->button("ssBtn")->geometry(), QRect(20, 5, 35, 35));
    QCOMPARE(main->button("tdBtn")->geometry(), QRect(695, 5, 35, 35));
    main->grid()->channelViewControllerAtIndex(0)->stopLive();
    QVERIFY(main->getcmccontrollersid().empty());
    QTRY_VERIFY(main->grid()->channelViewControllerAtIndex(0)->isControlIdle());
  }

  // Sign-in polls at once, 61 s later and every 60 s; a second sign-in replaces the timer; the
  // foreground adds one pass; logout stops it.
  void pollRunsOnVirtualTime() {
    auto main = makeScreen();
    const std::string own = quietRecord(51, "Zeta", 1);
    main->setDeviceList(own, std::nullopt, std::nullopt);
    QCOMPARE(main->searchPasses(), 1);
    advance(std::chrono::milliseconds(60900));
    QCOMPARE(main->searchPasses(), 1);
    advance(std::chrono::milliseconds(200));
    QCOMPARE(main->searchPasses(), 2);
    advance(std::chrono::seconds(60));
    QCOMPARE(main->searchPasses(), 3);

    main->setDeviceList(own, std::nullopt, std::nullopt);
    QCOMPARE(main->searchPasses(), 4);
    advance(std::chrono::seconds(61));
    QCOMPARE(main->searchPasses(), 5);
    advance(std::chrono::seconds(60));
    QCOMPARE(main->searchPasses(), 6);

    main->applicationEnterForeground();
    QCOMPARE(main->searchPasses(), 7);
    // The pass's end refreshes the strips (the controller reports it 3 s after the loop).
    QTRY_VERIFY_WITH_TIMEOUT((timers_->drain(), main->pollPassesEnded() >= 1), 20000);

    main->handleLogoutReply(1, false, false, "");
    QVERIFY(!main->isPollTimerRunning());
    advance(std::chrono::seconds(300));
    QCOMPARE(main->searchPasses(), 7);
    QVERIFY(!UserDefaults::standardUserDefaults().boolForKey("login"));

    // Signed out with devices listed: no poll.
    main->setDeviceList(own, std::nullopt, std::nullopt);
    QCOMPARE(main->searchPasses(), 7);
    // No devices at all: the poll starts.
    main->setDeviceList("", std::nullopt, std::nullopt);
    QCOMPARE(main->searchPasses(), 8);
  }

  // Temporary mode polls from the start and stops when it goes back; no menu, 8 bar buttons.
  void temporaryModePollStops() {
    Screen root;
    UINavigationController nav(&root);
    nav.resize(320, 568);
    nav.show();
    auto main = std::make_unique<ViewController>(nullptr, nullptr, timers_.get());
    main->setIsTmp(true);
    TQDeviceManager::sharedInstance().priList().clear();
    nav.pushViewController(main.get(), false);
    QTRY_COMPARE(nav.topViewController(), static_cast<UIViewController*>(main.get()));
    QCOMPARE(main->searchPasses(), 1);
    QVERIFY(!main->findChild<QPushButton*>("menuBtn"));
    QVERIFY(!main->moreViewController());
    QCOMPARE(main->tabButtons().size(), size_t(8));
    QVERIFY(!main->findChild<QPushButton*>("ssBtn")->isVisible());
    advance(std::chrono::seconds(61));
    QCOMPARE(main->searchPasses(), 2);
    main->back();
    QTRY_COMPARE(nav.topViewController(), static_cast<UIViewController*>(&root));
    QVERIFY(!main->isPollTimerRunning());
    advance(std::chrono::seconds(180));
    QCOMPARE(main->searchPasses(), 2);
  }

  // The screen registers for the application's events when it is about to appear and resigns
  // when it goes; going inactive stops the video unless a share to the messaging app is open.
  void applicationEvents() {
    auto kit = std::make_shared<Kit>();
    MessagingShareKit::setShared(kit);
    {
      auto main = makeScreen({568, 320});
      QCOMPARE(registered_, static_cast<AppWorkDelegate*>(main.get()));
      main->setDeviceList(quietRecord(61, "Eta", 1), std::nullopt, std::nullopt);
      tap(main->priBtnArr()[0]);
      advance(std::chrono::milliseconds(600));
      QCOMPARE(main->titleLab()->text(), QString("Eta"));
      main->applicationWillResignActive();
      QVERIFY(!main->priBtnArr()[0]->isSelect());
      QCOMPARE(main->titleLab()->text(), QString());
      QCOMPARE(main->grid()->channelViewControllerAtIndex(0)->state(), 0);

      // During an accepted chat share the video keeps running.
      tap(main->priBtnArr()[0]);
      advance(std::chrono::milliseconds(600));
      main->shareTheDeviceToWeixin();
      UIAlertView* ask = UIAlertView::lastOpenAlert();
      QVERIFY(ask);
      QCOMPARE(ask->messageKey(), QString("SHARE_CONFIRM"));
      ask->pressButton(1);
      QCOMPARE(kit->sent.size(), size_t(1));
      QCOMPARE(kit->sent[0].scene, 0);
      QVERIFY(main->isWeixin());
      main->applicationWillResignActive();
      QVERIFY(main->priBtnArr()[0]->isSelect());
      main->applicationEnterForeground();
      QVERIFY(!main->isWeixin());
      // Refused by a missing messaging app: the alert, and no share in progress.
      kit->accept = false;
      main->shareTheDeviceToWeixin();
      UIAlertView::lastOpenAlert()->pressButton(1);
      QCOMPARE(UIAlertView::lastOpenAlert()->messageKey(), QString("WeChat_NOT_INS"));
      QVERIFY(!main->isWeixin());
      // Declining the question sends nothing.
      UIAlertView::lastOpenAlert()->dismiss();
      main->shareTheDeviceToWeixin();
      UIAlertView::lastOpenAlert()->pressButton(0);
      QCOMPARE(kit->sent.size(), size_t(2));
      tap(main->priBtnArr()[0]);
      QTRY_VERIFY(main->grid()->channelViewControllerAtIndex(0)->isControlIdle());
    }
    QCOMPARE(registered_, nullptr);
  }

  // The moments share: a web page whose address carries the ciphered share link, escaped so that
  // Base64's "+", "/" and "=" survive; the link itself leads back to the device channel.
  void momentsShareEscapesTheLink() {
    auto kit = std::make_shared<Kit>();
    MessagingShareKit::setShared(kit);
    auto main = makeScreen({568, 320});
    // A "/" in the password would shift the link's fields unless escaped.
    main->setDeviceList("66|CLOUD66|Mu Cam|admin|p+w=x/y|2", std::nullopt, std::nullopt);
    tap(main->priBtnArr()[1]);
    advance(std::chrono::milliseconds(600));
    main->shanrTheDeviceToWeixinFriends();
    UIAlertView* ask = UIAlertView::lastOpenAlert();
    QVERIFY(ask);
    QCOMPARE(ask->messageKey(), QString("SHARE_CONFIRM"));
    ask->pressButton(1);
    QCOMPARE(kit->sent.size(), size_t(1));
    const auto& req = kit->sent[0];
    QCOMPARE(req.scene, 1);
    QVERIFY(req.message.kind == MessagingMediaMessage::Kind::WebPage);
    const QString prefix = QString::fromStdString(Settings::shared().string("sharePageHost")) + "/geturl.php?url=";
    const QString address = QString::fromStdString(req.message.webpageUrl);
    QVERIFY2(address.startsWith(prefix), qPrintable(address));
    const QString value = address.mid(prefix.size());
    for (QChar c : value) QVERIFY2(c.isLetterOrNumber() || QString("-._~%").contains(c), qPrintable(value));
    const QUrl url(address);
    QVERIFY(url.isValid());
    const std::string ciphered = QUrlQuery(url).queryItemValue("url", QUrl::FullyDecoded).toStdString();
    const auto link = Base64_Rc4::base64_rc4_decode(ciphered, AccountRequest::accountKey());
    QVERIFY(link);
    QVERIFY2(QString::fromStdString(*link).startsWith(
                 QString::fromStdString(Settings::shared().string("messagingScheme")) + "://shareinfo/66/CLOUD66/"),
             link->c_str());
    const auto fields = DeviceShareTexts::parseShareLink(*link);
    QVERIFY2(fields, link->c_str());
    QCOMPARE(fields->deviceId, 66);
    QCOMPARE(fields->udid, std::string("CLOUD66"));
    QCOMPARE(fields->name, std::string("Mu Cam"));
    QCOMPARE(fields->userName, std::string("admin"));
    QCOMPARE(fields->password, std::string("p+w=x/y"));
    QCOMPARE(fields->channel, 1);
    QVERIFY(main->isWeixin());
    tap(main->priBtnArr()[1]);
    QTRY_VERIFY(main->grid()->channelViewControllerAtIndex(0)->isControlIdle());
  }

  // The quality marker lives under an escaped key of its own: a device called "login" does not
  // sign the user out.
  void qualityMarkerCannotOverwriteSettings() {
    auto main = makeScreen({568, 320});
    main->setDeviceList("71|login|Theta|u|p|1", std::nullopt, std::nullopt);
    tap(main->priBtnArr()[0]);
    advance(std::chrono::milliseconds(600));
    auto& defaults = UserDefaults::standardUserDefaults();
    for (int which : {1, 2, 0}) {
      main->changeLiveType(which);
      QCOMPARE(defaults.integerForKey("streamQuality.login"), int64_t(6 - which));
      QVERIFY(defaults.boolForKey("login"));
      QCOMPARE(main->findChild<QPushButton*>(which == 0 ? "highBtn" : which == 1 ? "centerBtn" : "lowBtn")->isChecked(),
               true);
    }
    // The panel does not open without video.
    main->showLiveTypeButton();
    QVERIFY(!main->typeview()->isVisible());
    tap(main->priBtnArr()[0]);
    QTRY_VERIFY(main->grid()->channelViewControllerAtIndex(0)->isControlIdle());
  }

  // The More panel, the help overlay, the screens the menu opens and the hooks for the others.
  void panelsAndNavigation() {
    Screen root;
    UINavigationController nav(&root);
    nav.resize(320, 568);
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    auto main = std::make_unique<ViewController>(nullptr, nullptr, timers_.get());
    nav.pushViewController(main.get(), false);
    QTRY_COMPARE(nav.topViewController(), static_cast<UIViewController*>(main.get()));
    main->setDeviceList(quietRecord(81, "Iota", 1), std::nullopt, std::nullopt);

    QTest::mouseClick(main->findChild<QPushButton*>("menuBtn"), Qt::LeftButton);
    QVERIFY(main->isShowMore());
    QCOMPARE(main->scrollOffset(), qRound(0.75 * main->width()));
    // The menu page slides in; a quarter of the live page stays in view.
    QTRY_COMPARE(main->visibleOffset(), main->scrollOffset());
    QCOMPARE(main->moreView()->geometry(), QRect(main->width(), 0, main->width(), main->height()));
    main->oneFingerSwipe();
    QVERIFY(!main->isShowMore());
    QCOMPARE(main->scrollOffset(), 0);
    QTRY_COMPARE(main->visibleOffset(), 0);
    main->showMoreView();
    main->showMoreView();
    QVERIFY(!main->isShowMore());

    // Help closes the panel and covers the live area.
    main->showMoreView();
    QVERIFY(MoreMenu::selectRow(main.get(), 0, 5));
    QVERIFY(!main->isShowMore());
    QVERIFY(main->helpView());
    QVERIFY(main->helpView()->isVisible());
    QCOMPARE(main->helpView()->geometry(), main->liveView()->geometry());
    main->helpView()->closeHelpView();

    // Files.
    QVERIFY(MoreMenu::selectRow(main.get(), 0, 2));
    QTRY_VERIFY(qobject_cast<FileMgmtController*>(nav.topViewController()));
    nav.popViewControllerAnimated(false);
    QTRY_COMPARE(nav.topViewController(), static_cast<UIViewController*>(main.get()));
    // Wi-Fi set-up without its menu: the Data Matrix set-up.
    QVERIFY(MoreMenu::selectRow(main.get(), 0, 4));
    QTRY_VERIFY(qobject_cast<WIFIViewController*>(nav.topViewController()));
    nav.popViewControllerAnimated(false);
    QTRY_COMPARE(nav.topViewController(), static_cast<UIViewController*>(main.get()));

    // Hooks: device list (manage, choose for record search), messages, friends.
    std::vector<int> listTypes;
    int messages = 0;
    std::vector<int> friendsFor;
    MainScreenSeams::shared().deviceListScreen = [&](int type) {
      listTypes.push_back(type);
      return std::make_unique<Screen>();
    };
    MainScreenSeams::shared().messagesScreen = [&] {
      ++messages;
      return std::make_unique<Screen>();
    };
    MainScreenSeams::shared().friendsScreen = [&](int id) {
      friendsFor.push_back(id);
      return std::make_unique<Screen>();
    };
    for (int row : {0, 3, 1}) {
      QVERIFY(MoreMenu::selectRow(main.get(), 0, row));
      QTRY_COMPARE(nav.topViewController(), main->pushedScreen());
      nav.popViewControllerAnimated(false);
      QTRY_COMPARE(nav.topViewController(), static_cast<UIViewController*>(main.get()));
    }
    QCOMPARE(listTypes, (std::vector<int>{0, 1}));
    QCOMPARE(messages, 1);
    tap(main->priBtnArr()[0]);
    advance(std::chrono::milliseconds(600));
    main->shareTheDeviceToKavFriend();
    QTRY_COMPARE(nav.topViewController(), main->pushedScreen());
    QCOMPARE(friendsFor, std::vector<int>{81});
    nav.popViewControllerAnimated(false);
    QTRY_COMPARE(nav.topViewController(), static_cast<UIViewController*>(main.get()));

    // The share panel refuses in portrait.
    main->showShareButton();
    QVERIFY(!main->shareView()->isVisible());
    tap(main->priBtnArr()[0]);
    QTRY_VERIFY(main->grid()->channelViewControllerAtIndex(0)->isControlIdle());
  }

  // Landscape: the overlays go and come back with taps on the video; the share panel needs an
  // own device with video.
  void landscapeOverlays() {
    auto main = makeScreen({568, 320});
    main->setDeviceList(quietRecord(91, "Kappa", 1), "92|PUB92|Lambda|u|p|1|x", std::nullopt);
    QVERIFY(main->contrlScrollView()->isVisible());
    QCOMPARE(main->contrlScrollView()->geometry(), QRect(0, 0, 568, 40));
    QCOMPARE(main->devices1Scroll()->geometry(), QRect(0, 230, 568, 90));
    QVERIFY(!main->tabView()->isVisible());
    main->touchesEnded(nullptr);
    QVERIFY(!main->isShareTab());
    QVERIFY(!main->contrlScrollView()->isVisible());
    QVERIFY(!main->devices1Scroll()->isVisible());
    main->touchesEnded(nullptr);
    QVERIFY(main->isShareTab());
    QVERIFY(main->contrlScrollView()->isVisible());
    QVERIFY(main->devices1Scroll()->isVisible());

    // Nothing watched, then a public device, then an own device without video: no panel.
    main->showShareButton();
    QVERIFY(!main->shareView()->isVisible());
    main->showTheDeviceOfPub();
    tap(main->pulBtnArr()[0]);
    advance(std::chrono::milliseconds(600));
    main->showShareButton();
    QVERIFY(!main->shareView()->isVisible());
    tap(main->pulBtnArr()[0]);
    main->showTheDeviceOfPri();
    tap(main->priBtnArr()[0]);
    advance(std::chrono::milliseconds(600));
    main->showShareButton();
    QVERIFY(!main->shareView()->isVisible());
    tap(main->priBtnArr()[0]);
    // Portrait again: bar hidden, tabs back.
    main->resize(320, 568);
    main->layoutSubviewsForOrientationChange();
    QVERIFY(!main->contrlScrollView()->isVisible());
    QVERIFY(main->tabView()->isVisible());
    QCOMPARE(main->grid()->geometry(), QRect(0, 44, 320, 380));
    QTRY_VERIFY(main->grid()->channelViewControllerAtIndex(0)->isControlIdle());
  }

  // The logout question and the service's answers.
  void logoutAnswers() {
    Screen root;
    UINavigationController nav(&root);
    nav.resize(320, 568);
    nav.show();
    auto main = std::make_unique<ViewController>(nullptr, nullptr, timers_.get());
    nav.pushViewController(main.get(), false);
    QTRY_COMPARE(nav.topViewController(), static_cast<UIViewController*>(main.get()));

    main->logoutFromServer();
    UIAlertView* ask = UIAlertView::lastOpenAlert();
    QVERIFY(ask);
    QCOMPARE(ask->tag(), ViewController::kLogoutAlertTag);
    QCOMPARE(ask->messageKey(), QString("IS_LOGOUT"));
    QCOMPARE(ask->buttonKeys(), (QStringList{"NO_BUTTON", "YES_BUTTON"}));
    ask->pressButton(0);
    QVERIFY(UIAlertView::openAlerts().isEmpty());

    struct {
      int re;
      bool ignored, failed;
      QString alert;
    } const cases[] = {
        {2, false, false, "LOGOUT_ERROR"}, {3, false, false, "ACC_ERR"}, {-1, false, false, "AB_COM"},
        {0, false, false, ""},             {1, true, false, ""},         {0, false, true, "no route"},
    };
    for (const auto& c : cases) {
      main->handleLogoutReply(c.re, c.ignored, c.failed, "no route");
      UIAlertView* shown = UIAlertView::lastOpenAlert();
      if (c.alert.isEmpty()) {
        QVERIFY(!shown);
      } else {
        QVERIFY(shown);
        QCOMPARE(c.failed ? shown->messageKey() : shown->titleKey(), c.alert);
        shown->dismiss();
      }
      QCOMPARE(nav.topViewController(), static_cast<UIViewController*>(main.get()));
    }
    main->handleLogoutReply(1, false, false, "");
    QTRY_COMPARE(nav.topViewController(), static_cast<UIViewController*>(&root));
    QVERIFY(!UserDefaults::standardUserDefaults().boolForKey("login"));
  }

  // Screenshots of every layout, for a look; each shows tiles and the grid.
  void screenshotsOfEachLayout() {
    const QString dir = qEnvironmentVariable("SAMBLOR_BUILD_DIR", QDir::tempPath()) + "/screenshots";
    QDir().mkpath(dir);
    struct {
      const char* name;
      const char* idiom;
      QSize size;
    } const layouts[] = {
        {"phone-portrait", "phone", {320, 568}},
        {"phone-landscape", "phone", {568, 320}},
        {"pad-portrait", "pad", {768, 1024}},
        {"pad-landscape", "pad", {1024, 768}},
    };
    for (const auto& l : layouts) {
      Settings::shared().set("idiom", l.idiom);
      // The screen in pixels at two per point, portrait.
      const bool pad = std::string(l.idiom) == "pad";
      Settings::shared().set("screenWidth", pad ? 1536 : 640);
      Settings::shared().set("screenHeight", pad ? 2048 : 1136);
      auto main = makeScreen(l.size);
      main->setDeviceList(quietRecord(101, "Porch", 1) + ";" + quietRecord(102, "NVR", 4), "103|PUB103|Square|u|p|1|x",
                          std::nullopt);
      main->setWindowTitle(l.name);
      QVERIFY(QTest::qWaitForWindowExposed(main.get()));
      QTest::qWait(50);
      const QImage shot = main->grab().toImage();
      QCOMPARE(shot.size(), l.size * shot.devicePixelRatio());
      QVERIFY(shot.save(dir + "/main-" + l.name + ".png"));
      QCOMPARE(main->priBtnArr().size(), size_t(5));
      if (std::string(l.idiom) == "pad" && l.size.width() < l.size.height())
        QCOMPARE(main->grid()->geometry(), QRect(0, 44, 768, 798));
    }
    Settings::shared().set("idiom", "phone");
    Settings::shared().set("screenWidth", 640);
    Settings::shared().set("screenHeight", 1136);
  }
};

QTEST_MAIN(MainScreenTest)
#include "test_main_screen.moc"
