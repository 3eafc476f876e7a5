/*
 * Turns a share link or share info text into device fields that have passed every check here, and
 * builds a Device from such fields. Both readers parse with DeviceShareTexts and pass the outcome
 * through checked(), which calls checkFields(); makeDevice() is a separate step for the caller.
 */
#include "app/IncomingShare.h"

#include <cstdint>

#include "device/Device.h"

namespace samblor::IncomingShare {

namespace {
bool hasControl(std::string_view s) {
  // Bytes are compared as unsigned: where char is signed, the bytes of a name such as "é" would be
  // negative and count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}
bool udidChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.';
}
// Well-formed UTF-8 (no overlong forms or surrogates), so names show and store as text.
bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // The text ends inside a character: a lone 0xC3 at the end needs one more byte, and 0 + 1 >= 1
    // rejects it.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Each length must be needed for its value: C0 80 decodes to 0, which fits in one byte, and is
    // refused. ED A0 80 decodes to 0xD800, a surrogate, and is refused too.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// A result carries either fields or an error, not both: the fields are moved in only when
// checkFields() found nothing wrong.
Result checked(std::optional<SharedDeviceFields> fields, const char* what) {
  Result r;
  if (!fields) {
    r.error = std::string(what) + " does not have the expected number of parts";
    return r;
  }
  r.error = checkFields(*fields);
  if (r.error.empty()) r.fields = std::move(fields);
  return r;
}
}  // namespace

// Returns the reason of the first check that fails, or an empty string when all pass. Lengths are
// counted in bytes, so an accented letter uses up two.
std::string checkFields(const SharedDeviceFields& f) {
  if (f.deviceId < 0) return "device id out of range";
  if (f.udid.empty()) return "no cloud id";
  if (f.udid.size() > kMaxUdid) return "cloud id too long";
  for (unsigned char c : f.udid)
    if (!udidChar(c)) return "cloud id with characters a cloud id does not have";
  if (f.name.size() > kMaxName) return "name too long";
  if (f.userName.size() > kMaxUserName) return "login user name too long";
  if (f.password.size() > kMaxPassword) return "login password too long";
  if (hasControl(f.name) || hasControl(f.userName) || hasControl(f.password))
    return "NUL or control character in a field";
  if (!validUtf8(f.name) || !validUtf8(f.userName) || !validUtf8(f.password)) return "field is not UTF-8 text";
  if (f.channel < 0 || f.channel > kMaxChannel) return "channel out of range";
  return {};
}

Result readLink(std::string_view link) { return checked(DeviceShareTexts::parseShareLink(link), "share link"); }

Result readInfoText(std::string_view text) {
  return checked(DeviceShareTexts::parseShareInfoText(text), "share info text");
}

// Checks nothing itself and relies on fields that have been through checkFields().
std::shared_ptr<Device> makeDevice(const SharedDeviceFields& f) {
  auto device = std::make_shared<Device>();
  device->setDeviceConType(0);
  device->setDeviceId(f.deviceId);
  device->setUdid(f.udid);
  device->setName(f.name);
  device->setUserName(f.userName);
  device->setPassword(f.password);
  device->setIsInIner(false);
  return device;
}

}  // namespace samblor::IncomingShare
