/*
 * Holds one process-wide object whose strings share a mutex, and asks the platform for the current
 * network. The getters return copies made under the lock, so a later setter on another thread
 * cannot change a string already handed out. The network look-up neither reads nor updates the
 * stored strings, so it takes no lock.
 */
#include "base/utilities/WiFiSSID.h"

#include "platform/WifiInfo.h"

namespace samblor {

WiFiSSID& WiFiSSID::sharedInstance() {
  // Held on every call, so two threads arriving first together cannot both create the object.
  static std::mutex creation;
  static WiFiSSID* instance = nullptr;
  std::lock_guard<std::mutex> lock(creation);
  if (!instance) instance = new WiFiSSID();  // lives as long as the process
  return *instance;
}

std::optional<std::string> WiFiSSID::fetchSSIDInfo() const {
  auto info = WifiInfo::shared();
  for (const auto& interfaceName : info->supportedInterfaces()) {
    PropertyList network = info->currentNetworkInfo(interfaceName);
    if (network.size() == 0) continue;
    return network["SSID"].asString();
  }
  return std::nullopt;
}

std::string WiFiSSID::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}
void WiFiSSID::setName(std::string v) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = std::move(v);
}
std::string WiFiSSID::pwd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pwd_;
}
void WiFiSSID::setPwd(std::string v) {
  std::lock_guard<std::mutex> lock(mutex_);
  pwd_ = std::move(v);
}
std::string WiFiSSID::ssid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ssid_;
}
void WiFiSSID::setSsid(std::string v) {
  std::lock_guard<std::mutex> lock(mutex_);
  ssid_ = std::move(v);
}

}  // namespace samblor
