#pragma once
// The LAN discovery probe and answer and the cloud status question and answer, read field by
// field with bounds checks: a short message reads as zero-filled, texts stop at their field.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace samblor {

constexpr uint16_t kLanProbeType = 0xA007;
constexpr uint16_t kLanAnswerType = 0xA008;
constexpr uint16_t kStatusQuestionType = 0xA017;
constexpr uint16_t kStatusAnswerType = 0xA002;

struct LanAnswer {
  static constexpr size_t kSize = 72;
  std::string deviceId;  // 32 bytes at 4
  uint16_t port = 0;     // at 38
  std::string address;   // 32 bytes at 40
  // None for another message type, a datagram shorter than kSize, or an answer without a
  // printable device id (or with control bytes in its address).
  static std::optional<LanAnswer> read(const uint8_t* data, size_t size);
};

struct StatusAnswer {
  static constexpr size_t kSize = 84;
  uint32_t result = 0;    // at 4
  uint32_t mode = 0;      // at 8
  std::string deviceId;   // 32 bytes at 12
  std::string address;    // 32 bytes at 44
  uint16_t port = 0;      // at 80
  static StatusAnswer read(const uint8_t* data, size_t size);
};

// 36 bytes: type, 32, then the id NUL-padded in 32 bytes (all zero = any device).
std::vector<uint8_t> buildDiscoveryMessage(uint16_t type, const std::string& deviceId);

// A text field of `width` bytes at `offset`: up to its first NUL, never past the message end.
std::string readTextField(const uint8_t* data, size_t size, size_t offset, size_t width);

}  // namespace samblor
