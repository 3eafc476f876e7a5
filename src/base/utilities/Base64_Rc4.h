#pragma once
// The field cipher of the account and push services: RC4 under the service's key, then Base64.
// Values and keys are NUL-terminated byte strings: only the bytes before the first NUL count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace samblor {

class Base64_Rc4 {
 public:
  static std::string base64_rc4_encode(std::string_view value, std::string_view key);
  // The value, or nullopt when the deciphered bytes are not valid UTF-8. Text that is not
  // Base64 deciphers to the empty value. Values of any length are deciphered in full.
  static std::optional<std::string> base64_rc4_decode(std::string_view text, std::string_view key);

  // The pieces, also used by the look-up service's enciphered messages.
  static void rc4(std::string_view key, uint8_t* data, size_t length);
  static std::string base64Encode(const uint8_t* data, size_t length);
  // Empty when the text's length is not a multiple of 4 or it holds a non-alphabet character.
  static std::vector<uint8_t> base64Decode(std::string_view text);
  static bool isValidUtf8(std::string_view bytes);
};

}  // namespace samblor
