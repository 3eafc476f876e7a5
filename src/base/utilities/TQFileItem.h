#pragma once
// One listed local media file (a recording or a snapshot) of the local files screen.

#include <cstdint>
#include <string>

namespace samblor {

struct TQFileItem {
  static constexpr int kRecord = 1;
  static constexpr int kPhoto = 2;

  std::string deviceName;  // the device folder the file was found in
  int channel = 0;         // integer value of the channel folder's name (channel + 1)
  int64_t time = 0;        // not set by the listing
  int fileType = 0;        // kRecord or kPhoto
  int64_t size = 0;        // bytes
  std::string path;        // the channel folder, ending with "/"
  std::string name;        // the file name: path + name is the file
};

}  // namespace samblor
