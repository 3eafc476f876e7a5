#pragma once
// Injectable monotonic clock. Timers and time-outs read Clock::current(); tests install a
// ManualClock and advance it by hand, so timer behaviour runs on virtual time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace samblor {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using namespace std::chrono_literals;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual bool isManual() const { return false; }

  // Registers a function called whenever virtual time moves (used by queues waiting for a deadline).
  virtual uint64_t addListener(std::function<void()>) { return 0; }
  virtual void removeListener(uint64_t) {}

  static Clock& system();
  // The clock every new queue and timer uses; the system clock unless a test set another.
  static Clock& current();
  static void setCurrent(Clock* clock);  // nullptr restores the system clock

  // Milliseconds since an arbitrary start, for logs and wire time stamps.
  int64_t milliseconds() const;
};

class ManualClock : public Clock {
 public:
  TimePoint now() const override;
  bool isManual() const override { return true; }
  uint64_t addListener(std::function<void()> fn) override;
  void removeListener(uint64_t id) override;

  void advance(Duration d);
  void set(TimePoint t);

 private:
  void notify();
  mutable std::mutex mutex_;
  TimePoint now_{};
  uint64_t nextId_ = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> listeners_;
};

// Installs a clock for the life of a scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { Clock::setCurrent(&clock); }
  ~ScopedClock() { Clock::setCurrent(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace samblor
