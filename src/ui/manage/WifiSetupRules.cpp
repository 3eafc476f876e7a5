/*
 * Sorts scanned text into a web address, a Wi-Fi form or plain text, checks a network's name and
 * password, and builds the hotspot name. The functions keep no state between calls apart from two
 * compiled patterns, and they report refusals as values, so callers decide what to show.
 */
#include "ui/manage/WifiSetupRules.h"

#include <regex>
#include <vector>

#include "base/utilities/SplitText.h"
#include "device/controller/SettingControl.h"

namespace samblor {

ScanOutcome interpretScan(const std::string& text) {
  static const std::regex web("http+:[^\\s]*");
  static const std::regex wifi("ssid+:[^\\s]*");
  ScanOutcome out;
  out.idFieldText = text;
  if (std::regex_match(text, web)) {
    out.kind = ScanOutcome::Kind::WebAddress;
    out.alertMessage = "It will use the browser to this URL\xE3\x80\x82";
    return out;
  }
  // The whole text must match, so a space anywhere leaves it plain.
  if (!std::regex_match(text, wifi)) return out;
  const auto pieces = splitText(text, ';');
  if (pieces.size() < 2) return out;
  // "ssid:Home;pwd:abc" splits into "ssid:Home" and "pwd:abc", giving the name "Home" and the
  // password "abc".
  const auto name = splitText(pieces[0], ':');
  const auto pwd = splitText(pieces[1], ':');
  if (name.size() < 2 || pwd.size() < 2) return out;
  out.kind = ScanOutcome::Kind::WifiForm;
  out.alertTitle = "ssid: " + name[1] + " \n password:" + pwd[1];
  out.alertMessage = "The password is copied to the clipboard , it will be redirected to the network settings interface";
  out.password = pwd[1];
  out.idFieldText = out.alertTitle;
  return out;
}

std::optional<std::string> checkHomeNetwork(const std::string& name, const std::string& password) {
  // Only the name is tested for being empty; this comes first, so it wins over a password that is
  // too long.
  if (name.empty()) return std::string("SSID_ERR");
  if (!wifiTextFits(name) || !wifiTextFits(password)) return std::string("WIFI_TEXT_LONG");
  return std::nullopt;
}

std::string cameraHotspotName(const std::string& gid) { return "orvisan-" + gid; }

}  // namespace samblor
