#pragma once
// The signed-in account's push messages, oldest first, kept in one property-list file per
// account. The files live in a folder of their own ("Configuration/Pushes"), named after the
// account with every character outside [A-Za-z0-9_-] written as %XX: no account name can reach
// another file (an account "devices" no longer replaces "devices.plist") or leave the folder.
// Used on the main thread; the list is also guarded by a lock, so a stray reader is harmless.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/datamodel/PushMessage.h"

namespace samblor {

class PushList {
 public:
  static PushList& sharedInstance();
  // `folder` holds the account files; empty means "<configPath>/Pushes".
  explicit PushList(std::string folder = {}) : folder_(std::move(folder)) {}

  void addPushMessage(std::shared_ptr<PushMessage> message);
  int count() const;
  std::shared_ptr<PushMessage> pushAtIndex(int index) const;  // nullptr out of range
  void removePushMessageAtIndex(unsigned index);               // memory only; the caller saves
  void removeAllPush();
  // The first (oldest) message with that id, or nullptr.
  std::shared_ptr<PushMessage> pushFromPushesWithID(const std::string& pushid) const;

  // Replaces the list with the account's file when it exists and reads as a list; otherwise the
  // list is unchanged and the result is false.
  bool readMessage(const std::string& account);
  // Writes the whole list to the account's file atomically. A file that the last read could not
  // fully use is first kept as "<file>.unreadable".
  bool saveMessage(const std::string& account);

  static std::string fileNameForAccount(const std::string& account);
  std::string filePath(const std::string& account) const;

 private:
  std::string folder() const;
  mutable std::mutex mutex_;
  std::string folder_;
  std::vector<std::shared_ptr<PushMessage>> pushes_;
  // Files the last read could not fully use: kept beside the next save, not lost.
  std::set<std::string> lossy_;
};

}  // namespace samblor
