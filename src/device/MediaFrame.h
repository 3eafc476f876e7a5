#pragma once
// One coded audio or video frame. The OWSP parser assembles frames in a connection's working
// frame; what travels on (to the decoder and the recorder) is a separate frame, shared read-only
// as std::shared_ptr<const MediaFrame>. Header-only, so the connection classes that hold a
// working frame need no library of this folder.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace samblor {

class MediaFrame {
 public:
  using Bytes = std::vector<uint8_t>;

  MediaFrame() = default;
  // The buffer is a copy of the bytes and frameLength their count.
  MediaFrame(const uint8_t* data, size_t size)
      : buffer_(data ? Bytes(data, data + size) : Bytes()), frameLength_(static_cast<uint32_t>(buffer_.size())) {}
  explicit MediaFrame(Bytes data) : buffer_(std::move(data)), frameLength_(static_cast<uint32_t>(buffer_.size())) {}

  // A new frame with its own copy of the bytes and every property equal to this one's.
  std::shared_ptr<MediaFrame> copy() const { return std::make_shared<MediaFrame>(*this); }

  // Appends the bytes; a null pointer is ignored.
  void appendData(const uint8_t* data, size_t size) {
    if (data && size) buffer_.insert(buffer_.end(), data, data + size);
  }

  // True when frameLength is not 0 and the buffer holds exactly frameLength bytes.
  bool isDataReady() const { return frameLength_ != 0 && buffer_.size() == frameLength_; }

  const Bytes& buffer() const { return buffer_; }
  Bytes& mutableBuffer() { return buffer_; }
  void setBuffer(Bytes buffer) { buffer_ = std::move(buffer); }
  // Hands the bytes over and leaves the buffer empty.
  Bytes takeBuffer() { return std::exchange(buffer_, Bytes()); }

  // The zeroed bytes a decoder may read past the data (libavcodec's input padding).
  static constexpr size_t kPadding = 64;
  // Leaves kPadding zero bytes in the buffer's storage after its data, so a decoder can read the
  // bytes in place; reallocates only when the storage is too small. Any later change to the
  // buffer clears the mark.
  void padForDecoder() {
    const size_t n = buffer_.size();
    buffer_.resize(n + kPadding, 0);
    buffer_.resize(n);
    paddedSize_ = n;
    paddedData_ = buffer_.data();
  }
  // True when the storage still holds the zeroed padding written by padForDecoder().
  bool isPaddedForDecoder() const {
    return paddedData_ && paddedData_ == buffer_.data() && paddedSize_ == buffer_.size() &&
           buffer_.capacity() >= paddedSize_ + kPadding;
  }

  uint32_t frameLength() const { return frameLength_; }
  void setFrameLength(uint32_t v) { frameLength_ = v; }
  int32_t frameIndex() const { return frameIndex_; }
  void setFrameIndex(int32_t v) { frameIndex_ = v; }
  int64_t timestamp() const { return timestamp_; }
  void setTimestamp(int64_t v) { timestamp_ = v; }
  int channel() const { return channel_; }
  void setChannel(int v) { channel_ = v; }
  bool keyFrame() const { return keyFrame_; }
  void setKeyFrame(bool v) { keyFrame_ = v; }
  bool isVideo() const { return isVideo_; }
  void setIsVideo(bool v) { isVideo_ = v; }
  int width() const { return width_; }
  void setWidth(int v) { width_ = v; }
  int height() const { return height_; }
  void setHeight(int v) { height_ = v; }

 private:
  Bytes buffer_;
  uint32_t frameLength_ = 0;
  int32_t frameIndex_ = 0;
  int64_t timestamp_ = 0;
  int channel_ = -1;
  bool keyFrame_ = false;
  bool isVideo_ = true;
  int width_ = 0;
  int height_ = 0;
  const uint8_t* paddedData_ = nullptr;
  size_t paddedSize_ = 0;
};

}  // namespace samblor
