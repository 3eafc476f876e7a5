#pragma once
// Exponential back-off with jitter and a bound, for every loop that retries a connection or a
// request. The delay before retry n is min(initial * 2^n, maximum), less a random share of up to
// `jitter` of it (so many clients that failed together do not retry together). After `attempts`
// retries next() gives up and the loop reports the failure to its owner. reset() after a success.
//
// Delays are measured on the injectable clock, so tests run them on virtual time. An object is
// used by one thread at a time (its owner's lock or queue).

#include <cstdint>
#include <functional>
#include <optional>
#include <random>

#include "platform/Clock.h"

namespace samblor {

struct RetryPolicy {
  Duration initial = std::chrono::milliseconds(500);
  Duration maximum = std::chrono::seconds(30);
  int attempts = 6;     // retries before giving up
  double jitter = 0.5;  // largest share of a delay taken off at random, 0..1
};

class RetryBackoff {
 public:
  using Policy = RetryPolicy;

  explicit RetryBackoff(Policy policy = Policy(), uint32_t seed = std::random_device{}());

  // The wait before the next retry; none when the bound is reached (give up).
  std::optional<Duration> next();
  void reset() { retries_ = 0; }
  int retries() const { return retries_; }
  bool exhausted() const { return retries_ >= policy_.attempts; }
  const Policy& policy() const { return policy_; }
  // The delay of retry n before the jitter.
  Duration ceiling(int n) const;

  // Blocks until `delay` of `clock` has passed; false when `stop` said so first. `stop` is
  // checked at least every 100 ms of real time.
  static bool wait(Clock& clock, Duration delay, const std::function<bool()>& stop) {
    return waitUntil(clock, clock.now() + delay, stop);
  }
  static bool waitUntil(Clock& clock, TimePoint deadline, const std::function<bool()>& stop);

 private:
  Policy policy_;
  int retries_ = 0;
  std::mt19937 random_;
};

}  // namespace samblor
