/*
 * Bytes are appended to one vector and a start offset moves past the messages taken from it, so
 * cutting several from one read does not shift the rest.
 */
#include "net/cloud/QCMessageStream.h"

#include "net/cloud/QCMessageParser.h"
#include "net/cloud/QCMessages.h"

namespace samblor {

size_t QCMessageStream::messageSize(const uint8_t* header) {
  const auto h = readRecord<QCMessageHeader>(header, kQCHeaderSize);
  const int fixed = QCMessageParser::bodySize(h.msgType.get());
  // 0xA002 gives 4 + 80 = 84 whatever it declares; an unknown type that declares 10 gives 14.
  return kQCHeaderSize + (fixed >= 0 ? static_cast<size_t>(fixed) : h.length.get());
}

void QCMessageStream::append(const uint8_t* data, size_t length) {
  if (!data || length == 0) return;
  if (start_ > 0 && start_ == buffer_.size()) clear();
  buffer_.insert(buffer_.end(), data, data + length);
}

std::optional<std::vector<uint8_t>> QCMessageStream::next() {
  const size_t have = buffered();
  if (have < kQCHeaderSize) return std::nullopt;
  const uint8_t* front = buffer_.data() + start_;
  const size_t size = messageSize(front);
  if (have < size) return std::nullopt;
  std::vector<uint8_t> message(front, front + size);
  start_ += size;
  if (start_ == buffer_.size()) {
    clear();
  } else if (start_ > kMaxMessage) {
    // Waiting for more than 65539 consumed bytes keeps this move rare.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return message;
}

}  // namespace samblor
