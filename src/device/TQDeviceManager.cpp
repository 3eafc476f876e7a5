/*
 * Keeps the list of devices in memory and carries it to and from property-list files, while
 * passwords go to the credential store under a key built from each device's identity. Loading
 * tries the old binary file first and parses the current device file when nothing was imported.
 * Each read leaves a FileState behind, holding the credential keys it met and whether some content
 * could not be used. The next save relies on that state to keep a copy of a damaged file and to
 * drop secrets of devices that are gone.
 */
#include "device/TQDeviceManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "base/utilities/FileManager.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace samblor {
namespace {

// Size limit handed to readWholeFile: 16 MiB, which is room for 16070 records of 1044 bytes plus
// the leading byte.
constexpr size_t kMaxLegacyFile = 16u << 20;
constexpr int kMaxChannels = 255;  // the device reports its channel count in one byte

// A failing stat counts as absent, so a path that cannot be reached for lack of permission looks
// the same as a missing file. A folder at that path counts as existing.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string text(const PropertyList& entry, const char* key) { return entry[key].stringValue(); }

// Unlike text(), this tells a missing or non-string value from an empty string, so a caller can
// use a default for the first and respect the second.
std::optional<std::string> optionalText(const PropertyList& entry, const char* key) {
  const PropertyList& v = entry[key];
  if (!v.isString()) return std::nullopt;
  return v.stringValue();
}

// The limits are applied in 64 bits before narrowing; casting first could wrap a huge value into
// the valid range. With limits 0 and 255, 300 gives 255 and -5 gives 0.
int clamp(int64_t v, int lo, int hi) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, lo), hi)); }

// Saturates instead of wrapping: -1 becomes 0 and 5000000000 becomes 4294967295.
uint32_t unsignedValue(const PropertyList& v) {
  int64_t n = v.intValue();
  if (n < 0) return 0;
  return n > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(n);
}

// A NUL-terminated text field of a legacy record; all of it when it has no NUL.
std::string legacyText(std::string_view record, size_t offset, size_t width) {
  // The offset must lie within the record, or substr throws; callers pass whole records, so the
  // layout's offsets fit. Text after the first NUL is dropped.
  std::string_view field = record.substr(offset, width);
  size_t end = field.find('\0');
  return std::string(field.substr(0, end == std::string_view::npos ? field.size() : end));
}

// Reads four little-endian bytes whatever the host's byte order. Starting from the highest byte,
// 90 1F 00 00 (hex) builds up 0, 0, 0x1F, then 0x1F90, which is 8080. The uint8_t cast keeps bytes
// above 0x7F from being sign-extended.
uint32_t legacyU32(std::string_view record, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(record[offset + static_cast<size_t>(i)]);
  return v;
}

// Field offsets of one legacy record.
struct LegacyLayout {
  // Each offset is the previous one plus that field's width: the number at 256 takes 4 bytes, so
  // userName starts at 260, and 128 bytes of text put password at 388.
  static constexpr size_t name = 0, address = 128, mediaPort = 256, userName = 260, password = 388,
                          channels = 516, pictureFolder = 520, recordFolder = 780, end = 1044;
  static constexpr size_t textWidth = 128, pictureWidth = 260, recordWidth = 264;
};
// These checks tie the offsets to the record size used to slice the file, so changing one without
// the other stops the build. For instance 520 + 260 = 780 and 780 + 264 = 1044.
static_assert(LegacyLayout::end == TQDeviceManager::kLegacyRecordSize);
static_assert(LegacyLayout::recordFolder + LegacyLayout::recordWidth == LegacyLayout::end);
static_assert(LegacyLayout::pictureFolder + LegacyLayout::pictureWidth == LegacyLayout::recordFolder);
static_assert(LegacyLayout::channels + 4 == LegacyLayout::pictureFolder);

}  // namespace

TQDeviceManager& TQDeviceManager::sharedInstance() {
  // The lock covers creation alone; it is released on return and does not guard later use of the
  // lists.
  static std::mutex creation;
  static TQDeviceManager* instance = nullptr;
  std::lock_guard<std::mutex> lock(creation);
  if (!instance) instance = new TQDeviceManager();  // lives as long as the process
  return *instance;
}

// ---- look-ups ----------------------------------------------------------------------------------

std::shared_ptr<Device> TQDeviceManager::objectInDevicesAtIndex(size_t index) const {
  return index < devices_.size() ? devices_[index] : nullptr;
}

std::shared_ptr<Device> TQDeviceManager::deviceWithId(int deviceId) const {
  for (const auto& d : devices_)
    if (d && d->deviceId() == deviceId) return d;
  return nullptr;
}

// An absent udid matches nothing. Otherwise the first device in list order with an equal udid
// wins.
std::shared_ptr<Device> TQDeviceManager::deviceWithUID(const std::optional<std::string>& udid) const {
  if (!udid) return nullptr;
  for (const auto& d : devices_)
    if (d && d->udid() == *udid) return d;
  return nullptr;
}

// Refuses a null device and one whose id is already listed; the list is unchanged when this
// returns false.
bool TQDeviceManager::addDevice(std::shared_ptr<Device> device) {
  if (!device || deviceWithId(device->deviceId())) return false;
  devices_.push_back(std::move(device));
  return true;
}

// Matches by pointer, so another object with the same id stays. The stored password is not touched
// here; the next save of the device list drops it if no remaining device uses its key.
void TQDeviceManager::removeDevice(const std::shared_ptr<Device>& device) {
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

// The credential keys recorded for the files stay, so a later saveDeviceList writes an empty list
// and removes the stored passwords that the alarm file's keys do not cover.
void TQDeviceManager::removeAllDevice() {
  devices_.clear();
  priList_.clear();
  pubList_.clear();
  shaList_.clear();
}

// Rebuilds the caller's list from the manager's own objects: each entry is replaced by the managed
// device with the same id, and null or unknown entries drop out. Online devices come first, then
// offline ones without a btImage, then offline ones with one; within each group the incoming order
// is kept.
void TQDeviceManager::reloadDeviceList(DeviceList& list) const {
  DeviceList online, plain, pictured;
  for (const auto& entry : list) {
    if (!entry) continue;
    auto found = deviceWithId(entry->deviceId());
    if (!found) continue;
    if (found->isOnLine())
      online.push_back(found);
    else if (!found->btImage())
      plain.push_back(found);
    else
      pictured.push_back(found);
  }
  list = std::move(online);
  list.insert(list.end(), plain.begin(), plain.end());
  list.insert(list.end(), pictured.begin(), pictured.end());
}

// ---- files -------------------------------------------------------------------------------------

std::string TQDeviceManager::configFolder() const {
  return folders_.config.empty() ? FileManager::sharedInstance().configPath() : folders_.config;
}

// Returns an empty path when there is no config folder; readList and saveList treat that as
// failure instead of using a path at the file system root.
std::string TQDeviceManager::filePath(FileKind kind) const {
  std::string folder = configFolder();
  if (folder.empty()) return {};
  return folder + (kind == FileKind::Devices ? "/devices.plist" : "/alarm.plist");
}

// Uses the first identity available: udid, then ddnsid, then address and port, so address "cam"
// with port 8080 gives "addr:cam:8080". The prefixes keep equal text from different fields apart.
// Changing this format would make passwords already stored unfindable.
std::string TQDeviceManager::credentialKey(const Device& device) {
  std::string udid = device.udid();
  if (!udid.empty()) return "udid:" + udid;
  std::string ddns = device.ddnsid().value_or("");
  if (!ddns.empty()) return "ddns:" + ddns;
  return "addr:" + device.address() + ":" + std::to_string(device.mediaPort());
}

// The identity fields must be set before the credential key is computed from them. Out-of-range
// numbers are clamped rather than rejected, so one odd value does not cost the whole record.
std::shared_ptr<Device> TQDeviceManager::deviceFromEntry(const PropertyList& entry, FileKind kind, FileState& fileState) {
  auto device = std::make_shared<Device>();
  device->setName(text(entry, "name"));
  device->setAddress(text(entry, "address"));
  device->setMediaPort(unsignedValue(entry["mediaPort"]));
  device->setUserName(text(entry, "userName"));
  device->setEncryptType(static_cast<uint8_t>(clamp(entry["encryptType"].intValue(), 0, 255)));
  device->setUdid(text(entry, "deviceUDID"));
  device->setChannelNum(clamp(entry["videoChannelNum"].intValue(), 0, kMaxChannels));
  device->setDeviceConType(clamp(entry["deviceConType"].intValue(), INT_MIN, INT_MAX));
  device->setUseOwsp3(entry["useOwsp3"].boolValue());
  device->setServerPort(Device::kDefaultServerPort);
  if (kind == FileKind::Devices) {
    device->setDdnsid(text(entry, "deviceddnsid"));
    // Devices from the device file start with the guard off whatever the file says; the alarm file
    // restores its saved flag.
    device->setAlarmOnGuard(false);
    device->setServerIP(text(entry, "serverIP"));
    device->setInHourseIpStr(text(entry, "inhourseIPstr1"));
  } else {
    device->setAlarmOnGuard(entry["alarmOnGuard"].boolValue());
    auto server = optionalText(entry, "serverIP");
    // The configured host fills in only when the entry has no serverIP string; an empty string in
    // the file is kept as it is.
    device->setServerIP(server ? *server : Settings::shared().string("primaryCloudHost"));
    device->setInHourseIpStr(text(entry, "inhourseIPstr"));
  }

  std::string key = credentialKey(*device);
  // Recorded even when no password is found, so the next save can tell which keys have left the
  // file.
  fileState.keys.insert(key);
  const PropertyList& clear = entry["password"];
  if (clear.isString() && !clear.stringValue().empty()) {
    // Written in clear by an earlier version: taken into the store by the next save.
    device->setPassword(clear.stringValue());
    legacyClearText_.insert(key);
  } else {
    // No result with error code 0 means no password is stored. With another code the password is
    // unknown, and the mark stops storePassword from deleting the stored item just because the
    // device's password is empty.
    Error error;
    auto stored = CredentialStore::shared()->lookup(kCredentialKind, key, &error);
    if (stored) {
      device->setPassword(*stored);
    } else if (error.code != 0) {
      unknownPassword_.insert(key);
    }
  }
  return device;
}

// Returns false without touching out when the file is missing, unreadable or not a list. Skipped
// entries still give true, but they set lossyRead so that the next save keeps a copy of the file.
bool TQDeviceManager::readList(FileKind kind, DeviceList& out) {
  std::string path = filePath(kind);
  FileState& fileState = state(kind);
  if (path.empty() || !fileExists(path)) return false;
  PropertyList root;
  Error error;
  if (!PropertyList::readFile(path, root, nullptr, &error)) {
    SLOG_ERROR("device file %s unreadable: %s", path.c_str(), error.message.c_str());
    fileState.lossyRead = true;
    return false;
  }
  if (!root.isArray()) {
    SLOG_ERROR("device file %s is not a list", path.c_str());
    fileState.lossyRead = true;
    return false;
  }
  // The old state is replaced only once the file has proved to be a list; after a failed read the
  // earlier keys remain.
  fileState.lossyRead = false;
  fileState.keys.clear();
  size_t skipped = 0;
  for (const auto& entry : root.items()) {
    if (!entry.isDict()) {
      ++skipped;
      continue;
    }
    out.push_back(deviceFromEntry(entry, kind, fileState));
  }
  if (skipped) {
    SLOG_ERROR("device file %s: %zu entries are not records and were skipped", path.c_str(), skipped);
    fileState.lossyRead = true;
  }
  return true;
}

// A true result from the import means devices_ is already filled, so the current file must not be
// read on top of it.
void TQDeviceManager::readDeviceList() {
  if (importLegacyFile()) return;
  DeviceList read;
  if (!readList(FileKind::Devices, read)) return;  // the list stays as it was
  for (auto& d : read) devices_.push_back(std::move(d));
}

void TQDeviceManager::readAlarmList() {
  std::string path = filePath(FileKind::Alarm);
  // A missing alarm file means an empty list, unlike an unreadable one, which leaves the list
  // alone. The check is made here because readList returns false for both.
  if (path.empty() || !fileExists(path)) {
    alarmList_.clear();
    return;
  }
  DeviceList read;
  if (!readList(FileKind::Alarm, read)) return;  // unreadable: the list stays as it was
  alarmList_ = std::move(read);
}

// The secret of one device goes to the store; returns the text to write as "password" (only a
// clear-text value an earlier version wrote and the store could not take yet).
std::string TQDeviceManager::storePassword(const Device& device) {
  std::string key = credentialKey(device);
  std::string password = device.password();
  auto store = CredentialStore::shared();
  if (password.empty()) {
    // A password that could not be read is not a password that was cleared.
    if (!unknownPassword_.count(key) && !legacyClearText_.count(key)) store->remove(kCredentialKind, key);
    return {};
  }
  std::string label = "Samblor device " + (device.name().empty() ? device.udid() : device.name());
  // Once the store has the secret, both marks are obsolete: the clear text need not be written
  // again, and an empty password later counts as a real removal.
  if (store->store(kCredentialKind, key, password, label)) {
    legacyClearText_.erase(key);
    unknownPassword_.erase(key);
    return {};
  }
  // Only a password that was already in clear in the file may be written back that way; a new one
  // never reaches the file when the store fails.
  if (legacyClearText_.count(key)) {
    SLOG_ERROR("device password kept where an earlier version wrote it: the credential store failed");
    return password;
  }
  SLOG_ERROR("device password kept for this session only: the credential store failed");
  return {};
}

bool TQDeviceManager::saveList(FileKind kind, const DeviceList& list) {
  std::string path = filePath(kind);
  if (path.empty()) {
    SLOG_ERROR("Failed write content to file %s", kind == FileKind::Devices ? "devices.plist" : "alarm.plist");
    return false;
  }
  FileState& fileState = state(kind);
  PropertyList array = PropertyList::array();
  std::set<std::string> keys;
  for (const auto& device : list) {
    if (!device) continue;
    // The list is const but the devices are shared, so this changes the live objects: an absent
    // server or in-house address becomes an empty string.
    if (!device->serverIP()) device->setServerIP(std::string());
    if (!device->inHourseIpStr()) device->setInHourseIpStr(std::string());
    PropertyList entry = PropertyList::dict();
    entry.set("name", device->name());
    entry.set("address", device->address());
    entry.set("mediaPort", PropertyList::integer(device->mediaPort()));
    if (kind == FileKind::Devices) entry.set("deviceddnsid", device->ddnsid().value_or(""));
    entry.set("userName", device->userName());
    entry.set("encryptType", PropertyList::integer(device->encryptType()));
    if (!device->deviceName().empty()) entry.set("deviceName", device->deviceName());
    entry.set("deviceUDID", device->udid());
    entry.set("videoChannelNum", PropertyList::integer(device->channelNum()));
    entry.set("alarmOnGuard", PropertyList::boolean(device->alarmOnGuard()));
    entry.set("deviceConType", PropertyList::integer(device->deviceConType()));
    entry.set("serverIP", device->serverIP().value_or(""));
    entry.set("serverPort", PropertyList::integer(device->serverPort()));
    entry.set("useOwsp3", PropertyList::boolean(device->useOwsp3()));
    // The two files use different names for this value, and deviceFromEntry reads the same pair;
    // change both together.
    entry.set(kind == FileKind::Devices ? "inhourseIPstr1" : "inhourseIPstr", device->inHourseIpStr().value_or(""));
    // Secrets reach the store before the file is written. If the write then fails, the new file
    // text is lost but the passwords are already stored, and no old item has been removed.
    std::string clear = storePassword(*device);
    if (!clear.empty()) entry.set("password", clear);
    keys.insert(credentialKey(*device));
    array.append(std::move(entry));
  }

  // A file the last read could not fully use is kept beside the new one, not lost.
  if (fileState.lossyRead && fileExists(path)) keepUnreadableCopy(path);
  Error error;
  if (!PropertyList::writeFile(path, array, PlistFormat::SameAsExisting, &error)) {
    SLOG_ERROR("Failed write content to file %s", path.c_str());
    return false;
  }
  // Cleared only after a successful write, so after a failed one the next save still keeps a copy
  // of the damaged file.
  fileState.lossyRead = false;
  // Items of devices that left this file and are not in the other one go from the store.
  const FileState& other = kind == FileKind::Devices ? alarmFile_ : devicesFile_;
  // A device whose identity changed has a new key, stored above, and its old one is removed here.
  // A key also recorded at the other file's last read or save is left, since both files share one
  // stored item per key.
  for (const auto& key : fileState.keys)
    if (!keys.count(key) && !other.keys.count(key)) CredentialStore::shared()->remove(kCredentialKind, key);
  fileState.keys = std::move(keys);
  return true;
}

bool TQDeviceManager::saveDeviceList() { return saveList(FileKind::Devices, devices_); }

bool TQDeviceManager::saveAlarmList() { return saveList(FileKind::Alarm, priList_); }

// ---- the older version's file ------------------------------------------------------------------

bool TQDeviceManager::importLegacyFile() {
  std::string documents = folders_.documents.empty() ? Paths::documentsFolder() : folders_.documents;
  std::string path = documents + "/device.ggx";
  Error error;
  auto bytes = readWholeFile(path, kMaxLegacyFile, &error);
  if (!bytes) {
    if (error.code != 10) SLOG_ERROR("old device file %s unreadable: %s", path.c_str(), error.message.c_str());
    return false;
  }
  // One leading byte precedes the records, and a trailing partial record is ignored: 2089 bytes
  // give 2088 / 1044 = 2. The size check keeps the unsigned subtraction from wrapping on an empty
  // file.
  size_t records = bytes->size() > 1 ? (bytes->size() - 1) / kLegacyRecordSize : 0;
  if (records == 0) {
    // Nothing to take over: the current device file loads as usual.
    SLOG_ERROR("old device file %s holds no record; not imported", path.c_str());
    return false;
  }
  std::string library = folders_.legacyLibrary.empty() ? Paths::legacyLibraryFolder() : folders_.legacyLibrary;
  std::string photos = folders_.photos.empty() ? FileManager::sharedInstance().photoPath() : folders_.photos;
  std::string recordings = folders_.records.empty() ? FileManager::sharedInstance().recordPath() : folders_.records;

  // The list is emptied only now that there is at least one record, so the early returns above
  // leave it intact.
  devices_.clear();
  std::string_view all(*bytes);
  for (size_t i = 0; i < records; ++i) {
    // Record 0 starts at byte 1 and record 1 at byte 1045. The record count guarantees a full
    // slice each time.
    std::string_view record = all.substr(1 + i * kLegacyRecordSize, kLegacyRecordSize);
    auto device = std::make_shared<Device>();
    std::string deviceName = legacyText(record, LegacyLayout::name, LegacyLayout::textWidth);
    device->setDeviceName(deviceName);
    device->setAddress(legacyText(record, LegacyLayout::address, LegacyLayout::textWidth));
    device->setMediaPort(legacyU32(record, LegacyLayout::mediaPort));
    device->setUserName(legacyText(record, LegacyLayout::userName, LegacyLayout::textWidth));
    device->setPassword(legacyText(record, LegacyLayout::password, LegacyLayout::textWidth));
    // The limit is applied while the value is unsigned; 0xFFFFFFFF cast to int first would become
    // -1 and slip under the maximum.
    device->setChannelNum(static_cast<int>(std::min<uint32_t>(legacyU32(record, LegacyLayout::channels), kMaxChannels)));
    // The old media folders move under the device's name; every name is one folder component.
    std::string target = FileManager::folderNameForDevice(deviceName);
    std::string picture = legacyText(record, LegacyLayout::pictureFolder, LegacyLayout::pictureWidth);
    std::string recording = legacyText(record, LegacyLayout::recordFolder, LegacyLayout::recordWidth);
    if (!picture.empty() && !photos.empty())
      FileManager::moveFolder(library + "/image/" + FileManager::folderNameForDevice(picture), photos + "/" + target);
    if (!recording.empty() && !recordings.empty())
      FileManager::moveFolder(library + "/Records/" + FileManager::folderNameForDevice(recording),
                              recordings + "/" + target);
    devices_.push_back(std::move(device));
  }
  // Save what was imported before the old file goes; if the save fails, the old file stays and
  // the import runs again next time.
  if (!saveDeviceList()) {
    SLOG_ERROR("old device file %s kept: the imported list could not be saved", path.c_str());
    // Still true: the imported devices are in memory, and reading the current file now would add
    // its entries to them.
    return true;
  }
  // The list is already saved at this point, so a failed delete is logged and the import still
  // counts as done.
  if (::unlink(path.c_str()) != 0) SLOG_ERROR("old device file %s could not be deleted", path.c_str());
  return true;
}

}  // namespace samblor
