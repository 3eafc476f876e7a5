#pragma once
// The per-application key-value store: one property-list dictionary in the user defaults folder
// (Paths::userDefaultsFolder() + "/defaults.plist"). Read once on first use; every change is saved
// at once, atomically. A file that cannot be read is logged and left alone: the store starts empty,
// and the next save first keeps the old file as "<name>.unreadable". Safe to use from any thread.
// Never put a password here: secrets go to the CredentialStore.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/PropertyList.h"

namespace samblor {

class UserDefaults {
 public:
  static UserDefaults& standardUserDefaults();

  explicit UserDefaults(std::string path);
  std::string path();

  // None when the key is missing.
  PropertyList objectForKey(const std::string& key);
  bool hasKey(const std::string& key);
  // The readers convert as the platform's do: a number gives its text for stringForKey, a text
  // "1"/"YES" gives YES for boolForKey; anything else gives "" / NO / 0.
  std::string stringForKey(const std::string& key);
  bool boolForKey(const std::string& key);
  int64_t integerForKey(const std::string& key);
  // None unless the value is an array.
  PropertyList arrayForKey(const std::string& key);

  // Each returns whether the change reached the disk (it is kept in memory either way).
  bool setObject(const std::string& key, PropertyList value);
  bool setString(const std::string& key, const std::string& value) { return setObject(key, PropertyList(value)); }
  bool setBool(const std::string& key, bool value) { return setObject(key, PropertyList::boolean(value)); }
  bool setInteger(const std::string& key, int64_t value) { return setObject(key, PropertyList::integer(value)); }
  bool removeObjectForKey(const std::string& key);

  // Writes the store now (changes are written anyway; this retries after a failed write).
  bool synchronize();
  // Forgets what is in memory and reads the file again (tests, and after an outside change).
  void reload();
  // Points the store at another file and reads it (tests).
  void setPath(std::string path);

 private:
  void ensureLoadedLocked();
  bool saveLocked();

  std::mutex mutex_;
  std::string path_;
  bool loaded_ = false;
  bool unreadable_ = false;  // the file there could not be used; copied aside before the next save
  PropertyList values_ = PropertyList::dict();
};

}  // namespace samblor
