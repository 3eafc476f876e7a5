/*
 * Turns test input into OWSP bytes in two ways: by reading hex text that a Python script prints,
 * and by packing packets by hand. A packet is built from the inside out, with a value helper
 * filling a TLV and packet() joining TLVs behind a sequence number and a length. The two byte
 * orders must not be mixed: fields inside the packet are little-endian, and the length word in
 * front is big-endian. Script output is read once per process and shared by later calls.
 */
#pragma once
// Test helpers: the expected bytes made by owsp_expected.py, and a small packer of OWSP packets
// that is independent of the app's builder.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace samblor::test {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time, so "0aff" gives 10 and 255. A single digit left at the end is
// ignored, and text that is not hex makes std::stoi throw.
inline Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string toHex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Runs the fixture script once and returns its cases by name.
inline const std::map<std::string, Bytes>& expectedCases() {
  // A static local runs the script on first use, and C++ guarantees that this happens once even
  // with several threads. If the pipe can't be opened the map is empty.
  static const std::map<std::string, Bytes> cases = [] {
    std::map<std::string, Bytes> out;
    // Without the variable the path is taken relative to the current directory.
    const char* src = std::getenv("SAMBLOR_SOURCE_DIR");
    std::string cmd = std::string("/usr/bin/python3 ") + (src ? src : ".") + "/tests/device/owsp_expected.py";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return out;
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) all.append(buf, n);
    pclose(pipe);
    // The script prints pairs of a name and its hex text separated by white space. A repeated name
    // keeps the last value.
    std::istringstream lines(all);
    std::string name, hex;
    while (lines >> name >> hex) out[name] = fromHex(hex);
    return out;
  }();
  return cases;
}

// Low byte first: 0x1234 is stored as 34 12. put32 relies on this and writes the low half first.
inline void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}

// One TLV; `declared` overrides the length field when given.
inline Bytes tlv(uint16_t type, const Bytes& value, int declared = -1) {
  Bytes b;
  put16(b, type);
  // A declared length that differs from the value's size gives a malformed TLV for parser tests.
  // Zero counts as given, since only negative numbers mean "use the real size".
  put16(b, static_cast<uint16_t>(declared >= 0 ? declared : static_cast<int>(value.size())));
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// A packet of the given TLVs; `declared` overrides the length word when given.
inline Bytes packet(const std::vector<Bytes>& tlvs, uint32_t seq = 0, int64_t declared = -1) {
  Bytes body;
  put32(body, seq);
  for (const auto& t : tlvs) body.insert(body.end(), t.begin(), t.end());
  // The length counts the four bytes of the sequence number and the TLVs, but not itself. One TLV
  // with a two-byte value gives 4 + 4 + 2 = 10.
  const uint32_t len = declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(body.size());
  Bytes b{static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 8),
          static_cast<uint8_t>(len)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline Bytes videoInfo(uint8_t channel, uint32_t index, uint32_t time) {
  Bytes v{channel, 0, 0, 0};
  put32(v, index);
  put32(v, time);
  return v;
}
// The extended form is the plain one with the length added at the end, so both share their first
// twelve bytes.
inline Bytes videoInfoEx(uint8_t channel, uint32_t index, uint32_t time, uint32_t length) {
  Bytes v = videoInfo(channel, index, time);
  put32(v, length);
  return v;
}
inline Bytes audioInfo(uint8_t channel, uint32_t time) {
  Bytes v{channel, 0, 0, 0};
  put32(v, time);
  return v;
}
inline Bytes u16pair(uint16_t a, uint16_t b) {
  Bytes v;
  put16(v, a);
  put16(v, b);
  return v;
}
inline Bytes pattern(size_t n, uint8_t seed) {
  Bytes v(n);
  // Since i * 31 repeats every 256 bytes, i >> 8 is added to make neighbouring blocks differ. A
  // block that is lost or swapped then shows up in a comparison.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return v;
}
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace samblor::test
