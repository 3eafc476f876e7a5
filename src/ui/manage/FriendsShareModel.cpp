/*
 * Combines the account's friend list, the device's share list and the chosen ids into rows, a
 * request text and the effect of the reply. The rows are worked out anew on each call, so a row
 * index holds only for the friend list as it is at that moment. The text sent as the choice must
 * come back with the reply, because a success appends it to the device's share list.
 */
#include "ui/manage/FriendsShareModel.h"

#include <algorithm>

#include "base/datamodel/FriendsManage.h"
#include "device/Device.h"
#include "device/TQDeviceManager.h"

namespace samblor {

FriendsShareModel::FriendsShareModel(int deviceID, FriendsManage& friends, TQDeviceManager& devices)
    : deviceID_(deviceID), friends_(friends), devices_(devices) {}

std::shared_ptr<Device> FriendsShareModel::device() const { return devices_.deviceWithId(deviceID_); }

// Empty parts are skipped, so "5,,3" gives 5 and 3. `end` is held to the list's size, and the step
// to end + 1 then ends the loop after the last part, also for an empty list.
std::vector<int> FriendsShareModel::shareListIds(const std::string& list) {
  std::vector<int> ids;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    if (end > start) ids.push_back(AccountReply::decimalPrefix(std::string_view(list).substr(start, end - start)));
    start = end + 1;
  }
  return ids;
}

bool FriendsShareModel::isSharedWith(const std::vector<int>& shared, int friID) const {
  return std::find(shared.begin(), shared.end(), friID) != shared.end();
}

std::vector<FriendsShareModel::Row> FriendsShareModel::rows() const {
  const auto d = device();
  // A device that is not found or has no share list counts as shared with nobody, so each friend
  // can be chosen.
  const std::vector<int> shared = d && d->friends() ? shareListIds(*d->friends()) : std::vector<int>{};
  std::vector<Row> out;
  for (const auto& f : friends_.friends()) {
    if (!f) continue;
    Row row;
    row.friID = f->friID;
    row.alreadyShared = isSharedWith(shared, f->friID);
    if (row.alreadyShared) {
      row.text = std::string(kSharedPrefix) + f->name;
      row.image = RowImage::None;
    } else {
      row.text = f->name;
      row.image = isSelected(f->friID) ? RowImage::Selected : RowImage::NotSelected;
    }
    out.push_back(std::move(row));
  }
  return out;
}

int FriendsShareModel::numberOfRows() const {
  return static_cast<int>(std::count_if(friends_.friends().begin(), friends_.friends().end(),
                                        [](const auto& f) { return f != nullptr; }));
}

// An index outside the current rows changes nothing. If the friend was shared with after being
// chosen, the old mark is erased and not set again.
void FriendsShareModel::selectRow(int index) {
  const auto all = rows();
  if (index < 0 || index >= static_cast<int>(all.size())) return;
  const Row& row = all[static_cast<size_t>(index)];
  if (row.alreadyShared || isSelected(row.friID)) {
    selected_.erase(row.friID);
    return;
  }
  selected_.insert(row.friID);
}

// Walks the rows rather than taking the size of `selected_`, which may still hold ids of friends
// who have left the list or been shared with since.
int FriendsShareModel::selectedCount() const {
  int n = 0;
  for (const Row& row : rows())
    if (!row.alreadyShared && isSelected(row.friID)) ++n;
  return n;
}

std::string FriendsShareModel::slist() const {
  std::string out;
  std::set<int> written;  // a friend listed twice is sent once
  for (const Row& row : rows()) {
    if (row.alreadyShared || !isSelected(row.friID) || !written.insert(row.friID).second) continue;
    if (!out.empty()) out += ";";
    out += std::to_string(row.friID);
  }
  return out;
}

std::vector<AccountField> FriendsShareModel::shareFields(long long ud, int deviceID, const std::string& slist) {
  return {AccountField::ciphered("ud", std::to_string(ud)), AccountField::ciphered("id", std::to_string(deviceID)),
          AccountField::ciphered("slist", slist)};
}

FriendsShareModel::Outcome FriendsShareModel::outcomeFor(const AccountReply& reply) {
  Outcome outcome;
  if (reply.ignored) {
    outcome.ignored = true;
    return outcome;
  }
  switch (reply.re) {
    case 1: outcome.success = true; outcome.alertKey = "SHARE_SUCCESS"; break;
    case 2: outcome.alertKey = "DEVICEID_ENEXIST"; break;
    case 3: outcome.alertKey = "PARAMETER"; break;
    case 4: outcome.alertKey = "FRIENS_UNEXIST"; break;
    case 5: outcome.alertKey = "FRIEND_EXIST"; break;
    case -1: outcome.alertKey = "AB_COM"; break;
    // An unknown code still asks for an alert, one with no message.
    default: outcome.alertKey = ""; break;
  }
  return outcome;
}

// The request joins ids with ";" and the stored list with ",": "5" and "3;8" give "5,3,8", and no
// list at all gives "3,8".
std::string FriendsShareModel::appendedShareList(const std::optional<std::string>& list, const std::string& slistStr) {
  std::string out = list.value_or(std::string());
  size_t start = 0;
  while (start <= slistStr.size()) {
    const size_t end = std::min(slistStr.find(';', start), slistStr.size());
    if (end > start) {
      if (!out.empty()) out += ",";
      out += slistStr.substr(start, end - start);
    }
    start = end + 1;
  }
  return out;
}

FriendsShareModel::Outcome FriendsShareModel::handleReply(const AccountReply& reply, const std::string& slistStr) {
  Outcome outcome = outcomeFor(reply);
  // A reply other than a success leaves the choice and the share list as they were, so the user
  // can try again.
  if (!outcome.success) return outcome;
  selected_.clear();
  // The account's records carry no choice of this screen, but an older one may have left marks.
  for (const auto& f : friends_.friends())
    if (f) f->setIsSelected(false);
  if (auto d = device()) d->setFriends(appendedShareList(d->friends(), slistStr));
  return outcome;
}

}  // namespace samblor
