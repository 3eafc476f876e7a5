/*
 * Builds frames from copied or handed-over bytes and appends to them. Appending leaves frameLength
 * alone, so isDataReady() can tell when the expected number of bytes has arrived.
 */
#include "device/MediaFrame.h"

namespace samblor {

MediaFrame::MediaFrame(const uint8_t* data, size_t size)
    : buffer_(data ? Bytes(data, data + size) : Bytes()),
      frameLength_(static_cast<uint32_t>(buffer_.size())) {}

MediaFrame::MediaFrame(Bytes data)
    : buffer_(std::move(data)), frameLength_(static_cast<uint32_t>(buffer_.size())) {}

void MediaFrame::appendData(const uint8_t* data, size_t size) {
  if (!data || size == 0) return;
  buffer_.insert(buffer_.end(), data, data + size);
}

}  // namespace samblor
