#pragma once
// Receive-side rate estimates sent in every ACK: the packet arrival rate from the last 16
// arrival intervals, and the link capacity from the last 16 probe pairs (a packet whose
// sequence number ends in hexadecimal 0 and the next one ending in 1, sent back to back).

#include <array>
#include <cstddef>
#include <cstdint>

#include "net/sct/SctTime.h"

namespace samblor {

class SctRateHistory {
 public:
  static constexpr size_t kSize = 16;

  SctRateHistory() { reset(); }
  void reset();
  // Notes a data packet arriving at `now`.
  void onArrival(uint32_t seq, SctTime now);

  // Packets per second; 0 while fewer than 9 intervals lie near the median.
  uint32_t arrivalRate() const;
  // Packets per second (the ACK carries this plus 50).
  uint32_t capacity() const;

  const std::array<int64_t, kSize>& arrivals() const { return arrivals_; }
  const std::array<int64_t, kSize>& probes() const { return probes_; }

 private:
  std::array<int64_t, kSize> arrivals_{};  // microseconds
  std::array<int64_t, kSize> probes_{};    // microseconds
  size_t arrivalPos_ = 0;
  size_t probePos_ = 0;
  SctTime lastArrival_ = 0;
  SctTime probeStart_ = 0;
  bool haveLast_ = false;
  bool probeOpen_ = false;
};

}  // namespace samblor
