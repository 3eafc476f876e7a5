#include "base/datamodel/FriendsManage.h"

#include <mutex>

namespace samblor {

FriendsManage& FriendsManage::sharedInstance() {
  static std::mutex creation;
  static FriendsManage* instance = nullptr;
  std::lock_guard<std::mutex> lock(creation);
  if (!instance) instance = new FriendsManage();  // lives as long as the process
  return *instance;
}

}  // namespace samblor
