#pragma once
// ACKs sent and not yet confirmed by an ACK2: a ring of 1024 (ACK sequence number, ACK number,
// send time). The ACK2 for an entry gives a round-trip sample.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/sct/SctTime.h"

namespace samblor {

class SctAckHistory {
 public:
  static constexpr size_t kCapacity = 1024;

  struct Entry {
    uint32_t ackSeq = 0;
    uint32_t ackNo = 0;
    SctTime sentAt = 0;
  };

  // Records an ACK; the oldest entry is overwritten when the ring is full.
  void add(uint32_t ackSeq, uint32_t ackNo, SctTime sentAt);
  // Finds the entry of an ACK sequence number and drops it with every older entry.
  std::optional<Entry> take(uint32_t ackSeq);
  size_t size() const { return count_; }
  void clear() { head_ = count_ = 0; }

 private:
  std::array<Entry, kCapacity> ring_{};
  size_t head_ = 0;   // oldest entry
  size_t count_ = 0;
};

}  // namespace samblor
