#pragma once
// A device shared with this user from outside: the share link ("<scheme>://shareinfo/...") or
// the messaging app's share info text, read by DeviceShareTexts, then checked before anything is
// saved (the fields come from anyone who can send a link) and turned into a Device record.
// No Qt here: tests and the fuzz target drive it directly.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/manage/DeviceShareTexts.h"

namespace samblor {

class Device;

namespace IncomingShare {

// Bounds of the fields: the device login goes into the login request's 32- and 16-byte fields,
// the cloud id into the cloud messages' 32-byte id.
inline constexpr size_t kMaxUdid = 32;
inline constexpr size_t kMaxUserName = 32;
inline constexpr size_t kMaxPassword = 16;
inline constexpr size_t kMaxName = 128;
inline constexpr int kMaxChannel = 255;

// Empty when the fields may be used; else why not (never the fields themselves: the link carries
// the device password).
std::string checkFields(const SharedDeviceFields& fields);

struct Result {
  std::optional<SharedDeviceFields> fields;  // set when the text was read and passed the checks
  std::string error;                          // why not, when it was not
};
Result readLink(std::string_view link);
Result readInfoText(std::string_view text);

// A cloud device record of the fields. The channel count is left to the device's own report.
std::shared_ptr<Device> makeDevice(const SharedDeviceFields& fields);

}  // namespace IncomingShare

}  // namespace samblor
