/*
 * Copies a grey picture into a zbar image, scans it once and collects the decoded texts; bad
 * sizes, failed allocation and a picture without codes alike give an empty list.
 */
#include "ui/manage/CodeScanner.h"

#include <zbar.h>

#include <cstdlib>
#include <cstring>

namespace samblor {

using namespace zbar;

std::vector<std::string> CodeScanner::decodeGrey(const uint8_t* pixels, int width, int height) {
  std::vector<std::string> out;
  // With both sides capped at 16384 the product is at most 268435456 bytes, which fits size_t even
  // at 32 bits.
  if (!pixels || width <= 0 || height <= 0 || width > 16384 || height > 16384) return out;
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
  // Must follow the line above: ZBAR_NONE addresses every symbology, so the reverse order would
  // switch this one on again.
  zbar_image_scanner_set_config(scanner, ZBAR_I25, ZBAR_CFG_ENABLE, 0);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  // zbar frees the data it is given through the cleanup handler.
  auto* copy = static_cast<uint8_t*>(std::malloc(size));
  if (copy) {
    std::memcpy(copy, pixels, size);
    zbar_image_set_data(image, copy, size, zbar_image_free_data);
    if (zbar_scan_image(scanner, image) > 0) {
      for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
        const char* data = zbar_symbol_get_data(s);
        // The explicit length keeps zero bytes inside a code's data.
        out.emplace_back(data ? std::string(data, zbar_symbol_get_data_length(s)) : std::string());
      }
    }
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return out;
}

}  // namespace samblor
