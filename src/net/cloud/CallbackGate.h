#pragma once
// The owner's side of a delegate that is called from several threads: the delegate pointer, the
// number of the session the calls belong to, and the calls in progress.
//
// A call carries the session it was made for and is dropped when the session has moved on, so
// late callbacks of a stopped session never reach the owner. Changing the delegate or moving to a
// new session waits for the calls in progress on other threads (a call in progress on the same
// thread, the owner acting from inside its own callback, is not waited for), so once it returns
// no stale call runs. Calls on different threads are not serialised with each other; the owner
// must not hold a lock its callbacks take while it changes the delegate or the session.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace samblor {

template <class Delegate>
class CallbackGate {
 public:
  void setDelegate(Delegate* delegate) {
    std::unique_lock<std::mutex> lock(mutex_);
    delegate_ = delegate;
    waitForOthers(lock);
  }
  Delegate* delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_;
  }
  uint64_t session() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
  }
  bool isCurrent(uint64_t session) const { return this->session() == session; }
  // Starts a new session and returns its number, without waiting.
  uint64_t advance() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++session_;
  }
  // Waits for the calls in progress on other threads.
  void quiesce() {
    std::unique_lock<std::mutex> lock(mutex_);
    waitForOthers(lock);
  }
  uint64_t newSession() {
    const uint64_t s = advance();
    quiesce();
    return s;
  }
  // Runs f(delegate) when a delegate is set and the session is still `session`.
  template <class F>
  bool call(uint64_t session, F&& f) {
    Delegate* d;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!delegate_ || session != session_) return false;
      d = delegate_;
      inFlight_.push_back(std::this_thread::get_id());
    }
    f(*d);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(inFlight_.begin(), inFlight_.end(), std::this_thread::get_id());
    if (it != inFlight_.end()) inFlight_.erase(it);
    // Under the lock: a waiter may destroy the gate as soon as it sees the call end.
    changed_.notify_all();
    return true;
  }

 private:
  void waitForOthers(std::unique_lock<std::mutex>& lock) {
    const auto self = std::this_thread::get_id();
    changed_.wait(lock, [&] {
      return std::all_of(inFlight_.begin(), inFlight_.end(), [&](std::thread::id t) { return t == self; });
    });
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Delegate* delegate_ = nullptr;
  uint64_t session_ = 1;
  std::vector<std::thread::id> inFlight_;
};

}  // namespace samblor
