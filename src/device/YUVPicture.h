#pragma once
// One decoded 8-bit I420 picture on its way from the decoder to the views. It either refers to
// the decoder's own planes (kept alive by a holder, rows of any stride) or owns the tight I420
// bytes: Y (W x H), then U and V ((W/2) x (H/2) each), rows packed. Views upload the planes as
// they are; the tight bytes are made only for whoever asks for them (snapshots of the data,
// tests), once. Header-only, so the device layer passes it on without the decoder's libraries.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace samblor {

class YUVPicture {
 public:
  YUVPicture() = default;
  // The tight layout; a buffer shorter than width x height x 3/2 has no planes.
  YUVPicture(std::vector<uint8_t> packed, int width, int height)
      : width_(width), height_(height), packed_(std::move(packed)), isPacked_(true) {
    const size_t y = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    const size_t c = static_cast<size_t>(std::max(width / 2, 0)) * static_cast<size_t>(std::max(height / 2, 0));
    if (width > 0 && height > 0 && packed_.size() >= y + 2 * c) {
      planes_[0] = packed_.data();
      planes_[1] = packed_.data() + y;
      planes_[2] = packed_.data() + y + c;
      strides_[0] = width;
      strides_[1] = strides_[2] = width / 2;
    }
  }
  // Planes owned elsewhere; `keep` holds them for the life of this picture. Each chroma row is
  // min(stride, width / 2) bytes in the tight layout, as the decoder's own packing gives.
  YUVPicture(int width, int height, const uint8_t* const planes[3], const int strides[3], std::shared_ptr<const void> keep)
      : width_(width), height_(height), keep_(std::move(keep)) {
    for (int i = 0; i < 3; ++i) {
      planes_[i] = planes[i];
      strides_[i] = strides[i];
    }
  }
  YUVPicture(const YUVPicture&) = delete;
  YUVPicture& operator=(const YUVPicture&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  bool hasPlanes() const { return planes_[0] && planes_[1] && planes_[2]; }
  const uint8_t* plane(int i) const { return planes_[i]; }
  int stride(int i) const { return strides_[i]; }
  int planeWidth(int i) const { return i == 0 ? width_ : width_ / 2; }
  int planeHeight(int i) const { return i == 0 ? height_ : height_ / 2; }

  // The tight I420 bytes (made on first use from the planes).
  const std::vector<uint8_t>& packed() const {
    if (!isPacked_) std::call_once(packOnce_, [this] { pack(); });
    return packed_;
  }
  // Byte-buffer view of the tight layout.
  size_t size() const { return packed().size(); }
  const uint8_t* data() const { return packed().data(); }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  uint8_t operator[](size_t i) const { return packed()[i]; }

 private:
  void pack() const {
    if (!hasPlanes()) return;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(width_) * height_ + 2u * (width_ / 2) * (height_ / 2));
    for (int i = 0; i < 3; ++i) {
      const int take = std::min(strides_[i], planeWidth(i));
      if (take <= 0) continue;
      for (int r = 0; r < planeHeight(i); ++r) {
        const uint8_t* row = planes_[i] + static_cast<ptrdiff_t>(r) * strides_[i];
        out.insert(out.end(), row, row + take);
      }
    }
    packed_ = std::move(out);
  }

  int width_ = 0, height_ = 0;
  const uint8_t* planes_[3] = {nullptr, nullptr, nullptr};
  int strides_[3] = {0, 0, 0};
  std::shared_ptr<const void> keep_;
  mutable std::vector<uint8_t> packed_;
  mutable std::once_flag packOnce_;
  bool isPacked_ = false;
};

}  // namespace samblor
