/*
 * Keeps two rings of intervals, one between successive arrivals and one across probe pairs, and
 * turns each into a packets-per-second figure by averaging the entries near its median. Arrivals
 * write the rings; the estimates only read them. Reset prefills both, so a median exists before
 * real samples come in.
 */
#include "net/sct/SctRateHistory.h"

#include <algorithm>

namespace samblor {

namespace {

int64_t median(std::array<int64_t, SctRateHistory::kSize> v) {
  // Works on a copy, because the partial sort would scramble the ring.
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// ceil(1000000 / average); an average below 1 µs (packets arriving in the same microsecond on
// loopback) counts as 1 µs instead of dividing by zero.
uint32_t perSecond(int64_t sum, int64_t count) {
  int64_t average = count > 0 ? sum / count : 1;
  if (average < 1) average = 1;
  return static_cast<uint32_t>((1000000 + average - 1) / average);
}

}  // namespace

void SctRateHistory::reset() {
  arrivals_.fill(1000000);
  probes_.fill(1000);
  arrivalPos_ = probePos_ = 0;
  haveLast_ = probeOpen_ = false;
  lastArrival_ = probeStart_ = 0;
}

void SctRateHistory::onArrival(uint32_t seq, SctTime now) {
  if (haveLast_) {
    arrivals_[arrivalPos_] = std::max<int64_t>(0, (now - lastArrival_) / kSctUs);
    arrivalPos_ = (arrivalPos_ + 1) % kSize;
  }
  lastArrival_ = now;
  haveLast_ = true;
  switch (seq & 0xF) {
    case 0:
      probeStart_ = now;
      probeOpen_ = true;
      break;
    case 1:
      // Closing the pair keeps a repeated 1 from adding a second sample.
      if (probeOpen_) {
        probes_[probePos_] = std::max<int64_t>(0, (now - probeStart_) / kSctUs);
        probePos_ = (probePos_ + 1) % kSize;
        probeOpen_ = false;
      }
      break;
    default:
      break;
  }
}

uint32_t SctRateHistory::arrivalRate() const {
  const int64_t m = median(arrivals_);
  int64_t sum = 0, count = 0;
  for (int64_t x : arrivals_) {
    // With a median of 100, intervals of 13 to 799 count.
    if (x * 8 > m && x < m * 8) {
      sum += x;
      ++count;
    }
  }
  if (count < 9) return 0;
  return perSecond(sum, count);
}

uint32_t SctRateHistory::capacity() const {
  const int64_t m = median(probes_);
  int64_t sum = 0, count = 0;
  bool medianCounted = false;
  for (int64_t x : probes_) {
    // With a median of 0 nothing is below m * 8, so one zero is let in and the result is 1000000.
    if (x < m * 8 || (!medianCounted && x == m)) {
      if (x == m) medianCounted = true;
      sum += x;
      ++count;
    }
  }
  return perSecond(sum, count);
}

}  // namespace samblor
