#pragma once
// What the device info screen sends when a device is shared or its alarms are switched, without
// widgets: the thumbnail choice, the alarm records of the push-registration service, their
// request address and the reply codes. The share texts themselves are DeviceShareTexts'.

#include <optional>
#include <string>
#include <string_view>

#include "device/Device.h"

namespace samblor {

namespace DeviceSharing {

constexpr size_t kMaxThumbnailBytes = 16384;

// The device's picture when its encoding fits, else the icon's, else none ("").
std::string chooseThumbnail(const std::string& frameJpeg, const std::string& iconJpeg);

// Alarm records ("|"-separated) before the push cipher.
std::string armRecord(const std::string& accessKey, const Device& device, const std::string& token);
std::string disarmRecord(const std::string& accessKey, const Device& device, const std::string& token);
// "<base>/pd.php?c=" with the enciphered record percent-encoded.
std::string alarmRequestURL(const std::string& pushBase, const std::string& record, const std::string& pushKey);
// The character after "result=" in the deciphered reply (the text after its first CR LF, when
// it has one; at most 1023 bytes of it). None when there is no "result=" or nothing follows it.
std::optional<char> alarmReplyCode(std::string_view body, const std::string& pushKey);

struct AlarmOutcome {
  std::string alertKey;               // "" for no alert
  std::optional<bool> alarmOnGuard;   // none: unchanged
};
AlarmOutcome alarmOutcome(char code);

}  // namespace DeviceSharing

}  // namespace samblor
