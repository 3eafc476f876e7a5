/*
 * Enciphers a text by XOR with an RC4 key stream and writes the result in Base64; deciphering
 * undoes the two steps in reverse order and then checks for UTF-8. The same rc4 function works
 * both ways, because a second XOR with the same stream restores the bytes. Texts and keys are cut
 * at their first NUL on the way in, and the deciphered value is cut once more on the way out.
 */
#include "base/utilities/Base64_Rc4.h"

#include <array>
#include <cstring>

namespace samblor {
namespace {

// The result points into the caller's bytes and is valid only as long as they are.
std::string_view upToNul(std::string_view s) {
  size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: 'A' is 0, 'a' 26, '0' 52. The padding sign '=' also gives -1, so the
// decoder has to deal with it before calling.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void Base64_Rc4::rc4(std::string_view rawKey, uint8_t* data, size_t length) {
  std::string_view key = upToNul(rawKey);
  std::array<uint8_t, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  // With an empty key the table stays in its initial order, and the modulo below never divides by
  // zero. The data is still XORed.
  if (!key.empty()) {
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
      j = static_cast<uint8_t>(j + s[i] + static_cast<uint8_t>(key[i % key.size()]));
      std::swap(s[i], s[j]);
    }
  }
  // Each call starts the key stream afresh, so a message must be passed whole; two halves in two
  // calls would give other bytes.
  uint8_t i = 0, j = 0;
  for (size_t n = 0; n < length; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    data[n] ^= s[static_cast<uint8_t>(s[i] + s[j])];
  }
}

std::string Base64_Rc4::base64Encode(const uint8_t* data, size_t length) {
  std::string out;
  // Four characters for each group of three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  // Written as a sum because `length - 2` would wrap round for lengths below 2.
  for (; i + 2 < length; i += 3) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left: 0x4D becomes 0x4D0000, whose top two sextets are 19 and 16, giving "TQ==".
  if (length - i == 1) {
    uint32_t v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (length - i == 2) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::vector<uint8_t> Base64_Rc4::base64Decode(std::string_view text) {
  std::vector<uint8_t> out;
  if (text.size() % 4 != 0) return out;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      int bits;
      // '=' counts as padding only in the last one or two places of the text; anywhere else
      // sextet() refuses it and the whole text is rejected.
      if (c == '=' && i + 4 == text.size() && k >= 4 - pad) {
        bits = 0;
      } else {
        bits = sextet(c);
        if (bits < 0) return {};
      }
      v = (v << 6) | static_cast<uint32_t>(bits);
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  // Padded places were decoded as zero bits, so their bytes are cut off here: "TQ==" yields three
  // bytes and keeps one.
  out.resize(out.size() - pad);
  return out;
}

bool Base64_Rc4::isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;  // sequence cut short
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 would give 0, below the minimum 0x80 for two bytes),
    // surrogates and values past the Unicode range.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string Base64_Rc4::base64_rc4_encode(std::string_view rawValue, std::string_view key) {
  std::string_view value = upToNul(rawValue);
  if (value.empty()) return {};
  std::vector<uint8_t> bytes(value.begin(), value.end());
  rc4(key, bytes.data(), bytes.size());
  return base64Encode(bytes.data(), bytes.size());
}

std::optional<std::string> Base64_Rc4::base64_rc4_decode(std::string_view text, std::string_view key) {
  // Text that fails to decode gives no bytes, so the result is an empty string and not nullopt.
  std::vector<uint8_t> bytes = base64Decode(upToNul(text));
  rc4(key, bytes.data(), bytes.size());
  std::string value(bytes.begin(), bytes.end());
  // Cutting comes before the UTF-8 check, so bytes after the first NUL cannot make the value
  // invalid.
  value = std::string(upToNul(value));
  if (!isValidUtf8(value)) return std::nullopt;
  return value;
}

}  // namespace samblor
