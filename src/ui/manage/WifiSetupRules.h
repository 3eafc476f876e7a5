#pragma once
// The Wi-Fi setup wizard's rules, without widgets: what a scanned code means, the checks of the
// home network step, the camera hotspot's name and the instruction texts.

#include <optional>
#include <string>

namespace samblor {

struct ScanOutcome {
  enum class Kind { Plain, WebAddress, WifiForm };
  Kind kind = Kind::Plain;
  std::string alertTitle;    // empty for Plain
  std::string alertMessage;  // empty for Plain
  std::string password;      // WifiForm: the text put on the pasteboard
  std::string idFieldText;   // what the device id field receives
};

// The first decoded symbol's text, read as the scanner screen reads it: a whole "http+:[^\s]*"
// is a web address; a whole "ssid+:[^\s]*" with a ";" and a ":" in each of its first two pieces is
// the Wi-Fi form (name and password after the first ":" of each, cut at a further ":"); anything
// else (a Wi-Fi form without its separators too) is taken as typed text.
ScanOutcome interpretScan(const std::string& text);

// Step 1's checks of the home network: the string-table key of the refusal, or none.
// An empty name is "SSID_ERR"; a name or password over 32 bytes is "WIFI_TEXT_LONG" (the camera's
// fields hold 32 bytes; a cut could split a character and would set another network).
std::optional<std::string> checkHomeNetwork(const std::string& name, const std::string& password);

// "orvisan-%@" with the device id.
std::string cameraHotspotName(const std::string& gid);

}  // namespace samblor
