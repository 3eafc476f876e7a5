#pragma once
// The receive list: data packets received, in sequence order. Packets up to the last in-order
// number wait for the reader; packets beyond it wait for the gap before them to fill. At most
// the flow window (8000) is held, so a ring of 8192 slots indexed by the low bits of the
// sequence number never collides (2^31 is a multiple of 8192, so the index survives the wrap).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/sct/SctPacket.h"
#include "net/sct/SctPacketPool.h"
#include "net/sct/SctWire.h"

namespace samblor {

class SctRecvList {
 public:
  static constexpr uint32_t kWindow = kSctFlowWindow;
  static constexpr size_t kSlots = 8192;
  static_assert(kSlots > kWindow && (kSlots & (kSlots - 1)) == 0);

  SctRecvList();

  // Starts before `isn`: the last in-order number becomes isn - 1. Held packets go to the pool.
  void reset(uint32_t isn, SctPacketPool& pool, int64_t nowSeconds);
  void clear(SctPacketPool& pool, int64_t nowSeconds);

  uint32_t lastInOrder() const { return lastInOrder_; }
  size_t held() const { return held_; }
  uint32_t freeWindow() const { return held_ >= kWindow ? 0 : kWindow - static_cast<uint32_t>(held_); }
  size_t completeMessages() const { return complete_; }
  bool contains(uint32_t seq) const;

  // Offset of seq from the last in-order number (cyclic).
  int32_t offset(uint32_t seq) const;
  // Whether a packet with this number would be kept (ahead, inside the free window, new).
  bool acceptable(uint32_t seq) const;
  // The held number closest below seq that lies beyond the last in-order number, or the last
  // in-order number when there is none.
  uint32_t predecessor(uint32_t seq) const;

  // Stores a packet that acceptable() let through.
  void insert(SctPacketPtr packet);
  // Moves the last in-order number over consecutive held packets. For every packet that ends a
  // message, counts a complete message and calls onMessageEnd(seq).
  template <class F>
  void advance(F&& onMessageEnd) {
    for (;;) {
      const uint32_t next = (lastInOrder_ + 1) & 0x7FFFFFFF;
      SctPacket* p = slot(next).get();
      if (p == nullptr || p->seq != next) return;
      lastInOrder_ = next;
      if (p->last) {
        ++complete_;
        onMessageEnd(next);
      }
    }
  }

  // Copies from the front message into buffer (see SCTRecv). Bytes copied, or -1 when no
  // complete message is waiting.
  int read(uint8_t* buffer, size_t size, SctPacketPool& pool, int64_t nowSeconds);

  // Gaps between the last in-order number and the highest held packet, as inclusive ranges.
  std::vector<SctLossRange> gaps() const;

 private:
  SctPacketPtr& slot(uint32_t seq) { return slots_[seq & (kSlots - 1)]; }
  const SctPacketPtr& slot(uint32_t seq) const { return slots_[seq & (kSlots - 1)]; }

  std::vector<SctPacketPtr> slots_;
  uint32_t lastInOrder_ = 0x7FFFFFFF;
  uint32_t readSeq_ = 0;       // front packet not yet fully read
  uint32_t highest_ = 0x7FFFFFFF;  // highest number held beyond the last in-order one
  size_t held_ = 0;
  size_t complete_ = 0;
};

}  // namespace samblor
