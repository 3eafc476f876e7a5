#pragma once
// A stand-in for the main screen: it turns the sign-in reply's lists into the process-wide device
// and friend lists, as the main screen does, and lists them. The records:
//   devices: records separated by ";", fields by "|": number, cloud id or "address:port", name,
//            login user, login password, channel count[, friends (own list only)];
//   friends: "number|account|name" records separated by ";".

#include <QListWidget>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/viewing/MainScreen.h"
#include "base/datamodel/Friend.h"
#include "device/Device.h"
#include "ui/viewing/LiveGridScreen.h"

class QLabel;

namespace samblor {

class TQDeviceManager;
class FriendsManage;

class MainScreenPlaceholder : public MainScreen {
  Q_OBJECT
 public:
  explicit MainScreenPlaceholder(TQDeviceManager* manager = nullptr, FriendsManage* friends = nullptr);
  ~MainScreenPlaceholder() override;

  void setDeviceList(const std::optional<std::string>& own, const std::optional<std::string>& pub,
                     const std::optional<std::string>& shared) override;
  void setFriends(const std::optional<std::string>& friends) override;
  void playWithPush(std::shared_ptr<Device> device) override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // The parsing rules, shared with tests. nullptr for a record the list does not accept.
  static std::shared_ptr<Device> parseOwnRecord(const std::string& record);
  static std::shared_ptr<Device> parsePublicRecord(const std::string& record);
  static std::shared_ptr<Friend> parseFriendRecord(const std::string& record);
  static std::vector<std::string> split(const std::string& text, char separator);

  QListWidget* ownList() const { return ownList_; }
  QListWidget* publicList() const { return publicList_; }
  QListWidget* friendList() const { return friendList_; }
  std::shared_ptr<Device> lastPushedDevice() const { return pushed_; }
  // The live screen opened by the last tap on a device row, if it still exists.
  LiveGridScreen* liveScreen() const { return live_; }
  // Opens the live screen for the device of `deviceId` (what a tap on its row does).
  void openLive(int deviceId);

 private:
  void reload();
  TQDeviceManager& manager() const;
  FriendsManage& friendsStore() const;

  TQDeviceManager* manager_;
  FriendsManage* friends_;
  QListWidget* ownList_;
  QListWidget* publicList_;
  QListWidget* friendList_;
  QLabel* status_;
  std::shared_ptr<Device> pushed_;
  QPointer<LiveGridScreen> live_;
};

}  // namespace samblor
