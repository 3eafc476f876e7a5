/*
 * Reads each cloud setting from the shared Settings store on every call and caches nothing here,
 * so a changed value is seen by the next caller. Texts and lists pass through as stored; ports are
 * range-checked first.
 */
#include "net/cloud/CloudSettings.h"

#include "platform/Settings.h"

namespace samblor::CloudSettings {
namespace {

uint16_t port(const char* key, uint16_t fallback) {
  const int64_t value = Settings::shared().integer(key, fallback);
  // The range is tested on the 64-bit value before the cast: 70000 would otherwise wrap to 4464.
  // Zero and negative values take the fallback too.
  return value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : fallback;
}

std::string text(const char* key) { return Settings::shared().string(key); }

}  // namespace

std::string primaryCloudHost() { return text("primaryCloudHost"); }
std::string secondaryCloudHost() { return text("secondaryCloudHost"); }
uint16_t cloudServerPort() { return port("cloudServerPort", 28622); }
uint16_t cloudUdpPort() { return port("cloudUdpPort", 28678); }
std::string lookupHost() { return text("lookupHost"); }
uint16_t lookupPort() { return port("lookupPort", 48500); }
std::string lookupKey() { return text("lookupKey"); }
std::vector<std::string> ddnsServices() { return Settings::shared().stringList("ddnsServices"); }
std::string lanDiscoveryGroup() { return text("lanDiscoveryGroup"); }
std::string lanBroadcastAddress() { return text("lanBroadcastAddress"); }
uint16_t lanDiscoveryPort() { return port("lanDiscoveryPort", 1500); }

}  // namespace samblor::CloudSettings
