#pragma once
// Lets work queued on another queue (the main queue, a pooled link, an audio call-back) reach a
// device controller only while it lives: the controller clears it first thing in its destructor,
// and clearing waits for a use in progress.

#include <atomic>
#include <mutex>

namespace samblor {

class DataController;

class ControllerLiveness {
 public:
  explicit ControllerLiveness(DataController* self) : self_(self) {}
  void clear() {
    cleared_ = true;
    std::lock_guard lock(mutex_);
    self_ = nullptr;
  }
  // False from the start of the controller's end (cheap; for long waits to check).
  bool alive() const { return !cleared_.load(); }
  // Runs f(controller) while it lives; whether it ran.
  template <class F>
  bool with(F&& f) {
    std::lock_guard lock(mutex_);
    if (!self_) return false;
    f(*self_);
    return true;
  }

 private:
  std::recursive_mutex mutex_;
  DataController* self_;
  std::atomic<bool> cleared_{false};
};

}  // namespace samblor
