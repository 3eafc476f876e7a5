#pragma once
// The output file under the MP4 writer: a buffered stdio stream with 64-bit positions (box sizes
// are patched after the fact), big-endian integers, a one-byte collector for bit fields and a
// write loop that retries when interrupted.

#include <cstdint>
#include <cstdio>
#include <string>

#include "media/mp4/BaseObject.h"

namespace samblor {

class Mp4File : public BaseObject {
 public:
  Mp4File() = default;
  ~Mp4File() override;

  virtual int64_t GetPosition();
  virtual void SetPosition(int64_t position);
  virtual int Open(const std::string& path, const char* mode);
  // 0, or kMp4ErrShortWrite when the buffered bytes could not be written out.
  virtual int Close();
  virtual size_t Read(uint8_t* bytes, size_t length);
  virtual size_t Write(const uint8_t* bytes, size_t length);

  size_t WriteInteger(uint64_t value, int size);
  void WriteBits(uint64_t value, int n);

  // Cuts the file at the current position, dropping whatever a failed write left past it.
  bool Truncate();
  bool IsOpen() const { return stream_ != nullptr; }
  const std::string& Path() const { return path_; }

 private:
  FILE* stream_ = nullptr;
  bool writable_ = false;
  uint64_t pendingBits_ = 0;
  int pendingBitCount_ = 0;
  std::string path_;
};

}  // namespace samblor
