#pragma once
// Hands pictures from a decoder thread to the main thread keeping only the newest: a picture put
// while an earlier one waits replaces it, and a hand-off is posted only when none is pending, so
// a busy main thread never builds a queue of pictures (nor of tasks).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "device/YUVPicture.h"

namespace samblor {

class LatestPictureSlot {
 public:
  struct Entry {
    uint64_t session = 0;
    std::shared_ptr<const YUVPicture> picture;  // null: a picture came but is not to be drawn
    int width = 0, height = 0;
  };
  // Returns true when the caller must post a hand-off that calls take().
  bool put(Entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entry_) ++replaced_;
    entry_ = std::move(entry);
    if (pending_) return false;
    pending_ = true;
    return true;
  }
  // The newest entry, if any; the next put() posts again.
  std::optional<Entry> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = false;
    return std::exchange(entry_, std::nullopt);
  }
  // Pictures replaced before the main thread took them.
  uint64_t replaced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return replaced_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
  bool pending_ = false;
  uint64_t replaced_ = 0;
};

}  // namespace samblor
