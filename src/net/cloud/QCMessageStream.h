#pragma once
// Cuts a TCP byte stream from a cloud server into whole cloud messages. Bytes arrive in reads of
// any size: one read may carry several messages, or end inside one; the partial message is kept
// for the next read. A message of a type with a fixed body is cut at its fixed size (the declared
// length is not trusted for those); any other type is cut at its declared length, so an unknown
// message costs only itself and never the messages after it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace samblor {

class QCMessageStream {
 public:
  // The most a stream keeps: one header and the largest declared body.
  static constexpr size_t kMaxMessage = 4 + 0xFFFF;

  void append(const uint8_t* data, size_t length);
  void append(const std::vector<uint8_t>& data) { append(data.data(), data.size()); }
  // The next whole message (header included), or none while it is incomplete.
  std::optional<std::vector<uint8_t>> next();
  // The byte count a message takes, judged from its header (at least 4 bytes).
  static size_t messageSize(const uint8_t* header);

  size_t buffered() const { return buffer_.size() - start_; }
  void clear() {
    buffer_.clear();
    start_ = 0;
  }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // bytes before this offset are consumed
};

}  // namespace samblor
