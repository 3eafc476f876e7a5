#pragma once
// The phone's audio session, which Linux does not have: the calls are kept so the launch sequence
// and the interruption handling read as they do on the phone, and they only record their state.
// Audio devices are opened by the audio back ends when playback or capture starts.

#include <cstdint>
#include <mutex>

namespace samblor {

class AudioSession {
 public:
  enum Category { kAmbient = 0, kPlayAndRecord = 1 };
  using InterruptionListener = void (*)(void* userData, uint32_t state);

  static AudioSession& shared();

  // Returns 0 (success), as the platform's initialiser does.
  int initialize(InterruptionListener listener, void* userData);
  int setCategory(Category category);
  int setActive(bool active);

  // Delivers an interruption (1 begins, 0 ends) to the listener, as the platform would.
  void interrupt(uint32_t state);

  bool isActive() const;
  Category category() const;

 private:
  mutable std::mutex mutex_;
  InterruptionListener listener_ = nullptr;
  void* userData_ = nullptr;
  Category category_ = kAmbient;
  bool active_ = true;
};

}  // namespace samblor
