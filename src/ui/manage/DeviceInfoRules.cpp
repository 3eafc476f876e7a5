/*
 * Holds the rules of the device screens as functions without shared state. The check functions
 * return the key of the first broken rule, or an empty string when the input passes, so the order
 * of tests decides which message the user sees. After a check, the request functions build the
 * account call for the chosen mode, and outcomeFor() turns the server's reply into success or an
 * alert key. classifyScan() stands apart and sorts scanned text into a link, Wi-Fi data or a cloud
 * id.
 */
#include "ui/manage/DeviceInfoRules.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace samblor::DeviceInfoRules {
namespace {

// Searched linearly as whole code points, so order and repeated entries have no effect.
constexpr char32_t kSymbols[] = {
    0x0040, 0xFF0F, 0xFF1A, 0xFF1B, 0xFF0C, 0x3002, 0xFF01, 0xFF1F, 0xFF08, 0xFF09, 0x00A5, 0x300C,
    0x300D, 0xFF02, 0x201C, 0x201D, 0x2018, 0x2019, 0x3001, 0x005B, 0x005D, 0x007B, 0x007D, 0x0023,
    0x0025, 0x002D, 0x002A, 0x002B, 0x003D, 0x005F, 0x005C, 0x007C, 0x007E, 0xFF1C, 0xFF1E, 0x0024,
    0x20AC, 0x005E, 0x2022, 0x0027, 0x0040, 0x0023, 0x0024, 0x0025, 0x005E, 0x0026, 0x002A, 0x0028,
    0x0029, 0x005F, 0x002B, 0x0027, 0x0022, 0x0021, 0x003F, 0x002E, 0x002C, 0x003B};

// Code points of UTF-8 text; a malformed byte stands for itself (it is never a symbol).
std::u32string codePoints(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Number of continuation bytes announced by the lead byte; 4 marks a byte that cannot start a
    // character, including a stray continuation byte.
    const size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    if (extra == 0) {
      out.push_back(c);
      ++i;
      continue;
    }
    bool ok = extra < 4;
    // Keeps the lead byte's payload bits. For E3 80 82, extra is 2 and the mask 0x0F leaves 3; the
    // loop then makes 0xC0 and finally 0x3002.
    char32_t cp = c & (0x3F >> extra);
    for (size_t k = 1; ok && k <= extra; ++k) {
      if (i + k >= s.size()) {
        ok = false;
        break;
      }
      const auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (n & 0x3F);
    }
    if (!ok) {
      // A bad sequence yields one U+FFFD and only its first byte is skipped, so a valid character
      // right behind it is still decoded.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

bool isSymbol(char32_t c) { return std::find(std::begin(kSymbols), std::end(kSymbols), c) != std::end(kSymbols); }

std::string dec(int64_t v) { return std::to_string(v); }

bool sameText(const std::string& a, const std::string& b) { return a == b; }

}  // namespace

// The last segment and any index out of range both give 0.
int channelNumForSegment(int segment) {
  static constexpr int kCounts[kChannelSegments] = {1, 4, 8, 16, 32, 0};
  return segment >= 0 && segment < kChannelSegments ? kCounts[segment] : 0;
}

// Reverses channelNumForSegment() for the listed counts. Another count, say 12, lands on segment
// 5, which maps back to 0, so the round trip loses it.
int segmentForChannelNum(int channelNum) {
  switch (channelNum) {
    case 1: return 0;
    case 4: return 1;
    case 8: return 2;
    case 16: return 3;
    case 32: return 4;
    default: return 5;
  }
}

// A space counts anywhere, a symbol only at either end: "a-b" passes, while "-ab" and "a b" do
// not. Empty text contains none, so callers must test for it themselves.
bool isContainSymbol(std::string_view utf8) {
  const auto cps = codePoints(utf8);
  if (cps.empty()) return false;
  if (std::find(cps.begin(), cps.end(), U' ') != cps.end()) return true;
  return isSymbol(cps.front()) || isSymbol(cps.back());
}

// Works on raw bytes without decoding, because the bytes of a multi-byte UTF-8 character are 0x80
// or above and cannot match the ASCII values tested here.
bool hasUnsafeCharacter(std::string_view utf8) {
  return std::any_of(utf8.begin(), utf8.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '|' || c == ';';
  });
}

// Counts code points, not bytes: a three-byte character counts as one, and a combining mark counts
// separately.
size_t characterCount(std::string_view utf8) { return codePoints(utf8).size(); }

// Looser than the checks, which stop at 30 for a cloud id and 20 for a name, so text that fits the
// field can still be refused later.
size_t maxLength(Field field) { return field == Field::Udid || field == Field::Address ? 32 : 22; }

bool acceptsChange(Field field, size_t position) { return position < maxLength(field); }

uint32_t portValue(std::string_view text) {
  const int v = AccountReply::decimalPrefix(text);
  // A negative result becomes 0, which checkAddress() refuses as a port.
  return v < 0 ? 0u : static_cast<uint32_t>(v);
}

std::string portText(uint32_t port) { return port >= 1 && port <= 65534 ? std::to_string(port) : std::string(); }

std::string checkName(const std::string& name) {
  // Length comes first, so an empty name is reported as NAME_LENGTH.
  const size_t n = characterCount(name);
  if (n < 1 || n > 20) return "NAME_LENGTH";
  if (isContainSymbol(name) || hasUnsafeCharacter(name)) return "NAME_ERROR";
  return {};
}

// Sets no length limit; an empty user name or password passes.
std::string checkLogin(const Device& device) {
  if (hasUnsafeCharacter(device.userName()) || hasUnsafeCharacter(device.password())) return "PARAMETER";
  return {};
}

namespace {
std::string checkCloudId(const std::string& udid) {
  // Characters are tested before length, the reverse of checkName(). An empty id has no bad
  // character and so ends as UID_LENGTH.
  if (isContainSymbol(udid) || hasUnsafeCharacter(udid)) return "UID_ERROR";
  const size_t n = characterCount(udid);
  if (n < 10 || n > 30) return "UID_LENGTH";
  return {};
}
std::string checkAddress(const Device& device) {
  if (isContainSymbol(device.address()) || hasUnsafeCharacter(device.address())) return "IP_ERROR";
  if (device.mediaPort() < 1 || device.mediaPort() > 65535) return "PORT_ERROR";
  return {};
}
}  // namespace

std::string checkAdd(const Device& device, int addmode, const DeviceList& priList) {
  if (auto k = checkName(device.name()); !k.empty()) return k;
  if (auto k = addmode == kByCloudId ? checkCloudId(device.udid()) : checkAddress(device); !k.empty()) return k;
  if (auto k = checkLogin(device); !k.empty()) return k;
  // Runs only for input that passed the rules above. Within an entry the name is compared first,
  // but an earlier entry with the same id or address wins over a later one with the same name.
  for (const auto& entry : priList) {
    if (!entry) continue;
    if (sameText(entry->name(), device.name())) return "DEVICE_EDIT_NAMEERR";
    // By cloud id, every entry's id is compared. By address, only entries of a non-zero connection
    // type count, and address and port must both match, so one address with ports 8000 and 8001
    // makes two devices.
    if (addmode == kByCloudId) {
      if (sameText(entry->udid(), device.udid())) return "DEVICE_EXIST";
    } else if (entry->deviceConType() != 0 && sameText(entry->address(), device.address()) &&
               entry->mediaPort() == device.mediaPort()) {
      return "DEVICE_EXIST";
    }
  }
  return {};
}

std::string checkGuestLook(const Device& device) {
  if (auto k = checkName(device.name()); !k.empty()) return k;
  if (auto k = checkCloudId(device.udid()); !k.empty()) return k;
  return checkLogin(device);
}

std::string checkEditStart(const Device& device, bool shownInLiveGrid) {
  // An armed alarm is reported first, even if the device is also in the live grid.
  if (device.alarmOnGuard()) return "CLOSE_DEVICE_Alarm";
  if (shownInLiveGrid) return "CLOSE_DEVICE_FIRST";
  return {};
}

std::string checkEditSave(const Device& device, const DeviceList& priList) {
  if (auto k = checkName(device.name()); !k.empty()) return k;
  // Type 0 skips the address check; its cloud id is not checked either, and the cloud form of
  // editRequest() does not send it.
  if (device.deviceConType() != 0)
    if (auto k = checkAddress(device); !k.empty()) return k;
  if (auto k = checkLogin(device); !k.empty()) return k;
  // The device's own entry is left out by its id, otherwise saving without changing the name would
  // clash with itself.
  for (const auto& entry : priList)
    if (entry && entry->deviceId() != device.deviceId() && sameText(entry->name(), device.name()))
      return "DEVICE_EDIT_NAMEERR";
  return {};
}

std::string checkDelete(const Device& device) { return device.alarmOnGuard() ? "CLOSE_DEVICE_Alarm" : std::string(); }

// Only builds the call. The modes differ in how the device is identified: by its cloud id, or by
// address and port. Numbers travel as decimal text.
AccountCall addRequest(const Device& d, int addmode, int64_t ud) {
  using F = AccountField;
  if (addmode == kByCloudId)
    return {"devadd.php",
            {F::ciphered("ud", dec(ud)), F::ciphered("dev", d.udid()), F::ciphered("dname", d.name()),
             F::ciphered("duser", d.userName()), F::ciphered("dpwd", d.password()),
             F::ciphered("dchanums", dec(d.channelNum()))}};
  return {"devadd_ip.php",
          {F::ciphered("ud", dec(ud)), F::ciphered("devip", d.address()), F::ciphered("devport", dec(d.mediaPort())),
           F::ciphered("dname", d.name()), F::ciphered("duser", d.userName()), F::ciphered("dpwd", d.password()),
           F::ciphered("dchanums", dec(d.channelNum()))}};
}

AccountCall editRequest(const Device& d, int addmode, int64_t ud) {
  using F = AccountField;
  // Both forms name the device by its account id in "did"; the address form also sends address and
  // port, so those can be changed.
  if (addmode == kByCloudId)
    return {"devedit.php",
            {F::ciphered("ud", dec(ud)), F::ciphered("did", dec(d.deviceId())), F::ciphered("dname", d.name()),
             F::ciphered("duser", d.userName()), F::ciphered("dpwd", d.password()),
             F::ciphered("dchanums", dec(d.channelNum()))}};
  return {"devedit_ip.php",
          {F::ciphered("ud", dec(ud)), F::ciphered("did", dec(d.deviceId())), F::ciphered("devip", d.address()),
           F::ciphered("devport", dec(d.mediaPort())), F::ciphered("dname", d.name()),
           F::ciphered("duser", d.userName()), F::ciphered("dpwd", d.password()),
           F::ciphered("dchanums", dec(d.channelNum()))}};
}

AccountCall deleteRequest(const Device& d, int64_t ud) {
  using F = AccountField;
  return {"devdel.php", {F::ciphered("ud", dec(ud)), F::ciphered("dlist", dec(d.deviceId())), F::ciphered("dtype", "1")}};
}

Outcome outcomeFor(Action action, const AccountReply& reply) {
  Outcome o;
  // A failed or ignored reply, like an unknown code below, returns the Outcome as constructed,
  // with neither handled nor an alert set here.
  if (reply.error || reply.ignored) return o;
  switch (reply.re) {
    case 1: {
      o.handled = true;
      if (action != Action::Add) {
        o.success = true;
        return o;
      }
      // The new device's id must be there: a reply without it is a failed add, not device 0.
      const std::string devid = reply.field("devid");
      // Nine digits at most keep std::stoi in range: 999999999 fits a 32-bit int, while ten digits
      // could overflow and throw. "12a", "-5" and an empty field become 0 and so a failed add.
      const bool digits = !devid.empty() && devid.size() <= 9 &&
                          std::all_of(devid.begin(), devid.end(), [](char c) { return c >= '0' && c <= '9'; });
      const int id = digits ? std::stoi(devid) : 0;
      if (id <= 0) {
        o.alertKey = "ADD_FAILED";
        return o;
      }
      o.success = true;
      o.deviceId = id;
      return o;
    }
    case 2:
      o.handled = true;
      o.alertKey = action == Action::Add ? "ADD_FAILED" : action == Action::Edit ? "EDIT_FAILED" : "DELETE_FAILED";
      return o;
    case 3:
      o.handled = true;
      o.alertKey = "PARAMETER";
      return o;
    case 4:
      o.handled = true;
      o.alertKey = action == Action::Delete ? "DEVICEID_ENEXIST" : "DEVICE_UNEXIST";
      return o;
    case -1:
      o.handled = true;
      o.alertKey = "AB_COM";
      return o;
    default: return o;
  }
}

bool isCloudId(std::string_view text) {
  if (text.size() < 10 || text.size() > 30) return false;
  // The 0x80 test limits std::isalnum, which depends on the locale, to ASCII. With only ASCII let
  // through, the byte length above equals the character count.
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80; };
  if (!alnum(text.front()) || !alnum(text.back())) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) { return alnum(c) || c == '-' || c == '_'; });
}

ScanResult classifyScan(const std::string& text) {
  static const std::regex link("http+:[^\\s]*");
  static const std::regex wifi("ssid+:[^\\s]*");
  ScanResult r;
  // regex_match must cover the whole text, so whitespace anywhere rules out both patterns.
  if (std::regex_match(text, link)) {
    r.kind = ScanResult::Kind::Link;
    r.text = text;
    return r;
  }
  if (std::regex_match(text, wifi)) {
    // "ssid:home;pwd:a:b" splits into "ssid:home" and "pwd:a:b". Each value starts after its
    // part's first colon, giving "home" and "a:b"; the label of the second part is not checked,
    // and a second semicolon ends the password.
    const size_t semi = text.find(';');
    if (semi != std::string::npos) {
      const std::string first = text.substr(0, semi);
      std::string second = text.substr(semi + 1);
      if (const size_t more = second.find(';'); more != std::string::npos) second.resize(more);
      const size_t c1 = first.find(':'), c2 = second.find(':');
      if (c1 != std::string::npos && c2 != std::string::npos) {
        r.kind = ScanResult::Kind::WiFi;
        r.ssid = first.substr(c1 + 1);
        r.password = second.substr(c2 + 1);
        return r;
      }
    }
  }
  // Incomplete Wi-Fi text also arrives here but cannot pass, since it holds a colon; it leaves
  // with the default kind, like other unrecognised text.
  if (isCloudId(text)) {
    r.kind = ScanResult::Kind::CloudId;
    r.text = text;
  }
  return r;
}

}  // namespace samblor::DeviceInfoRules
