/*
 * Checks that the described rows lie within the buffer, then copies them into a tightly packed,
 * alpha-first picture, turning the row order over when the first stored row is the bottom.
 */
#include "ui/manage/DmtxImageConversion.h"

#include <limits>

namespace samblor {

std::optional<std::vector<uint8_t>> argbTopDownFromDmtxRows(const DmtxRgbRows& rows) {
  if (rows.width <= 0 || rows.height <= 0 || rows.bytesPerPixel < 3 || !rows.pixels) return std::nullopt;
  // The sizes are computed in 64 bits, where the product of two positive ints, even times 4, can't
  // overflow.
  const uint64_t w = static_cast<uint64_t>(rows.width);
  const uint64_t h = static_cast<uint64_t>(rows.height);
  const uint64_t pixelBytes = w * static_cast<uint64_t>(rows.bytesPerPixel);
  if (rows.rowSizeBytes < 0 || static_cast<uint64_t>(rows.rowSizeBytes) < pixelBytes) return std::nullopt;
  // The last stored row needs its pixels, not its padding.
  const uint64_t needed = (h - 1) * static_cast<uint64_t>(rows.rowSizeBytes) + pixelBytes;
  if (needed > rows.length) return std::nullopt;
  const uint64_t outSize = w * h * 4;
  if (outSize > std::numeric_limits<size_t>::max() / 2) return std::nullopt;

  std::vector<uint8_t> out(static_cast<size_t>(outSize));
  uint8_t* dst = out.data();
  for (uint64_t y = 0; y < h; ++y) {
    // With 2 rows of 8 bytes stored bottom-up, output row 0 starts at byte 8 and row 1 at byte 0.
    const uint64_t stored = rows.bottomUp ? h - 1 - y : y;
    const uint8_t* src = rows.pixels + stored * static_cast<uint64_t>(rows.rowSizeBytes);
    for (uint64_t x = 0; x < w; ++x, src += rows.bytesPerPixel) {
      *dst++ = 255;
      *dst++ = src[0];
      *dst++ = src[1];
      *dst++ = src[2];
    }
  }
  return out;
}

}  // namespace samblor
