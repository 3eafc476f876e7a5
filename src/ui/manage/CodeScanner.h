#pragma once
// QR and bar codes read with zbar from an 8-bit grey picture (a camera frame or an image file),
// with Interleaved 2 of 5 switched off. Texts in the order zbar reports them.

#include <cstdint>
#include <string>
#include <vector>

namespace samblor {

class CodeScanner {
 public:
  static std::vector<std::string> decodeGrey(const uint8_t* pixels, int width, int height);
};

}  // namespace samblor
