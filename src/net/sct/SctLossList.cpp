/*
 * Keeps a deque for the order and a hash set for quick duplicate checks, always changed together.
 */
#include "net/sct/SctLossList.h"

namespace samblor {

bool SctLossList::insert(uint32_t seq) {
  if (full() || contains(seq)) return false;
  order_.push_back(seq);
  members_.insert(seq);
  return true;
}

void SctLossList::popFront() {
  if (order_.empty()) return;
  members_.erase(order_.front());
  order_.pop_front();
}

void SctLossList::clear() {
  order_.clear();
  members_.clear();
}

}  // namespace samblor
