#include "media/mp4/AnnexB.h"

#include <cstring>

namespace samblor {

namespace {

// Position of the next 00 00 01 at or after `from`, or `length` when there is none.
size_t FindStartCode(const uint8_t* data, size_t length, size_t from) {
  size_t i = from + 2;
  while (i < length) {
    const void* hit = std::memchr(data + i, 0x01, length - i);
    if (!hit) return length;
    i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (data[i - 1] == 0 && data[i - 2] == 0) return i - 2;
    ++i;
  }
  return length;
}

}  // namespace

size_t ForEachAnnexBUnit(const uint8_t* data, size_t length,
                         const std::function<void(const uint8_t*, size_t)>& fn) {
  if (!data || length < 4) return 0;
  size_t count = 0;
  size_t code = FindStartCode(data, length, 0);
  while (code < length) {
    // A zero before 00 00 01 makes it the four-byte form.
    const size_t begin = (code > 0 && data[code - 1] == 0) ? code - 1 : code;
    const size_t payload = code + 3;
    const size_t next = FindStartCode(data, length, payload);
    size_t end = next;
    while (end > payload && data[end - 1] == 0) --end;
    if (end > payload) {
      fn(data + begin, end - begin);
      ++count;
    }
    code = next;
  }
  return count;
}

}  // namespace samblor
