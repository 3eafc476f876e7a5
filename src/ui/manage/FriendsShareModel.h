#pragma once
// The rules of the share-with-friends screen, apart from its widgets: the rows (friends of the
// account, those the device is already shared with marked and not selectable), the choice, the
// "share.php" request and what its reply does.
//
// The choice belongs to one screen: a new screen starts with no friend chosen, whatever an earlier
// one left, and the account's friend records are never marked (they are shared with the rest of
// the application). Friends are told apart by id, so a friend list replaced while the screen is
// open keeps the choice of the friends still in it.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/utilities/AccountRequest.h"

namespace samblor {

class Device;
class FriendsManage;
class TQDeviceManager;

class FriendsShareModel {
 public:
  static constexpr const char* kScript = "share.php";
  static constexpr const char* kSharedPrefix = "[已分享]";

  enum class RowImage { None, Selected, NotSelected };
  struct Row {
    int friID = 0;
    std::string text;       // the name, or "[已分享]" and the name
    RowImage image = RowImage::NotSelected;
    bool alreadyShared = false;
  };

  // What a reply asks of the screen.
  struct Outcome {
    bool ignored = false;    // not a JSON object or empty: only the table is reloaded
    bool success = false;    // shared: the share list grew, the choice is cleared, the screen closes
    std::optional<std::string> alertKey;  // the alert's message key; "" for an alert with no message
  };

  FriendsShareModel(int deviceID, FriendsManage& friends, TQDeviceManager& devices);

  int deviceID() const { return deviceID_; }
  // Another device: the choice starts again.
  void setDeviceID(int deviceID) {
    deviceID_ = deviceID;
    selected_.clear();
  }

  std::vector<Row> rows() const;
  int numberOfRows() const;
  // Flips the friend's choice; a friend the device is already shared with stays unchosen.
  void selectRow(int row);
  bool isSelected(int friID) const { return selected_.count(friID) != 0; }
  void clearSelection() { selected_.clear(); }
  int selectedCount() const;

  // The chosen friends' ids in the friend list's order, joined by ";"; "" when none.
  std::string slist() const;
  // The request's fields in the script's order: "ud", "id", "slist".
  static std::vector<AccountField> shareFields(long long ud, int deviceID, const std::string& slist);

  // The reply's meaning; success also applies it (the share list grows by `slistStr`, the choice
  // is cleared).
  Outcome handleReply(const AccountReply& reply, const std::string& slistStr);
  static Outcome outcomeFor(const AccountReply& reply);

  // The ids of a share list ("5,3"), each read as an integer (leading digits).
  static std::vector<int> shareListIds(const std::string& list);
  // The share list after a share of `slistStr` ("3;8"): its ids appended, joined by ",".
  static std::string appendedShareList(const std::optional<std::string>& list, const std::string& slistStr);

 private:
  std::shared_ptr<Device> device() const;
  bool isSharedWith(const std::vector<int>& shared, int friID) const;

  int deviceID_;
  FriendsManage& friends_;
  TQDeviceManager& devices_;
  std::set<int> selected_;
};

}  // namespace samblor
