/*
 * Gathers stream bytes in buffer_ and passes each completed body to the sink, keeping the
 * unfinished tail for the next append.
 */
#include "device/controller/DistributionUnwrapper.h"

namespace samblor {

void DistributionUnwrapper::append(const uint8_t* data, size_t size, const Sink& sink) {
  if (data && size) buffer_.insert(buffer_.end(), data, data + size);
  size_t off = 0;
  while (buffer_.size() - off >= kHeaderSize) {
    const size_t body = static_cast<size_t>(buffer_[off + 2]) | (static_cast<size_t>(buffer_[off + 3]) << 8);
    if (buffer_.size() - off < kHeaderSize + body) break;
    // The pointer leads into buffer_, so the sink must copy what it keeps and must not call append
    // or clear.
    if (body) sink(buffer_.data() + off + kHeaderSize, body);
    off += kHeaderSize + body;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(off));
}

}  // namespace samblor
