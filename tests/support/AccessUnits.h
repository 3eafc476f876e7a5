#pragma once
// Access units of an Annex-B H.264 clip, as a device's frames would bring them (tests and benches).

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "device/MediaFrame.h"

namespace samblor::test {

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Cuts an Annex-B stream into access units: a new unit starts at an SPS, or at a slice whose
// first_mb_in_slice is 0 unless an SPS/PPS already opened this unit. `padded`: each frame keeps
// the decoder's padding after its bytes, as the parser delivers it.
inline std::vector<std::shared_ptr<MediaFrame>> accessUnits(const std::vector<uint8_t>& s, bool padded) {
  std::vector<size_t> starts;  // offsets of start codes
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
  std::vector<std::shared_ptr<MediaFrame>> units;
  size_t unitStart = 0;
  bool sawParams = false, sawSlice = false, key = false;
  auto flush = [&](size_t end) {
    if (end <= unitStart) return;
    auto f = std::make_shared<MediaFrame>(s.data() + unitStart, end - unitStart);
    f->setKeyFrame(key);
    f->setFrameIndex(static_cast<int32_t>(units.size()));
    if (padded) f->padForDecoder();
    units.push_back(f);
  };
  for (size_t off : starts) {
    size_t h = off + (s[off + 2] == 1 ? 3 : 4);
    if (h >= s.size()) break;
    int type = s[h] & 0x1f;
    bool firstSlice = (type == 1 || type == 5) && h + 1 < s.size() && (s[h + 1] & 0x80);
    if ((type == 7 && sawSlice) || (firstSlice && sawSlice && !sawParams)) {
      flush(off);
      unitStart = off;
      sawParams = sawSlice = key = false;
    }
    if (type == 7 || type == 8) sawParams = true;
    if (type == 5) key = true;
    if (type == 1 || type == 5) {
      sawSlice = true;
      sawParams = false;
    }
  }
  flush(s.size());
  return units;
}

}  // namespace samblor::test
