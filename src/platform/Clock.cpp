/*
 * Provides the time that timers and queues read, from the steady clock or from a clock moved by
 * hand. An atomic pointer names the current clock, and null there means the system clock. The
 * pointer owns nothing, so an installed clock must outlive its use. Moving a manual clock changes
 * its time first and then runs the listeners, on the thread that moved it.
 */
#include "platform/Clock.h"

#include <atomic>

namespace samblor {
namespace {

class SystemClock : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

std::atomic<Clock*>& currentClock() {
  static std::atomic<Clock*> clock{nullptr};
  return clock;
}

}  // namespace

Clock& Clock::system() {
  // Never destroyed: threads still reading the time during process exit must find it.
  static SystemClock* clock = new SystemClock;
  return *clock;
}

Clock& Clock::current() {
  Clock* c = currentClock().load();
  return c ? *c : system();
}

void Clock::setCurrent(Clock* clock) { currentClock() = clock; }

int64_t Clock::milliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

TimePoint ManualClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

uint64_t ManualClock::addListener(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.emplace_back(nextId_, std::move(fn));
  return nextId_++;
}

void ManualClock::removeListener(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void ManualClock::advance(Duration d) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += d;
  }
  notify();
}

void ManualClock::set(TimePoint t) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = t;
  }
  notify();
}

void ManualClock::notify() {
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& l : listeners_) copy.push_back(l.second);
  }
  // Called with the lock released, so a listener may read the time or add and remove listeners
  // without deadlocking.
  for (auto& fn : copy) fn();
}

}  // namespace samblor
