#pragma once
// The rules of the device info screen without widgets: the channel choice, the symbol test, what
// a field accepts, the checks of add, guest look and edit (each gives the alert key of the first
// failure, "" when all pass), the account requests of add, edit and delete with their keys in
// the service's order, the outcome of a reply, and what a scanned code means.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utilities/AccountRequest.h"
#include "device/TQDeviceManager.h"

namespace samblor {

namespace DeviceInfoRules {

// Segments "1", "4", "8", "16", "32", "auto".
constexpr int kChannelSegments = 6;
int channelNumForSegment(int segment);
int segmentForChannelNum(int channelNum);

// A blank anywhere, or a symbol of the set as first or last character. "" gives false.
bool isContainSymbol(std::string_view utf8);
// Characters that would break the share texts, the account's lists or a folder name: "/", "\",
// "|", ";", NUL and other control characters. Refused anywhere in a text.
bool hasUnsafeCharacter(std::string_view utf8);
// Length in characters (code points) of UTF-8 text.
size_t characterCount(std::string_view utf8);

enum class Field { Name, Udid, Address, Port, User, Password };
// A change is taken only when it starts before this position.
size_t maxLength(Field field);
bool acceptsChange(Field field, size_t position);
// The integer value of the text (leading digits with an optional sign; otherwise 0).
uint32_t portValue(std::string_view text);
// "%d" for 1 to 65534, else "".
std::string portText(uint32_t port);

// 0 reached by cloud id, 1 by address and port.
enum AddMode { kByCloudId = 0, kByAddress = 1 };

std::string checkName(const std::string& name);
std::string checkLogin(const Device& device);
std::string checkAdd(const Device& device, int addmode, const DeviceList& priList);
std::string checkGuestLook(const Device& device);
// Before editing begins.
std::string checkEditStart(const Device& device, bool shownInLiveGrid);
// On saving: the name rules, unsafe characters, and no other own device with the same name.
std::string checkEditSave(const Device& device, const DeviceList& priList);
std::string checkDelete(const Device& device);

struct AccountCall {
  std::string script;
  std::vector<AccountField> fields;
};
AccountCall addRequest(const Device& device, int addmode, int64_t ud);
AccountCall editRequest(const Device& device, int addmode, int64_t ud);
AccountCall deleteRequest(const Device& device, int64_t ud);

enum class Action { Add, Edit, Delete };
struct Outcome {
  bool handled = false;   // false: the reply changes nothing and shows nothing
  bool success = false;
  std::string alertKey;   // for a failure with an alert
  int deviceId = 0;       // the account's id of an added device
};
Outcome outcomeFor(Action action, const AccountReply& reply);

// A cloud id as the scanner accepts it: 10 to 30 ASCII letters, digits, "-" or "_", beginning
// and ending with a letter or digit.
bool isCloudId(std::string_view text);

struct ScanResult {
  enum class Kind { CloudId, Link, WiFi, Refused };
  Kind kind = Kind::Refused;
  std::string text;      // the cloud id, or the link
  std::string ssid;      // Wi-Fi code
  std::string password;  // Wi-Fi code
};
ScanResult classifyScan(const std::string& text);

}  // namespace DeviceInfoRules

}  // namespace samblor
