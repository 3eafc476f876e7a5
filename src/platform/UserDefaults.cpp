/*
 * Keeps a dictionary of user values in memory and mirrors it to a property-list file. Public calls
 * take the mutex and load the file on first use; the changing ones then write the whole dictionary
 * back before returning. The typed readers go through objectForKey() and convert its result. A
 * file that exists but cannot be used sets a flag, which makes the next save copy it aside first.
 */
#include "platform/UserDefaults.h"

#include <cstdio>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace samblor {

UserDefaults& UserDefaults::standardUserDefaults() {
  // The folder is looked up once, at the first call; a later change of location needs setPath().
  static UserDefaults defaults(Paths::userDefaultsFolder() + "/defaults.plist");
  return defaults;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

// The caller holds mutex_. loaded_ is set before reading, so a bad file is reported once and not
// read again at each access, and values_ is emptied first, so the early returns leave a usable
// empty dictionary.
void UserDefaults::ensureLoadedLocked() {
  if (loaded_) return;
  loaded_ = true;
  unreadable_ = false;
  values_ = PropertyList::dict();
  Error error;
  PropertyList read;
  if (!PropertyList::readFile(path_, read, nullptr, &error)) {
    if (error.code != 10) {  // a missing file is the normal first start
      SLOG_ERROR("user defaults %s unreadable (%s); starting empty", path_.c_str(), error.message.c_str());
      unreadable_ = true;
    }
    return;
  }
  if (!read.isDict()) {
    SLOG_ERROR("user defaults %s is not a dictionary; starting empty", path_.c_str());
    unreadable_ = true;
    return;
  }
  values_ = std::move(read);
}

bool UserDefaults::saveLocked() {
  auto slash = path_.rfind('/');
  // For "/a/b/defaults.plist" this makes "/a/b". A bare file name or a file directly under the
  // root has no folder to make.
  if (slash != std::string::npos && slash > 0) Paths::makeFolders(path_.substr(0, slash));
  // What the user had stays readable by hand, as with the other stores.
  if (unreadable_) {
    // Must come before the write, which replaces the file at this path. Clearing the flag keeps
    // later saves from copying the store's own output.
    keepUnreadableCopy(path_);
    unreadable_ = false;
  }
  Error error;
  if (!PropertyList::writeFile(path_, values_, PlistFormat::SameAsExisting, &error)) {
    SLOG_ERROR("Failed write content to file %s (%s)", path_.c_str(), error.message.c_str());
    return false;
  }
  return true;
}

PropertyList UserDefaults::objectForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoadedLocked();
  return values_[key];
}

bool UserDefaults::hasKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoadedLocked();
  return values_.contains(key);
}

std::string UserDefaults::stringForKey(const std::string& key) {
  // Takes no lock here: objectForKey() locks the mutex, which cannot be taken twice by one thread.
  PropertyList v = objectForKey(key);
  switch (v.type()) {
    case PropertyList::Type::String: return v.stringValue();
    case PropertyList::Type::Integer: return std::to_string(*v.asInteger());
    case PropertyList::Type::Bool: return *v.asBool() ? "1" : "0";
    case PropertyList::Type::Real: {
      char text[64];
      // Gives six significant digits: 0.5 becomes "0.5" and 1234567.0 becomes "1.23457e+06".
      std::snprintf(text, sizeof text, "%g", *v.asReal());
      return text;
    }
    default: return {};
  }
}

bool UserDefaults::boolForKey(const std::string& key) { return objectForKey(key).boolValue(); }

int64_t UserDefaults::integerForKey(const std::string& key) { return objectForKey(key).intValue(); }

PropertyList UserDefaults::arrayForKey(const std::string& key) {
  PropertyList v = objectForKey(key);
  return v.isArray() ? v : PropertyList();
}

bool UserDefaults::setObject(const std::string& key, PropertyList value) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoadedLocked();
  // Storing a None value removes the key, so hasKey() is false afterwards.
  if (value.isNone())
    values_.remove(key);
  else
    values_.set(key, std::move(value));
  return saveLocked();
}

bool UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoadedLocked();
  // Nothing changed, so no write is needed and the call counts as a success.
  if (!values_.contains(key)) return true;
  values_.remove(key);
  return saveLocked();
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoadedLocked();
  return saveLocked();
}

void UserDefaults::reload() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Changes that never reached the disk are lost here, since the file's content replaces the
  // dictionary.
  loaded_ = false;
  ensureLoadedLocked();
}

}  // namespace samblor

namespace samblor {

std::string UserDefaults::path() {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

void UserDefaults::setPath(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = std::move(path);
  loaded_ = false;
  // The old file's values are not carried over; the dictionary is refilled from the new path under
  // the same lock.
  ensureLoadedLocked();
}

}  // namespace samblor
