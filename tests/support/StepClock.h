#pragma once
// Moves a manual clock on and runs the timers of the queue that reads it.

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"

namespace samblor::test {

// In small steps, so that repeating timers fire once per period.
inline void advanceInSteps(ManualClock& clock, MainQueue& timers, Duration d) {
  const Duration step = std::chrono::milliseconds(100);
  while (d > Duration::zero()) {
    const Duration s = std::min(d, step);
    clock.advance(s);
    timers.drain();
    d -= s;
  }
}

}  // namespace samblor::test
