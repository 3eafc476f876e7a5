/*
 * Decodes little-endian discovery and status messages and builds the 36-byte questions. The read
 * functions hand the message size to u16, u32 and readTextField, which yield 0 or an empty text
 * for a field starting beyond the end. LanAnswer::read checks the type itself and can refuse,
 * whereas StatusAnswer::read takes what it is given, so its caller must have checked the type.
 */
#include "device/controller/DiscoveryMessages.h"

#include <algorithm>
#include <cstring>

namespace samblor {
namespace {

uint16_t u16(const uint8_t* d, size_t size, size_t off) {
  // A number cut by the end counts as missing: at offset 38 of a 39-byte message, 40 > 39 gives 0.
  if (off + 2 > size) return 0;
  return static_cast<uint16_t>(d[off] | (d[off + 1] << 8));
}
uint32_t u32(const uint8_t* d, size_t size, size_t off) {
  if (off + 4 > size) return 0;
  return static_cast<uint32_t>(d[off]) | (static_cast<uint32_t>(d[off + 1]) << 8) |
         (static_cast<uint32_t>(d[off + 2]) << 16) | (static_cast<uint32_t>(d[off + 3]) << 24);
}

}  // namespace

std::string readTextField(const uint8_t* data, size_t size, size_t offset, size_t width) {
  if (!data || offset >= size) return {};
  const size_t n = std::min(width, size - offset);
  const auto* begin = reinterpret_cast<const char*>(data + offset);
  return std::string(begin, strnlen(begin, n));
}

std::optional<LanAnswer> LanAnswer::read(const uint8_t* data, size_t size) {
  // A short answer is refused: zero-filled fields would report a device that is not there.
  if (!data || size < kSize || u16(data, size, 0) != kLanAnswerType) return std::nullopt;
  LanAnswer a;
  a.deviceId = readTextField(data, size, 4, 32);
  a.port = u16(data, size, 38);
  a.address = readTextField(data, size, 40, 32);
  auto printable = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  };
  // An empty address passes, since all_of is true for an empty range.
  if (a.deviceId.empty() || !printable(a.deviceId) || !printable(a.address)) return std::nullopt;
  return a;
}

StatusAnswer StatusAnswer::read(const uint8_t* data, size_t size) {
  StatusAnswer a;
  a.result = u32(data, size, 4);
  a.mode = u32(data, size, 8);
  a.deviceId = readTextField(data, size, 12, 32);
  a.address = readTextField(data, size, 44, 32);
  a.port = u16(data, size, 80);
  return a;
}

std::vector<uint8_t> buildDiscoveryMessage(uint16_t type, const std::string& deviceId) {
  std::vector<uint8_t> out(36, 0);
  out[0] = static_cast<uint8_t>(type & 0xFF);
  out[1] = static_cast<uint8_t>(type >> 8);
  // Body length: 36 - 4 = 32; out[3] stays 0 as its high byte.
  out[2] = 32;
  std::memcpy(out.data() + 4, deviceId.data(), std::min<size_t>(deviceId.size(), 32));
  return out;
}

}  // namespace samblor
