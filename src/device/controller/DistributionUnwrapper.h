#pragma once
// Distribution mode wraps the device stream in chunks: a 4-byte header (bytes 0 and 1 unused,
// bytes 2 and 3 the little-endian body length) and the body. This takes the bytes as they come
// and hands out exactly the whole bodies; an incomplete chunk waits for more.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace samblor {

class DistributionUnwrapper {
 public:
  static constexpr size_t kHeaderSize = 4;
  using Sink = std::function<void(const uint8_t* body, size_t size)>;

  void append(const uint8_t* data, size_t size, const Sink& sink);
  void clear() { buffer_.clear(); }
  size_t pending() const { return buffer_.size(); }

 private:
  std::vector<uint8_t> buffer_;
};

}  // namespace samblor
