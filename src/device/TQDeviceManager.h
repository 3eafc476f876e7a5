#pragma once
// The process-wide holder of the Device records: every device the app knows (`devices`), the
// account's own and public lists from the sign-in, a reserved shared list and the records of the
// alarm file; look-ups by id and cloud id; display ordering; the files "devices.plist" (holds
// `devices`) and "alarm.plist" (holds `priList`) in the configuration folder; and the one-time
// import of an older version's "device.ggx".
//
// Device passwords never reach the files: they live in the credential store, one item per device
// keyed by its cloud id (else its dynamic-DNS id, else its address and port).
//
// Threads: the manager and its lists are confined to the main queue; other threads post their
// changes and saves there. Only the creation of the shared instance is locked.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/Device.h"
#include "platform/PropertyList.h"

namespace samblor {

using DeviceList = std::vector<std::shared_ptr<Device>>;

class TQDeviceManager {
 public:
  static TQDeviceManager& sharedInstance();

  // Where the files are; an empty field takes the default at the time of use (the storage
  // layout's configuration, photo and record folders, Paths::documentsFolder() and
  // Paths::legacyLibraryFolder()).
  struct Folders {
    std::string config;
    std::string photos;
    std::string records;
    std::string documents;
    std::string legacyLibrary;
  };
  TQDeviceManager() = default;
  explicit TQDeviceManager(Folders folders) : folders_(std::move(folders)) {}

  size_t countOfDevices() const { return devices_.size(); }
  std::shared_ptr<Device> objectInDevicesAtIndex(size_t index) const;
  std::shared_ptr<Device> deviceWithId(int deviceId) const;
  // nullptr for nullopt or no match.
  std::shared_ptr<Device> deviceWithUID(const std::optional<std::string>& udid) const;
  // False, and nothing added, when `devices` already has a record with the same deviceId.
  bool addDevice(std::shared_ptr<Device> device);
  void removeDevice(const std::shared_ptr<Device>& device);
  // Empties devices, priList, pubList and shaList; alarmList stays.
  void removeAllDevice();
  // Looks every entry up again by deviceId (dropping those not found) and orders them: online,
  // then offline without a tile picture, then offline with one; each group keeps its order.
  void reloadDeviceList(DeviceList& list) const;

  void readDeviceList();
  bool saveDeviceList();
  void readAlarmList();
  bool saveAlarmList();

  DeviceList& devices() { return devices_; }
  DeviceList& priList() { return priList_; }
  DeviceList& pubList() { return pubList_; }
  DeviceList& shaList() { return shaList_; }
  DeviceList& alarmList() { return alarmList_; }

  // The credential-store item of a device's password ("device", key).
  static std::string credentialKey(const Device& device);
  static constexpr const char* kCredentialKind = "device";

  // Legacy record layout of "device.ggx": one unused byte, then records of this size.
  static constexpr size_t kLegacyRecordSize = 1044;

 private:
  enum class FileKind { Devices, Alarm };
  struct FileState {
    bool lossyRead = false;        // the last read skipped what it could not use
    std::set<std::string> keys;    // credential keys of the entries the file holds
  };

  std::string configFolder() const;
  std::string filePath(FileKind kind) const;
  bool importLegacyFile();
  bool readList(FileKind kind, DeviceList& out);
  std::shared_ptr<Device> deviceFromEntry(const PropertyList& entry, FileKind kind, FileState& state);
  bool saveList(FileKind kind, const DeviceList& list);
  std::string storePassword(const Device& device);
  FileState& state(FileKind kind) { return kind == FileKind::Devices ? devicesFile_ : alarmFile_; }

  Folders folders_;
  DeviceList devices_, priList_, pubList_, shaList_, alarmList_;
  FileState devicesFile_, alarmFile_;
  // Passwords still written in clear by an earlier version, not yet taken by the store.
  std::set<std::string> legacyClearText_;
  // Devices whose password could not be read because the store failed: not cleared on save.
  std::set<std::string> unknownPassword_;
};

}  // namespace samblor
