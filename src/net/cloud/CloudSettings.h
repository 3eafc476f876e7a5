#pragma once
// The cloud platform's hosts, ports, addresses and the look-up key, as settings. Hosts and keys
// have no built-in value: an unset one reads as "" and the feature that needs it refuses to run.
// Ports fall back to the protocol's own numbers. None of these values is ever logged.

#include <cstdint>
#include <string>
#include <vector>

namespace samblor::CloudSettings {

std::string primaryCloudHost();    // "primaryCloudHost"
std::string secondaryCloudHost();  // "secondaryCloudHost"
uint16_t cloudServerPort();        // "cloudServerPort", 28622
uint16_t cloudUdpPort();           // "cloudUdpPort", 28678
std::string lookupHost();          // "lookupHost"
uint16_t lookupPort();             // "lookupPort", 48500
std::string lookupKey();           // "lookupKey"
std::vector<std::string> ddnsServices();  // "ddnsServices", base URLs, in the order to ask them
std::string lanDiscoveryGroup();   // "lanDiscoveryGroup"
std::string lanBroadcastAddress(); // "lanBroadcastAddress"
uint16_t lanDiscoveryPort();       // "lanDiscoveryPort", 1500

}  // namespace samblor::CloudSettings
