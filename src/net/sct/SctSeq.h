#pragma once
// Sequence and message numbers. Sequence numbers are 31-bit and compared cyclically: b - a
// counts as written while its magnitude is below 2^30, with the opposite sign beyond.
// Message numbers run 1 to 0x1FFFFFFE and never take the value 0.

#include <cstdint>

namespace samblor {

constexpr uint32_t kSctSeqMask = 0x7FFFFFFF;
constexpr uint32_t kSctMsgNoMax = 0x1FFFFFFE;

constexpr uint32_t sctSeqAdd(uint32_t a, int64_t n) {
  return static_cast<uint32_t>((static_cast<int64_t>(a) + n) & kSctSeqMask);
}

// b - a, cyclically.
constexpr int32_t sctSeqOff(uint32_t a, uint32_t b) {
  const uint32_t d = (b - a) & kSctSeqMask;
  return d >= 0x40000000u ? static_cast<int32_t>(static_cast<int64_t>(d) - 0x80000000LL)
                          : static_cast<int32_t>(d);
}

constexpr bool sctSeqBefore(uint32_t a, uint32_t b) { return sctSeqOff(a, b) > 0; }

constexpr uint32_t sctMsgNext(uint32_t m) { return (m == 0 || m >= kSctMsgNoMax) ? 1 : m + 1; }

}  // namespace samblor
