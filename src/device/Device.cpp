/*
 * Implements the operations that handle several fields of a record together: copying, taking in a
 * device's report and forming the address text. Each holds the record's lock while it touches the
 * fields.
 */
#include "device/Device.h"

#include "base/utilities/TQUtility.h"

namespace samblor {

std::atomic<int> Device::counter_{0};

Device::Device() { fields_.deviceId = counter_.fetch_add(1) + 1; }

// The copy keeps the source's deviceId and takes no new number from the counter; it gets a mutex
// of its own.
Device::Device(const Device& other) {
  std::lock_guard lock(other.mutex_);
  fields_ = other.fields_;
}

Device& Device::operator=(const Device& other) {
  if (this == &other) return *this;
  // scoped_lock takes both mutexes without deadlock even if another thread assigns the same two
  // records the other way round. Self-assignment has to return earlier, or one mutex would be
  // locked twice.
  std::scoped_lock lock(mutex_, other.mutex_);
  fields_ = other.fields_;
  return *this;
}

bool Device::populateDeviceInfo(const TLV_V_DeviceInfo& info, int /*tag*/) {
  std::string company = owspText(info.companyIdentity, sizeof info.companyIdentity);
  std::string product = owspText(info.productIdentity, sizeof info.productIdentity);
  std::string devName = owspText(info.deviceName, sizeof info.deviceName);
  std::string version = owspText(info.softwareVersion, sizeof info.softwareVersion);
  const OWSP_Date date = info.manufactureDate;
  std::string made = TQUtility::stringWithOwspDate(date.word());

  std::lock_guard lock(mutex_);
  fields_.companyID = std::move(company);
  fields_.productID = std::move(product);
  fields_.deviceName = std::move(devName);
  fields_.swVersion = std::move(version);
  fields_.manufactureDate = std::move(made);
  // A new record starts with 1, so the report counts only after 0 or less was set; a reported 40
  // is then stored as 32.
  if (fields_.channelNum < 1) fields_.channelNum = clampChannelCount(info.channelNumber);
  return true;
}

std::string Device::description() const {
  std::lock_guard lock(mutex_);
  return fields_.address + ":" + std::to_string(fields_.mediaPort);
}

}  // namespace samblor
