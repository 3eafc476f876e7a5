/*
 * Loads the application preferences from one property list into members guarded by a mutex; the
 * setters change memory only. Two passwords travel a separate path: a read looks first for a
 * clear-text copy in the user defaults, then in process memory, then in the credential store, and
 * moves a clear-text copy into the store on the way. Because the clear-text copy wins, writing a
 * password must also empty its place in the defaults, or the next read would bring the old one
 * back.
 */
#include "base/utilities/TQApplicationPreference.h"

#include <sys/stat.h>

#include <climits>

#include "base/utilities/FileManager.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"

namespace samblor {
namespace {

constexpr const char* kAccountKind = "account";
constexpr const char* kAccountKey = "remembered";
constexpr const char* kGuestKind = "guest-device";
constexpr const char* kGuestKey = "tmpdvArr";

// Limits rather than truncates: with a 32-bit int, 4294967297 becomes 2147483647, where a plain
// cast would give 1.
int clampInt(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Secrets the store could not take, kept for this process only.
struct MemorySecrets {
  // Guards both secrets. It is released before the credential store is called, so a slow store
  // does not block other readers.
  std::mutex mutex;
  // Filled also when the store took the password, so it serves as a cache. An empty text counts as
  // a known password and ends the search; only nullopt sends the read on to the store.
  std::optional<std::string> account;
  std::optional<std::string> guest;
};
MemorySecrets& memorySecrets() {
  static MemorySecrets s;
  return s;
}

}  // namespace

// The instance is never deleted, so threads still running at process exit cannot meet a destroyed
// mutex.
TQApplicationPreference& TQApplicationPreference::sharedInstance() {
  static std::mutex creation;
  static TQApplicationPreference* instance = nullptr;
  std::lock_guard<std::mutex> lock(creation);
  if (!instance) instance = new TQApplicationPreference();  // lives as long as the process
  return *instance;
}

bool TQApplicationPreference::isPadIdiom() { return Settings::shared().string("idiom", "phone") == "pad"; }

bool TQApplicationPreference::loadApplicationPreference() {
  const std::string& folder = FileManager::sharedInstance().configPath();
  // An empty path takes the missing-file branch, which still sets the layout for the idiom;
  // joining the name to an empty folder would point at the filesystem root.
  if (folder.empty()) return loadApplicationPreferenceFrom({}, isPadIdiom());
  return loadApplicationPreferenceFrom(folder + "/configuration.plist", isPadIdiom());
}

bool TQApplicationPreference::loadApplicationPreferenceFrom(const std::string& path, bool padIdiom) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // On a pad, style 2 gives a history of six default records; on a phone, style 1 gives four.
    setLayoutStyleLocked(padIdiom ? 2 : 1);
    return false;
  }
  PropertyList file;
  Error error;
  if (!PropertyList::readFile(path, file, nullptr, &error)) {
    SLOG_ERROR("preferences %s unreadable: %s", path.c_str(), error.message.c_str());
    return false;
  }
  if (!file.isDict()) {
    SLOG_ERROR("preferences %s is not a dictionary", path.c_str());
    return false;
  }
  // Taken only once the file has parsed as a dictionary, so getters never wait for the disk and a
  // bad file leaves the properties alone.
  std::lock_guard<std::mutex> lock(mutex_);
  layoutStyle_ = clampInt(file["LayoutStyle"].intValue());
  livePreference_ = clampInt(file["LivePreference"].intValue());
  autoPlay_ = file["AutoPlay"].boolValue();
  skipHomePage_ = file["SkipHomePage"].boolValue();
  showAdReminder_ = file["ShowAdReminder"].boolValue();
  hideAd_ = file["HideAd"].boolValue();
  modePreference_ = clampInt(file["modePreference"].intValue());
  isFullScreen_ = file["isFull"].boolValue();
  isInnerGetMain_ = file["isInnerGetMain"].boolValue();
  devicecount_ = clampInt(file["devicecount"].intValue());
  camcount_ = clampInt(file["camcount"].intValue());
  connectlbstime_ = file["lbstime"].intValue();
  // Entries that are not dictionaries are skipped, rather than read as garbage.
  for (const auto& entry : file["History"].items()) {
    if (!entry.isDict()) continue;
    history_.push_back({clampInt(entry["DeviceId"].intValue()), clampInt(entry["Channel"].intValue())});
  }
  return true;
}

// Differs from historyLengthForStyle() at style 5, which has no entry here and falls back to 6
// views, while its history length is 7.
int TQApplicationPreference::numberOfLiveViewsForStyle(int style) {
  static const int counts[] = {1, 4, 6, 9, 16};
  return style >= 0 && style < 5 ? counts[style] : 6;
}

int TQApplicationPreference::historyLengthForStyle(int style) {
  static const int lengths[] = {1, 4, 6, 9, 16, 7};
  return style >= 0 && style < 6 ? lengths[style] : 6;
}

// The caller must hold mutex_, which is not recursive. Going from style 3 to style 1 cuts the
// history from nine records to the first four; going back appends five default records, so the
// dropped ones are lost.
void TQApplicationPreference::setLayoutStyleLocked(int style) {
  layoutStyle_ = style;
  history_.resize(static_cast<size_t>(historyLengthForStyle(style)), ConnectionRecord{});
}

void TQApplicationPreference::setLayoutStyle(int style) {
  std::lock_guard<std::mutex> lock(mutex_);
  setLayoutStyleLocked(style);
}

int TQApplicationPreference::layoutStyle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return layoutStyle_;
}

// Takes mutex_ through layoutStyle(), so it must not be called with that lock held.
int TQApplicationPreference::numberOfLiveViews() const { return numberOfLiveViewsForStyle(layoutStyle()); }

int TQApplicationPreference::maxNumberOfLiveViews() const { return isPadIdiom() ? 16 : 4; }

std::vector<ConnectionRecord> TQApplicationPreference::connectionHistory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return history_;
}

ConnectionRecord TQApplicationPreference::historyAt(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < history_.size() ? history_[index] : ConnectionRecord{};
}

void TQApplicationPreference::setHistoryAt(size_t index, ConnectionRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < history_.size()) history_[index] = record;
}

// Defines a getter and setter pair that lock mutex_ for each access and hand out a copy. The type
// must contain no top-level comma, or the preprocessor would split it into two arguments.
#define SAMBLOR_PREFERENCE(type, getter, setter, member) \
  type TQApplicationPreference::getter() const {          \
    std::lock_guard<std::mutex> lock(mutex_);             \
    return member;                                        \
  }                                                       \
  void TQApplicationPreference::setter(type v) {          \
    std::lock_guard<std::mutex> lock(mutex_);             \
    member = std::move(v);                                \
  }

SAMBLOR_PREFERENCE(int, livePreference, setLivePreference, livePreference_)
SAMBLOR_PREFERENCE(bool, autoPlay, setAutoPlay, autoPlay_)
SAMBLOR_PREFERENCE(bool, skipHomePage, setSkipHomePage, skipHomePage_)
SAMBLOR_PREFERENCE(bool, showAdReminder, setShowAdReminder, showAdReminder_)
SAMBLOR_PREFERENCE(bool, hideAd, setHideAd, hideAd_)
SAMBLOR_PREFERENCE(int, modePreference, setModePreference, modePreference_)
SAMBLOR_PREFERENCE(bool, isFullScreen, setIsFullScreen, isFullScreen_)
SAMBLOR_PREFERENCE(bool, isInnerGetMain, setIsInnerGetMain, isInnerGetMain_)
SAMBLOR_PREFERENCE(int, devicecount, setDevicecount, devicecount_)
SAMBLOR_PREFERENCE(int, camcount, setCamcount, camcount_)
SAMBLOR_PREFERENCE(int64_t, connectlbstime, setConnectlbstime, connectlbstime_)
SAMBLOR_PREFERENCE(std::optional<std::string>, ipstr, setIpstr, ipstr_)
#undef SAMBLOR_PREFERENCE

// ---- secrets kept beside the user defaults ----------------------------------------------------

std::string TQApplicationPreference::rememberedPassword() {
  auto& defaults = UserDefaults::standardUserDefaults();
  auto store = CredentialStore::shared();
  PropertyList legacy = defaults.objectForKey(UserDefaultKey::kLegacyPassword);
  if (legacy.isString()) {
    std::string password = legacy.stringValue();
    // The clear-text copy goes only after the store has accepted the password; until then it is
    // the lasting copy, and the next call tries the move again.
    if (store->store(kAccountKind, kAccountKey, password, "Samblor account password")) {
      defaults.removeObjectForKey(UserDefaultKey::kLegacyPassword);
    } else {
      SLOG_ERROR("remembered password stays where an earlier version left it: no credential store");
    }
    std::lock_guard<std::mutex> lock(memorySecrets().mutex);
    memorySecrets().account = password;
    return password;
  }
  {
    std::lock_guard<std::mutex> lock(memorySecrets().mutex);
    if (memorySecrets().account) return *memorySecrets().account;
  }
  auto password = store->lookup(kAccountKind, kAccountKey);
  // A miss is not remembered, so the next call asks the store again.
  if (password) {
    std::lock_guard<std::mutex> lock(memorySecrets().mutex);
    memorySecrets().account = *password;
  }
  return password.value_or("");
}

// Memory is updated first, so a password the store refuses still serves this process. The result
// tells only whether the store took it.
bool TQApplicationPreference::setRememberedPassword(const std::string& password) {
  {
    std::lock_guard<std::mutex> lock(memorySecrets().mutex);
    memorySecrets().account = password;
  }
  bool stored = CredentialStore::shared()->store(kAccountKind, kAccountKey, password, "Samblor account password");
  // The old clear-text copy is stale now either way.
  UserDefaults::standardUserDefaults().removeObjectForKey(UserDefaultKey::kLegacyPassword);
  return stored;
}

std::optional<TemporaryDevice> TQApplicationPreference::temporaryDevice() {
  auto& defaults = UserDefaults::standardUserDefaults();
  PropertyList array = defaults.arrayForKey(UserDefaultKey::kTmpDevArr);
  if (array.isNone()) return std::nullopt;
  TemporaryDevice device;
  device.name = array.at(0).stringValue();
  device.udid = array.at(1).stringValue();
  device.userName = array.at(2).stringValue();
  // An array without a channel count stands for one channel.
  device.channelNum = array.at(4).isNone() ? 1 : clampInt(array.at(4).intValue());
  auto store = CredentialStore::shared();
  std::string inArray = array.at(3).stringValue();
  if (!inArray.empty()) {
    // An earlier version's clear-text copy: move it into the store, then blank it.
    device.password = inArray;
    if (store->store(kGuestKind, kGuestKey, inArray, "Samblor guest device password")) {
      PropertyList blanked = PropertyList::array();
      // Fields are read by position, so the slot is blanked rather than removed; dropping it would
      // shift the channel count from index 4 to 3.
      for (size_t i = 0; i < array.size(); ++i) blanked.append(i == 3 ? PropertyList("") : array.at(i));
      defaults.setObject(UserDefaultKey::kTmpDevArr, blanked);
    }
    return device;
  }
  {
    std::lock_guard<std::mutex> lock(memorySecrets().mutex);
    // Asked before the store, so a password that setTemporaryDevice() could not store is still
    // found.
    if (memorySecrets().guest) {
      device.password = *memorySecrets().guest;
      return device;
    }
  }
  device.password = store->lookup(kGuestKind, kGuestKey).value_or("");
  return device;
}

bool TQApplicationPreference::setTemporaryDevice(const TemporaryDevice& device) {
  {
    std::lock_guard<std::mutex> lock(memorySecrets().mutex);
    memorySecrets().guest = device.password;
  }
  auto store = CredentialStore::shared();
  // An empty password removes the entry, so a later process does not find the previous device's
  // password.
  bool stored = device.password.empty() ? store->remove(kGuestKind, kGuestKey)
                                        : store->store(kGuestKind, kGuestKey, device.password,
                                                       "Samblor guest device password");
  PropertyList array = PropertyList::array();
  // The fourth slot stays empty because temporaryDevice() treats text there as a clear-text
  // password that overrides memory and store.
  array.append(device.name).append(device.udid).append(device.userName).append(PropertyList(""));
  array.append(PropertyList::integer(device.channelNum));
  bool saved = UserDefaults::standardUserDefaults().setObject(UserDefaultKey::kTmpDevArr, array);
  // The array is written even when the store failed, so the device itself is kept; true needs both
  // steps to succeed.
  return stored && saved;
}

}  // namespace samblor
