/*
 * Works through head_ and count_ alone; slots are not wiped, so only the count_ entries starting
 * at head_ are valid.
 */
#include "net/sct/SctAckHistory.h"

namespace samblor {

void SctAckHistory::add(uint32_t ackSeq, uint32_t ackNo, SctTime sentAt) {
  if (count_ == kCapacity) {
    head_ = (head_ + 1) % kCapacity;
    --count_;
  }
  ring_[(head_ + count_) % kCapacity] = Entry{ackSeq, ackNo, sentAt};
  ++count_;
}

std::optional<SctAckHistory::Entry> SctAckHistory::take(uint32_t ackSeq) {
  for (size_t i = 0; i < count_; ++i) {
    const Entry& e = ring_[(head_ + i) % kCapacity];
    if (e.ackSeq == ackSeq) {
      Entry found = e;
      // With head_ 1022 and a match at i = 3, head_ becomes 1026 % 1024 = 2.
      head_ = (head_ + i + 1) % kCapacity;
      count_ -= i + 1;
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace samblor
