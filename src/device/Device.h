#pragma once
// The app's record of one camera or recorder: identity and reach, login, what the device
// reported about itself, and the live flags the screens show. Records are shared between the
// device list, the screens and the device controllers, which run on different threads, so every
// accessor takes the record's lock; getters return copies.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/OWSPTypes.h"

namespace samblor {

// A tile picture kept with the record; the screens subclass it with their own image type.
class DeviceImage {
 public:
  virtual ~DeviceImage() = default;
};

// Told of pre-connection results; not owned by the record.
class preConDelegate {
 public:
  virtual ~preConDelegate() = default;
};

class Device {
 public:
  static constexpr int kDefaultServerPort = 28622;

  // Takes the next value of the process-wide counter (1, 2, ...) as deviceId.
  Device();
  Device(const Device& other);
  Device& operator=(const Device& other);

  // Identity and reach.
  int deviceId() const { return get(&Fields::deviceId); }
  void setDeviceId(int v) { set(&Fields::deviceId, v); }
  std::string name() const { return get(&Fields::name); }
  void setName(std::string v) { set(&Fields::name, std::move(v)); }
  std::string udid() const { return get(&Fields::udid); }
  void setUdid(std::string v) { set(&Fields::udid, std::move(v)); }
  // 0 by cloud id, 1 by address and port, 2 by dynamic-DNS id.
  int deviceConType() const { return get(&Fields::deviceConType); }
  void setDeviceConType(int v) { set(&Fields::deviceConType, v); }
  std::string address() const { return get(&Fields::address); }
  void setAddress(std::string v) { set(&Fields::address, std::move(v)); }
  uint32_t mediaPort() const { return get(&Fields::mediaPort); }
  void setMediaPort(uint32_t v) { set(&Fields::mediaPort, v); }
  std::optional<std::string> ddnsid() const { return get(&Fields::ddnsid); }
  void setDdnsid(std::optional<std::string> v) { set(&Fields::ddnsid, std::move(v)); }
  // "" = not looked up yet; none after a failed look-up.
  std::optional<std::string> serverIP() const { return get(&Fields::serverIP); }
  void setServerIP(std::optional<std::string> v) { set(&Fields::serverIP, std::move(v)); }
  int serverPort() const { return get(&Fields::serverPort); }
  void setServerPort(int v) { set(&Fields::serverPort, v); }
  std::optional<std::string> inHourseIpStr() const { return get(&Fields::inHourseIpStr); }
  void setInHourseIpStr(std::optional<std::string> v) { set(&Fields::inHourseIpStr, std::move(v)); }
  std::optional<std::string> queryAddress() const { return get(&Fields::queryAddress); }
  void setQueryAddress(std::optional<std::string> v) { set(&Fields::queryAddress, std::move(v)); }
  uint32_t queryMediaPort() const { return get(&Fields::queryMediaPort); }
  void setQueryMediaPort(uint32_t v) { set(&Fields::queryMediaPort, v); }
  uint32_t queryMode() const { return get(&Fields::queryMode); }
  void setQueryMode(uint32_t v) { set(&Fields::queryMode, v); }

  // Login. The password lives in the credential store when the list is saved; never log it.
  std::string userName() const { return get(&Fields::userName); }
  void setUserName(std::string v) { set(&Fields::userName, std::move(v)); }
  std::string password() const { return get(&Fields::password); }
  void setPassword(std::string v) { set(&Fields::password, std::move(v)); }
  // 0 = user name and password go in the login; any other value = they are sent empty.
  uint8_t encryptType() const { return get(&Fields::encryptType); }
  void setEncryptType(uint8_t v) { set(&Fields::encryptType, v); }
  uint8_t streamType() const { return get(&Fields::streamType); }
  void setStreamType(uint8_t v) { set(&Fields::streamType, v); }

  // Reported by the device.
  std::string companyID() const { return get(&Fields::companyID); }
  void setCompanyID(std::string v) { set(&Fields::companyID, std::move(v)); }
  std::string productID() const { return get(&Fields::productID); }
  void setProductID(std::string v) { set(&Fields::productID, std::move(v)); }
  std::string deviceName() const { return get(&Fields::deviceName); }
  void setDeviceName(std::string v) { set(&Fields::deviceName, std::move(v)); }
  std::string swVersion() const { return get(&Fields::swVersion); }
  void setSwVersion(std::string v) { set(&Fields::swVersion, std::move(v)); }
  std::string manufactureDate() const { return get(&Fields::manufactureDate); }
  void setManufactureDate(std::string v) { set(&Fields::manufactureDate, std::move(v)); }
  int channelNum() const { return get(&Fields::channelNum); }
  void setChannelNum(int v) { set(&Fields::channelNum, v); }

  // Live state and list data.
  bool isOnLine() const { return get(&Fields::isOnLine); }
  void setIsOnLine(bool v) { set(&Fields::isOnLine, v); }
  bool isInIner() const { return get(&Fields::isInIner); }
  void setIsInIner(bool v) { set(&Fields::isInIner, v); }
  bool isUDTConnect() const { return get(&Fields::isUDTConnect); }
  void setIsUDTConnect(bool v) { set(&Fields::isUDTConnect, v); }
  int connType() const { return get(&Fields::connType); }
  void setConnType(int v) { set(&Fields::connType, v); }
  bool alarmOnGuard() const { return get(&Fields::alarmOnGuard); }
  void setAlarmOnGuard(bool v) { set(&Fields::alarmOnGuard, v); }
  bool useOwsp3() const { return get(&Fields::useOwsp3); }
  void setUseOwsp3(bool v) { set(&Fields::useOwsp3, v); }
  // 0 the account's own device, 1 a public or shared one.
  int dtype() const { return get(&Fields::dtype); }
  void setDtype(int v) { set(&Fields::dtype, v); }
  std::shared_ptr<const DeviceImage> btImage() const { return get(&Fields::btImage); }
  void setBtImage(std::shared_ptr<const DeviceImage> v) { set(&Fields::btImage, std::move(v)); }
  // Comma-separated ids of the friends the device is shared with; none differs from "".
  std::optional<std::string> friends() const { return get(&Fields::friends); }
  void setFriends(std::optional<std::string> v) { set(&Fields::friends, std::move(v)); }
  preConDelegate* preconDele() const { return get(&Fields::preconDele); }
  void setPreconDele(preConDelegate* v) { set(&Fields::preconDele, v); }

  // Takes the device's own report: the four texts (each up to its first NUL or 16 bytes), the
  // manufacture date as "%d-%d-%d", and the channel count when channelNum is below 1.
  bool populateDeviceInfo(const TLV_V_DeviceInfo& info, int tag);
  // A reported channel count within 1..kMaxChannels: no device has none, and the screens and
  // recorder folders are made for at most 32.
  static constexpr int kMaxChannels = 32;
  static int clampChannelCount(int reported) { return reported < 1 ? 1 : reported > kMaxChannels ? kMaxChannels : reported; }

  // "address:mediaPort".
  std::string description() const;

 private:
  struct Fields {
    int deviceId = 0;
    std::string name;
    std::string udid;
    int deviceConType = 0;
    std::string address;
    uint32_t mediaPort = 0;
    std::optional<std::string> ddnsid;
    std::optional<std::string> serverIP = std::string();
    int serverPort = kDefaultServerPort;
    std::optional<std::string> inHourseIpStr;
    std::optional<std::string> queryAddress;
    uint32_t queryMediaPort = 0;
    uint32_t queryMode = 0;

    std::string userName;
    std::string password;
    uint8_t encryptType = 0;
    uint8_t streamType = 1;

    std::string companyID;
    std::string productID;
    std::string deviceName;
    std::string swVersion;
    std::string manufactureDate;
    int channelNum = 1;

    bool isOnLine = false;
    bool isInIner = false;
    bool isUDTConnect = false;
    int connType = 0;
    bool alarmOnGuard = false;
    bool useOwsp3 = false;
    int dtype = 0;
    std::shared_ptr<const DeviceImage> btImage;
    std::optional<std::string> friends;
    preConDelegate* preconDele = nullptr;
  };

  template <class T>
  T get(T Fields::*member) const {
    std::lock_guard lock(mutex_);
    return fields_.*member;
  }
  template <class T, class V>
  void set(T Fields::*member, V&& value) {
    std::lock_guard lock(mutex_);
    fields_.*member = std::forward<V>(value);
  }

  static std::atomic<int> counter_;

  mutable std::mutex mutex_;
  Fields fields_;
};

}  // namespace samblor
