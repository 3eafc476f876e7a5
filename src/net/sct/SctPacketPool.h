#pragma once
// Free packet blocks kept for reuse. A block is released to the system only after it has lain
// unused for 30 s, so a steady stream allocates nothing. Not thread-safe: the layer's mutex
// guards it.

#include <cstdint>
#include <vector>

#include "net/sct/SctPacket.h"

namespace samblor {

class SctPacketPool {
 public:
  static constexpr int64_t kKeepSeconds = 30;

  // A clean block, or null when memory is exhausted.
  SctPacketPtr acquire();
  void release(SctPacketPtr packet, int64_t nowSeconds);
  // Frees the blocks that have been in the pool for more than 30 s.
  void trim(int64_t nowSeconds);
  void clear() { free_.clear(); }

  size_t freeCount() const { return free_.size(); }
  // Blocks handed out and not yet given back.
  size_t inUse() const { return inUse_; }

 private:
  std::vector<SctPacketPtr> free_;  // oldest first
  size_t inUse_ = 0;
};

}  // namespace samblor
