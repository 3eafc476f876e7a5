#pragma once
// The send list: queued data packets in sequence order, from the oldest one not yet
// acknowledged. Holds the send-side sequence state: the last number sent as new (current send
// number), the last number ever assigned and the message number.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "net/sct/SctPacket.h"
#include "net/sct/SctPacketPool.h"

namespace samblor {

class SctSendList {
 public:
  // Starts at `isn`: the first packet queued gets that number.
  void reset(uint32_t isn, SctPacketPool& pool, int64_t nowSeconds);
  void clear(SctPacketPool& pool, int64_t nowSeconds);

  size_t size() const { return packets_.size(); }
  bool empty() const { return packets_.empty(); }
  // Number of the oldest queued packet (meaningful when not empty).
  uint32_t firstSeq() const { return firstSeq_; }
  uint32_t lastAssigned() const { return lastAssigned_; }
  uint32_t currSend() const { return currSend_; }
  void setCurrSend(uint32_t seq) { currSend_ = seq; }
  uint32_t messageNumber() const { return msgNo_; }
  void setMessageNumber(uint32_t m) { msgNo_ = m; }

  // Cuts a message into packets of `payloadSize` bytes addressed to `dstId` and queues them
  // all. Returns the bytes queued; 0 (nothing queued) when no packet block can be had.
  size_t queueMessage(const uint8_t* bytes, size_t length, size_t payloadSize, uint32_t dstId,
                      SctPacketPool& pool);

  // The queued packet with this number, or null.
  SctPacket* find(uint32_t seq);
  // The packet after the current send number, or null when every queued packet went out.
  SctPacket* nextNew() { return find((currSend_ + 1) & 0x7FFFFFFF); }
  // Frees every packet numbered before `seq`. Returns how many were freed.
  size_t trimBefore(uint32_t seq, SctPacketPool& pool, int64_t nowSeconds);
  // Whether packets went out that are not yet acknowledged, given the last ACK number.
  bool hasUnacked(uint32_t lastAck) const;

 private:
  std::deque<SctPacketPtr> packets_;
  uint32_t firstSeq_ = 0;
  uint32_t lastAssigned_ = 0x7FFFFFFF;
  uint32_t currSend_ = 0x7FFFFFFF;
  uint32_t msgNo_ = 0;
};

}  // namespace samblor
