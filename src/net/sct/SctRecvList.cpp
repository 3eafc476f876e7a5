/*
 * Holds received packets in a ring and hands them out as whole messages. A packet goes through
 * acceptable(), then insert(), then advance(), which moves the in-order mark and counts finished
 * messages; read() then empties the ring from the front. Reading frees slots and so widens the
 * window again.
 */
#include "net/sct/SctRecvList.h"

#include <algorithm>
#include <cstring>

#include "net/sct/SctSeq.h"

namespace samblor {

SctRecvList::SctRecvList() : slots_(kSlots) {}

void SctRecvList::clear(SctPacketPool& pool, int64_t nowSeconds) {
  for (auto& s : slots_) {
    if (s) pool.release(std::move(s), nowSeconds);
  }
  held_ = 0;
  complete_ = 0;
}

void SctRecvList::reset(uint32_t isn, SctPacketPool& pool, int64_t nowSeconds) {
  clear(pool, nowSeconds);
  // One below isn, so that advance() looks for isn itself first.
  lastInOrder_ = sctSeqAdd(isn, -1);
  highest_ = lastInOrder_;
  readSeq_ = isn & kSctSeqMask;
}

bool SctRecvList::contains(uint32_t seq) const {
  const SctPacket* p = slot(seq).get();
  return p != nullptr && p->seq == seq;
}

int32_t SctRecvList::offset(uint32_t seq) const { return sctSeqOff(lastInOrder_, seq); }

bool SctRecvList::acceptable(uint32_t seq) const {
  const int32_t off = offset(seq);
  if (off < 1 || off > static_cast<int64_t>(freeWindow())) return false;
  // Any occupant refuses the packet, so insert() never overwrites a held block.
  return !slot(seq);
}

uint32_t SctRecvList::predecessor(uint32_t seq) const {
  const int32_t off = offset(seq);
  for (int32_t k = off - 1; k >= 1; --k) {
    const uint32_t s = sctSeqAdd(lastInOrder_, k);
    if (contains(s)) return s;
  }
  return lastInOrder_;
}

void SctRecvList::insert(SctPacketPtr packet) {
  const uint32_t seq = packet->seq;
  slot(seq) = std::move(packet);
  ++held_;
  if (sctSeqOff(highest_, seq) > 0) highest_ = seq;
}

int SctRecvList::read(uint8_t* buffer, size_t size, SctPacketPool& pool, int64_t nowSeconds) {
  if (complete_ == 0) return -1;
  size_t copied = 0;
  while (copied < size) {
    SctPacketPtr& s = slot(readSeq_);
    SctPacket* p = s.get();
    // The front of a complete message is always held and in order.
    if (p == nullptr || p->seq != readSeq_ || sctSeqOff(readSeq_, lastInOrder_) < 0) break;
    const size_t available = p->payloadLength() - p->readOffset;
    const size_t n = std::min(available, size - copied);
    std::memcpy(buffer + copied, p->payload() + p->readOffset, n);
    copied += n;
    p->readOffset = static_cast<uint16_t>(p->readOffset + n);
    // The next read goes on from readOffset in this same packet.
    if (p->readOffset < p->payloadLength()) break;  // the buffer is full
    const bool ends = p->last;
    pool.release(std::move(s), nowSeconds);
    --held_;
    readSeq_ = sctSeqAdd(readSeq_, 1);
    // A read stops at the message end even with room left in the buffer, so two messages are never
    // joined.
    if (ends) {
      --complete_;
      break;
    }
  }
  return static_cast<int>(copied);
}

std::vector<SctLossRange> SctRecvList::gaps() const {
  std::vector<SctLossRange> out;
  const int32_t span = sctSeqOff(lastInOrder_, highest_);
  bool inGap = false;
  uint32_t gapStart = 0;
  // A gap is written when a held packet ends it. With 10 last in order and 13 and 15 held, the
  // result is 11-12 and 14-14.
  for (int32_t k = 1; k <= span; ++k) {
    const uint32_t s = sctSeqAdd(lastInOrder_, k);
    const bool have = contains(s);
    if (!have && !inGap) {
      inGap = true;
      gapStart = s;
    } else if (have && inGap) {
      inGap = false;
      out.push_back({gapStart, sctSeqAdd(s, -1)});
    }
  }
  return out;
}

}  // namespace samblor
