/*
 * Keeps one process-wide record of the session under a mutex; the setters store their value and
 * report 0, and interrupt() hands a state to the one stored listener.
 */
#include "app/AudioSession.h"

namespace samblor {

AudioSession& AudioSession::shared() {
  static AudioSession session;
  return session;
}

int AudioSession::initialize(InterruptionListener listener, void* userData) {
  std::lock_guard lock(mutex_);
  listener_ = listener;
  userData_ = userData;
  return 0;
}

int AudioSession::setCategory(Category category) {
  std::lock_guard lock(mutex_);
  category_ = category;
  return 0;
}

int AudioSession::setActive(bool active) {
  std::lock_guard lock(mutex_);
  active_ = active;
  return 0;
}

void AudioSession::interrupt(uint32_t state) {
  InterruptionListener listener;
  void* userData;
  {
    // Copies the pair under the lock but calls after releasing it: the mutex is not recursive, so
    // a listener calling setActive() would deadlock.
    std::lock_guard lock(mutex_);
    listener = listener_;
    userData = userData_;
  }
  if (listener) listener(userData, state);
}

bool AudioSession::isActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}

AudioSession::Category AudioSession::category() const {
  std::lock_guard lock(mutex_);
  return category_;
}

}  // namespace samblor
