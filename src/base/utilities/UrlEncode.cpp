/*
 * Encodes byte by byte, so a space (0x20) becomes "%20" and a multi-byte UTF-8 character becomes
 * several escapes.
 */
#include "base/utilities/UrlEncode.h"

#include <cctype>

namespace samblor {

std::string urlEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte is unsigned because isalnum is undefined for negative values and c >> 4 must stay
  // within 0 to 15.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace samblor
