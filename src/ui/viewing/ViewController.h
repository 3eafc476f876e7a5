#pragma once
// The main screen after sign-in: the account's own and the public devices as tiles (one per
// channel) in two paged strips, a one-cell live grid that a tap on a tile fills, the control bar
// acting on the grid's selected cell, the online poll, the More panel, the share panel, the help
// overlay, logout and the screens the More menu opens. Main thread only; the poll's network work
// runs on the controller's queues.

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/datamodel/Friend.h"
#include "device/Device.h"
#include "device/TQDeviceManager.h"
#include "device/controller/AllSearchDelegate.h"
#include "platform/SerialQueue.h"
#include "ui/kit/AppWorkDelegate.h"
#include "ui/manage/MoreDelegate.h"
#include "ui/viewing/ChannelMgmtController.h"
#include "ui/viewing/ChannelViewController.h"
#include "ui/viewing/MainScreen.h"
#include "ui/viewing/MainScreenLayout.h"
#include "ui/viewing/deviceBtnView.h"

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;

namespace samblor {

class DataController;
class FriendsManage;
class HelpViewController;
class MoreViewController;
class TQDeviceManager;
class UIAlertView;

// The screens the main screen opens that live elsewhere. Each is a hook the application wires;
// an empty hook leaves its menu row doing nothing. The main screen owns what a hook returns.
struct MainScreenSeams {
  // Share with friends of the account, for a device number.
  std::function<std::unique_ptr<UIViewController>(int deviceId)> friendsScreen;
  // The device list: mgmtType 0 manages devices, 1 chooses one for the record search.
  std::function<std::unique_ptr<UIViewController>(int mgmtType)> deviceListScreen;
  // The push message list.
  std::function<std::unique_ptr<UIViewController>()> messagesScreen;
  // The Wi-Fi set-up menu; without it the Data Matrix set-up opens.
  std::function<std::unique_ptr<UIViewController>()> wifiSetScreen;

  static MainScreenSeams& shared();
};

class ViewController : public MainScreen,
                       public deviceBtnDelegate,
                       public ChannelViewControllerDelegate,
                       public ChannelGridTouchDelegate,
                       public AllSearchDelegate,
                       public AppWorkDelegate,
                       public MoreDelegate {
  Q_OBJECT
 public:
  static constexpr auto kPlayDelay = std::chrono::milliseconds(600);
  static constexpr auto kPollInterval = std::chrono::seconds(60);
  static constexpr int kLogoutAlertTag = 5000;

  // `timers` runs the screen's delays and the poll timer (tests pass a queue on virtual time).
  explicit ViewController(TQDeviceManager* manager = nullptr, FriendsManage* friends = nullptr,
                          DispatchQueue* timers = nullptr);
  ~ViewController() override;

  // ---- MainScreen
  void setDeviceList(const std::optional<std::string>& own, const std::optional<std::string>& pub,
                     const std::optional<std::string>& shared) override;
  void setFriends(const std::optional<std::string>& friends) override;
  void playWithPush(std::shared_ptr<Device> device) override;
  // The device of the last push that asked for a refresh (not shown).
  std::shared_ptr<Device> lastPushedDevice() const { return pushed_device_; }

  // The list rules; nullptr for a record the list does not accept.
  static std::shared_ptr<Device> parseOwnRecord(const std::string& record);
  static std::shared_ptr<Device> parsePublicRecord(const std::string& record);
  static std::shared_ptr<Friend> parseFriendRecord(const std::string& record);

  // ---- tiles
  void reloadDeviceButton();
  void showTheDeviceOfPri();
  void showTheDeviceOfPub();
  void DoWithButtonClick(bool select, std::shared_ptr<Device> device, int channel) override;
  void playLive();

  // ---- live controls
  void snapshot();
  void takeRecord();
  void audioController();
  void talkController();
  void ptzControl(int code);
  void stopAction() { ptzControl(0); }
  void showLiveTypeButton();
  void changeLiveType(int which);  // 0 highest, 1 higher, 2 usual
  void reloadTabButton();
  std::vector<int> getcmccontrollersid() const;

  // ---- ChannelViewControllerDelegate
  void channelViewControllerSessionFailedForDevice(ChannelViewController*, int deviceId, int channel) override;
  void channelViewControllerDidStop(ChannelViewController*, bool stopped) override;
  void channelViewControllerDidFailedTalk(ChannelViewController*, bool failed) override;
  void channelViewControllerShouldReloadButton(ChannelViewController*, std::shared_ptr<Device> device) override;
  // ---- ChannelGridTouchDelegate
  void touchesEnded(ChannelViewController* cell) override;

  // ---- poll
  void beginsearch();
  void beginTimmer();
  void searchAllDeviceState();
  void AllSearchdidEnd() override;
  bool isPollTimerRunning() const;
  int searchPasses() const { return searchPasses_; }
  int pollPassesEnded() const { return pollPassesEnded_; }

  // ---- AppWorkDelegate
  void applicationEnterForeground() override;
  void applicationWillResignActive() override;
  void applicationLoadView() override;

  // ---- MoreDelegate
  void pushToDeviceListView() override;
  void pushtoMessagesView() override;
  void pushToFileView() override;
  void pushToRemoteReord() override;
  void pushToWifiSetView() override;
  void addHelpView() override;
  void logoutFromServer() override;
  void handleLogoutAnswer(int buttonIndex);
  void handleLogoutReply(int re, bool ignored, bool failed, const std::string& errorText);

  // ---- panels
  void showMoreView();
  void oneFingerSwipe();
  void showShareButton();
  void shareTheDeviceToKavFriend();
  void shareTheDeviceToWeixin();
  void shanrTheDeviceToWeixinFriends();
  void back();  // temporary mode

  // ---- view life cycle
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;
  void layoutSubviewsForOrientationChange();

  // ---- state (tests)
  void setIsTmp(bool tmp) { isTmp_ = tmp; }
  bool isTmp() const { return isTmp_; }
  bool isStart() const { return isStart_; }
  bool isShowMore() const { return isShowMore_; }
  bool isShareTab() const { return isShareTab_; }
  bool isPortrait() const { return isPortrait_; }
  bool isWeixin() const { return isWeixin_; }
  int selectIndex() const { return selectIndex_; }
  std::shared_ptr<Device> device() const { return device_; }
  int channel() const { return channel_; }
  const std::vector<deviceBtnView*>& priBtnArr() const { return priBtnArr_; }
  const std::vector<deviceBtnView*>& pulBtnArr() const { return pulBtnArr_; }
  QScrollArea* devices1Scroll() const { return devices1Scroll_; }
  QScrollArea* devices2Scroll() const { return devices2Scroll_; }
  QScrollArea* contrlScrollView() const { return contrlScrollView_; }
  ChannelMgmtController* grid() const { return grid_; }
  QLabel* titleLab() const { return titleLab_; }
  QWidget* liveView() const { return liveView_; }
  QWidget* tabView() const { return tabView_; }
  QWidget* shareView() const { return shareView_; }
  QWidget* typeview() const { return typeview_; }
  QWidget* moreView() const;
  MoreViewController* moreViewController() const { return moreView_.get(); }
  HelpViewController* helpView() const { return helpView_.get(); }
  UIViewController* pushedScreen() const { return pushed_.get(); }
  int scrollOffset() const { return scrollOffset_; }
  // Where the pages are drawn now (the slide may still be under way).
  int visibleOffset() const;
  const MainLayout& currentLayout() const { return layout_; }
  // The bar buttons by member name ("ssBtn", "rcBtn", ...) and the other controls.
  QPushButton* button(const QString& name) const;
  const std::vector<QPushButton*>& tabButtons() const { return tabButtons_; }
  DataController* pollController() const { return datacontrol_.get(); }

 private:
  void buildViews();
  void rebuildStrip(QScrollArea* strip, std::vector<deviceBtnView*>& tiles, DeviceList& list, bool reorder);
  // Shows the own (0) or the public (1) device strip and marks its tab.
  void showStrip(int index);
  void switchOffControls();
  void setScrollOffset(int x, bool animated = false);
  void closeMorePanel();
  void deselectAllTiles(bool tellDelegate);
  // Keeps the screen a More row opened and pushes it (nothing when there is none).
  void pushScreen(std::unique_ptr<UIViewController> screen, bool animated);
  ChannelViewController* selectedCell() const;
  std::string markerKey() const;
  QPushButton* makeBarButton(const QString& name, const QString& normal, const QString& second, bool selectedState);
  bool tallPhone() const;
  TQDeviceManager& manager() const;
  FriendsManage& friendsStore() const;
  void runLater(Duration delay, std::function<void()> work);

  TQDeviceManager* manager_;
  FriendsManage* friends_;
  DispatchQueue* timers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  bool isTmp_ = false, isStart_ = false, isShowMore_ = false, isIn_ = false, isPortrait_ = true,
       isShareTab_ = true, isWeixin_ = false, isClickAudio_ = false;
  int selectIndex_ = 0;
  std::shared_ptr<Device> pushed_device_;
  std::shared_ptr<Device> device_;  // shared with the lists, so a rebuild never frees it
  int channel_ = 0;
  int deviceID_ = -1;
  TimerHandle playPending_;  // the one pending start; every tap resets it

  // poll
  std::unique_ptr<DataController> datacontrol_;
  std::unique_ptr<SerialQueue> queryQueue_;
  std::unique_ptr<Timer> searchTimer_;
  TimerHandle beginTimer_;
  int searchPasses_ = 0;
  int pollPassesEnded_ = 0;

  MainLayout layout_;
  int scrollOffset_ = 0;
  QPointer<QPropertyAnimation> slide_;

  // views
  QWidget* navBar_ = nullptr;
  QLabel* titleLab_ = nullptr;
  QPushButton* menuBtn_ = nullptr;
  QPushButton* backBtn_ = nullptr;
  QWidget* scrollview_ = nullptr;
  QWidget* pages_ = nullptr;
  QWidget* liveView_ = nullptr;
  ChannelMgmtController* grid_ = nullptr;
  QScrollArea* devices1Scroll_ = nullptr;
  QScrollArea* devices2Scroll_ = nullptr;
  QScrollArea* contrlScrollView_ = nullptr;
  QWidget* tabView_ = nullptr;
  QPushButton* priBtn_ = nullptr;
  QPushButton* pubBtn_ = nullptr;
  QWidget* tabline1_ = nullptr;
  QWidget* tabline2_ = nullptr;
  QWidget* shareView_ = nullptr;
  QPushButton* shareBtn_ = nullptr;
  QPushButton* changeBtn_ = nullptr;
  QWidget* typeview_ = nullptr;
  QPushButton *highBtn_ = nullptr, *centerBtn_ = nullptr, *lowBtn_ = nullptr;
  QPushButton *upBtn_ = nullptr, *dnBtn_ = nullptr, *ltBtn_ = nullptr, *rtBtn_ = nullptr;
  std::vector<QPushButton*> allBarButtons_;
  std::vector<QPushButton*> tabButtons_;
  std::vector<deviceBtnView*> priBtnArr_, pulBtnArr_;
  std::unique_ptr<MoreViewController> moreView_;
  std::unique_ptr<HelpViewController> helpView_;
  std::unique_ptr<UIViewController> pushed_;       // the screen the last More row opened
  QPointer<UIAlertView> logoutAlert_;
  uint64_t logoutRequest_ = 0;
};

}  // namespace samblor
