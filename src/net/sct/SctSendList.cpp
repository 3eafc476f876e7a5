/*
 * Cuts messages into numbered packets and keeps them until an acknowledgement trims them. The
 * queue holds consecutive sequence numbers starting at firstSeq_, so a number is turned into an
 * index by subtraction. The current send number moves through the queue separately, which lets the
 * socket step back and send packets again.
 */
#include "net/sct/SctSendList.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/sct/SctSeq.h"
#include "net/sct/SctWire.h"

namespace samblor {

void SctSendList::clear(SctPacketPool& pool, int64_t nowSeconds) {
  for (auto& p : packets_) pool.release(std::move(p), nowSeconds);
  packets_.clear();
  // Numbering goes on after a clear: the next packet queued gets this number.
  firstSeq_ = sctSeqAdd(lastAssigned_, 1);
}

void SctSendList::reset(uint32_t isn, SctPacketPool& pool, int64_t nowSeconds) {
  clear(pool, nowSeconds);
  lastAssigned_ = sctSeqAdd(isn, -1);
  currSend_ = lastAssigned_;
  firstSeq_ = isn & kSctSeqMask;
}

size_t SctSendList::queueMessage(const uint8_t* bytes, size_t length, size_t payloadSize,
                                 uint32_t dstId, SctPacketPool& pool) {
  if (length == 0 || payloadSize == 0) return 0;
  payloadSize = std::min(payloadSize, SctPacket::kCapacity - kSctHeaderSize);
  // Rounds up: 10 bytes in payloads of 4 make 3 packets of 4, 4 and 2 bytes.
  const size_t count = (length + payloadSize - 1) / payloadSize;
  // All blocks first, so that a message is queued whole or not at all.
  std::vector<SctPacketPtr> blocks;
  blocks.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    SctPacketPtr p = pool.acquire();
    if (!p) {
      for (auto& b : blocks) pool.release(std::move(b), 0);
      return 0;
    }
    blocks.push_back(std::move(p));
  }
  const uint32_t msgNo = sctMsgNext(msgNo_);
  if (packets_.empty()) firstSeq_ = sctSeqAdd(lastAssigned_, 1);
  for (size_t i = 0; i < count; ++i) {
    SctPacket& p = *blocks[i];
    const size_t offset = i * payloadSize;
    const size_t n = std::min(payloadSize, length - offset);
    p.seq = sctSeqAdd(lastAssigned_, 1);
    p.msgNo = msgNo;
    p.first = i == 0;
    p.last = i + 1 == count;
    p.length = static_cast<uint16_t>(kSctHeaderSize + n);
    sctWriteDataHeader(p.bytes.data(), SctDataHeader{p.seq, p.first, p.last, msgNo, 0, dstId});
    std::memcpy(p.payload(), bytes + offset, n);
    lastAssigned_ = p.seq;
    packets_.push_back(std::move(blocks[i]));
  }
  msgNo_ = msgNo;
  return length;
}

SctPacket* SctSendList::find(uint32_t seq) {
  if (packets_.empty()) return nullptr;
  // The offset is cyclic, so the index stays right when the numbers wrap to 0 inside the queue.
  const int32_t i = sctSeqOff(firstSeq_, seq);
  if (i < 0 || static_cast<size_t>(i) >= packets_.size()) return nullptr;
  return packets_[static_cast<size_t>(i)].get();
}

size_t SctSendList::trimBefore(uint32_t seq, SctPacketPool& pool, int64_t nowSeconds) {
  size_t freed = 0;
  // With firstSeq_ 5 and seq 8 this frees 5, 6 and 7; 8 stays, being the next number the peer
  // expects.
  while (!packets_.empty() && sctSeqOff(firstSeq_, seq) > 0) {
    pool.release(std::move(packets_.front()), nowSeconds);
    packets_.pop_front();
    firstSeq_ = sctSeqAdd(firstSeq_, 1);
    ++freed;
  }
  return freed;
}

bool SctSendList::hasUnacked(uint32_t lastAck) const {
  // lastAck is the next number expected. With lastAck 8, a current send number of 7 means all is
  // confirmed, and 9 means 8 and 9 are still open.
  return !packets_.empty() && sctSeqOff(lastAck, sctSeqAdd(currSend_, 1)) > 0;
}

}  // namespace samblor
