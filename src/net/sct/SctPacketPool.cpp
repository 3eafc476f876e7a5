#include "net/sct/SctPacketPool.h"

#include <algorithm>
#include <new>

namespace samblor {

SctPacketPtr SctPacketPool::acquire() {
  SctPacketPtr p;
  if (!free_.empty()) {
    p = std::move(free_.back());
    free_.pop_back();
  } else {
    p.reset(new (std::nothrow) SctPacket);
    if (!p) return nullptr;
  }
  p->seq = 0;
  p->msgNo = 0;
  p->first = p->last = false;
  p->length = 0;
  p->readOffset = 0;
  ++inUse_;
  return p;
}

void SctPacketPool::release(SctPacketPtr packet, int64_t nowSeconds) {
  if (!packet) return;
  if (inUse_ > 0) --inUse_;
  packet->freedAt = nowSeconds;
  free_.push_back(std::move(packet));
}

void SctPacketPool::trim(int64_t nowSeconds) {
  // The most recently used blocks sit at the back; reuse takes from there, so the front holds
  // the ones that have waited longest, but their stamps need not be sorted: filter them all.
  free_.erase(std::remove_if(free_.begin(), free_.end(),
                             [&](const SctPacketPtr& p) { return nowSeconds - p->freedAt > kKeepSeconds; }),
              free_.end());
}

}  // namespace samblor
