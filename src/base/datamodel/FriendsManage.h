#pragma once
// The account's friends as the last sign-in delivered them. The list itself is handed out: its
// users empty, refill and edit it directly, all on the main thread.

#include <memory>
#include <vector>

#include "base/datamodel/Friend.h"

namespace samblor {

class FriendsManage {
 public:
  static FriendsManage& sharedInstance();
  FriendsManage() = default;

  std::vector<std::shared_ptr<Friend>>& friends() { return friends_; }
  void addFriend(std::shared_ptr<Friend> f) {
    if (f) friends_.push_back(std::move(f));
  }
  int count() const { return static_cast<int>(friends_.size()); }
  // nullptr out of range.
  std::shared_ptr<Friend> friendAtIndex(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= friends_.size()) return nullptr;
    return friends_[static_cast<size_t>(index)];
  }

 private:
  std::vector<std::shared_ptr<Friend>> friends_;
};

}  // namespace samblor
