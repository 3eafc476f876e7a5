/*
 * Produces growing, randomly shortened pauses and can block a thread until a deadline on an
 * injectable clock. The constructor forces the policy into a usable range, which the doubling in
 * ceiling() and the share taken in next() rely on.
 */
#include "net/cloud/RetryBackoff.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace samblor {

RetryBackoff::RetryBackoff(Policy policy, uint32_t seed) : policy_(policy), random_(seed) {
  policy_.jitter = std::clamp(policy_.jitter, 0.0, 1.0);
  policy_.attempts = std::max(policy_.attempts, 0);
  if (policy_.initial <= Duration::zero()) policy_.initial = std::chrono::milliseconds(1);
  if (policy_.maximum < policy_.initial) policy_.maximum = policy_.initial;
}

// With 500 ms initial and 30 s maximum, n = 5 gives 16 s, while n = 6 doubles to 32 s and is cut
// to 30 s.
Duration RetryBackoff::ceiling(int n) const {
  Duration d = policy_.initial;
  for (int i = 0; i < n && d < policy_.maximum; ++i) d *= 2;
  return std::min(d, policy_.maximum);
}

std::optional<Duration> RetryBackoff::next() {
  if (exhausted()) return std::nullopt;
  const Duration top = ceiling(retries_++);
  std::uniform_real_distribution<double> share(0.0, policy_.jitter);
  // A jitter of 0.5 turns a 4 s ceiling into a wait between 2 and 4 s.
  const auto cut = std::chrono::duration_cast<Duration>(top * share(random_));
  return top - cut;
}

bool RetryBackoff::waitUntil(Clock& clock, TimePoint deadline, const std::function<bool()>& stop) {
  struct Waker {
    std::mutex mutex;
    std::condition_variable cv;
  };
  // Shared with the clock's listener, which may still run after this returns.
  auto waker = std::make_shared<Waker>();
  const uint64_t listener = clock.addListener([waker] {
    std::lock_guard<std::mutex> lock(waker->mutex);
    waker->cv.notify_all();
  });
  bool stopped = false;
  {
    std::unique_lock<std::mutex> lock(waker->mutex);
    while (true) {
      if (stop && stop()) {
        stopped = true;
        break;
      }
      const TimePoint now = clock.now();
      if (now >= deadline) break;
      Duration slice = std::chrono::milliseconds(100);
      // A manual clock's remaining time says nothing about real time, so there the full slice
      // stays and the loop rereads the clock.
      if (!clock.isManual()) slice = std::min(slice, deadline - now);
      waker->cv.wait_for(lock, slice);
    }
  }
  clock.removeListener(listener);
  return !stopped;
}

}  // namespace samblor
