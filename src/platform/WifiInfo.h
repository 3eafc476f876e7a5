#pragma once
// The captive-network information of the phone platform: the supported Wi-Fi interfaces and, for
// each, the dictionary of the network it has joined ("SSID" text, "BSSID" text, "SSIDDATA" bytes;
// empty when it has joined none). On Linux it comes from NetworkManager over the system bus; tests
// install a fake. Calls block for at most a few seconds and may run on any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PropertyList.h"

namespace samblor {

class WifiInfo {
 public:
  virtual ~WifiInfo() = default;
  virtual std::vector<std::string> supportedInterfaces() = 0;
  virtual PropertyList currentNetworkInfo(const std::string& interfaceName) = 0;

  static std::shared_ptr<WifiInfo> shared();
  // nullptr restores the NetworkManager back end.
  static void setShared(std::shared_ptr<WifiInfo> info);
};

class NetworkManagerWifiInfo : public WifiInfo {
 public:
  // An empty address is the system bus; tests pass the address of a bus with a fake service.
  explicit NetworkManagerWifiInfo(std::string busAddress = {}, int timeoutMs = 2000);
  std::vector<std::string> supportedInterfaces() override;
  PropertyList currentNetworkInfo(const std::string& interfaceName) override;

 private:
  std::string busAddress_;
  int timeoutMs_;
};

class FakeWifiInfo : public WifiInfo {
 public:
  // Adds the interface (in call order); an empty ssid leaves it without a network.
  void setNetwork(const std::string& interfaceName, const std::string& ssid, const std::string& bssid = {});
  void clear();
  std::vector<std::string> supportedInterfaces() override;
  PropertyList currentNetworkInfo(const std::string& interfaceName) override;

 private:
  std::mutex mutex_;
  std::vector<std::string> order_;
  std::map<std::string, PropertyList> networks_;
};

}  // namespace samblor
