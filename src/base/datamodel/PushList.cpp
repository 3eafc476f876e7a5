/*
 * Keeps push messages in memory under a mutex and stores them as one property list file per
 * account. readMessage replaces the whole list and saveMessage writes it as it stands; the account
 * only selects the file, so the list does not know whose messages it holds. A path whose file
 * could not be fully read is noted in lossy_, and the next save there calls keepUnreadableCopy
 * before overwriting. Files are read and written outside the mutex, so slow disk work does not
 * block other callers.
 */
#include "base/datamodel/PushList.h"

#include <sys/stat.h>

#include "base/utilities/FileManager.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace samblor {

PushList& PushList::sharedInstance() {
  static std::mutex creation;
  static PushList* instance = nullptr;
  std::lock_guard<std::mutex> lock(creation);
  if (!instance) instance = new PushList();  // lives as long as the process
  return *instance;
}

std::string PushList::fileNameForAccount(const std::string& account) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : account) {
    // Where char is signed, a byte above 0x7F would be negative and index outside the hex table.
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out + ".plist";
}

std::string PushList::folder() const {
  // A folder_ that is set wins over the configuration path. An empty result means there is no
  // place to store; filePath passes it on, and reading and saving then return false.
  if (!folder_.empty()) return folder_;
  const std::string& config = FileManager::sharedInstance().configPath();
  return config.empty() ? std::string() : config + "/Pushes";
}

std::string PushList::filePath(const std::string& account) const {
  std::string base = folder();
  return base.empty() ? std::string() : base + "/" + fileNameForAccount(account);
}

void PushList::addPushMessage(std::shared_ptr<PushMessage> message) {
  if (!message) return;
  std::lock_guard<std::mutex> lock(mutex_);
  pushes_.push_back(std::move(message));
}

int PushList::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(pushes_.size());
}

// The list can shrink between count() and this call, so callers must expect null. The message is
// shared with the list, and the mutex does not guard its fields once it is returned.
std::shared_ptr<PushMessage> PushList::pushAtIndex(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= pushes_.size()) return nullptr;
  return pushes_[static_cast<size_t>(index)];
}

void PushList::removePushMessageAtIndex(unsigned index) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index past the end is ignored, as is -1, which turns into a huge unsigned value.
  if (index < pushes_.size()) pushes_.erase(pushes_.begin() + index);
}

void PushList::removeAllPush() {
  std::lock_guard<std::mutex> lock(mutex_);
  pushes_.clear();
}

// With duplicate ids the message added first is returned.
std::shared_ptr<PushMessage> PushList::pushFromPushesWithID(const std::string& pushid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& m : pushes_)
    if (m->pushid == pushid) return m;
  return nullptr;
}

bool PushList::readMessage(const std::string& account) {
  std::string path = filePath(account);
  struct stat st {};
  // A missing file leaves the list as it was and sets no mark, as there is nothing to preserve.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  PropertyList root;
  Error error;
  if (!PropertyList::readFile(path, root, nullptr, &error) || !root.isArray()) {
    SLOG_ERROR("push message file %s unreadable; messages unchanged", path.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    lossy_.insert(path);
    return false;
  }
  std::vector<std::shared_ptr<PushMessage>> read;
  for (const auto& entry : root.items()) {
    if (!entry.isDict()) continue;
    auto m = std::make_shared<PushMessage>();
    m->pushid = entry["pushid"].stringValue();
    m->remark = entry["remark"].stringValue();
    m->alert = entry["alert"].stringValue();
    m->clicked = entry["clicked"].boolValue();
    read.push_back(std::move(m));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Of five entries with one that is no dictionary, four are loaded and the path is marked, yet
  // the result is still true.
  if (read.size() != root.size()) {
    SLOG_ERROR("push message file %s: entries that are not messages skipped", path.c_str());
    lossy_.insert(path);
  }
  pushes_ = std::move(read);
  return true;
}

bool PushList::saveMessage(const std::string& account) {
  PropertyList array = PropertyList::array();
  {
    // The list is copied into the array under the lock; messages added after this block wait for
    // the next save.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& m : pushes_) {
      PropertyList entry = PropertyList::dict();
      entry.set("pushid", m->pushid);
      entry.set("remark", m->remark);
      entry.set("alert", m->alert);
      entry.set("clicked", PropertyList::boolean(m->clicked));
      array.append(std::move(entry));
    }
  }
  std::string base = folder();
  std::string path = filePath(account);
  if (path.empty() || !Paths::makeFolders(base)) {
    SLOG_ERROR("Failed write content to file %s", path.empty() ? fileNameForAccount(account).c_str() : path.c_str());
    return false;
  }
  bool keepOld;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    keepOld = lossy_.count(path) > 0;
  }
  // This must come before writeFile, which replaces the content that could not be read.
  if (keepOld) keepUnreadableCopy(path);
  if (!PropertyList::writeFile(path, array)) {
    SLOG_ERROR("Failed write content to file %s", path.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The mark goes only after a successful write, so a failed save leaves the path marked for the
  // next try.
  lossy_.erase(path);
  return true;
}

}  // namespace samblor
