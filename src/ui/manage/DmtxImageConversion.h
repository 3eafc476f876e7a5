#pragma once
// libdmtx hands its symbol over as 3-byte RGB rows; the screen wants a 4-byte, alpha-first picture
// whose first row is the top of the symbol. The conversion is a plain function so that its row
// order and pixel format can be checked without any image library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace samblor {

struct DmtxRgbRows {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 3;  // R, G, B first; any further bytes of a pixel are skipped
  int rowSizeBytes = 0;   // bytes from one stored row to the next (padding included)
  bool bottomUp = true;   // the first stored row is the bottom of the picture
  const uint8_t* pixels = nullptr;
  size_t length = 0;      // bytes readable at `pixels`
};

// width * height * 4 bytes, top row first, each pixel 255, R, G, B. Nothing when the sizes are
// not positive, a pixel has fewer than 3 bytes, a row is shorter than its pixels, or the rows
// would run past `length`.
std::optional<std::vector<uint8_t>> argbTopDownFromDmtxRows(const DmtxRgbRows& rows);

}  // namespace samblor
