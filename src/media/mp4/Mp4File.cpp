/*
 * Wraps a stdio stream for the boxes and fields that serialise themselves through it. Integers and
 * completed bit-field bytes go through Write, which reports how many bytes were taken, while
 * positions can be moved back to patch sizes. Open must succeed first; without a stream, reads and
 * writes return 0.
 */
#include "media/mp4/Mp4File.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include "media/mp4/Mp4Errors.h"

namespace samblor {

namespace {
// Chunks are written whole; a large stream buffer keeps the many small table writes of moov cheap.
constexpr size_t kStreamBuffer = 256 * 1024;
}  // namespace

// The result of Close is lost here, so a caller that must know whether the last bytes reached the
// file closes it explicitly.
Mp4File::~Mp4File() { Close(); }

int64_t Mp4File::GetPosition() {
  if (!stream_) return 0;
  off_t pos = ftello(stream_);
  return pos < 0 ? 0 : static_cast<int64_t>(pos);
}

void Mp4File::SetPosition(int64_t position) {
  if (!stream_ || position < 0) return;
  fseeko(stream_, static_cast<off_t>(position), SEEK_SET);
}

int Mp4File::Open(const std::string& path, const char* mode) {
  if (stream_) return kMp4ErrAlreadyOpen;
  if (!mode) return kMp4ErrCannotCreate;
  stream_ = std::fopen(path.c_str(), mode);
  if (!stream_) return kMp4ErrCannotCreate;
  // Has to come before the first read or write on the stream.
  std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
  // Only a mode containing 'w' allows writing; with "r+" or "a" Write returns 0.
  writable_ = std::strchr(mode, 'w') != nullptr;
  pendingBits_ = 0;
  pendingBitCount_ = 0;
  path_ = path;
  return kMp4Ok;
}

int Mp4File::Close() {
  // fclose writes what is still buffered: a full disk shows here, so the caller hears of it.
  int rc = kMp4Ok;
  if (stream_ && std::fclose(stream_) != 0) rc = kMp4ErrShortWrite;
  stream_ = nullptr;
  writable_ = false;
  pendingBits_ = 0;
  pendingBitCount_ = 0;
  path_.clear();
  return rc;
}

size_t Mp4File::Read(uint8_t* bytes, size_t length) {
  if (!stream_ || !bytes || length == 0) return 0;
  return std::fread(bytes, 1, length, stream_);
}

size_t Mp4File::Write(const uint8_t* bytes, size_t length) {
  if (!writable_ || !stream_ || !bytes || length == 0) return 0;
  size_t total = 0;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) sched_yield();
    // Clears the error of the previous attempt so that ferror speaks for this one; total keeps the
    // progress, and a retry resumes behind it.
    clearerr(stream_);
    total += std::fwrite(bytes + total, 1, length - total, stream_);
    if (total >= length || !ferror(stream_) || errno != EINTR) break;
  }
  return total;
}

size_t Mp4File::WriteInteger(uint64_t value, int size) {
  if (size < 1 || size > 4) return 0;
  uint8_t bytes[4];
  // Highest byte first: 0x010203 in size 3 becomes 01 02 03. Bits above the size are dropped.
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
  return Write(bytes, static_cast<size_t>(size));
}

void Mp4File::WriteBits(uint64_t value, int n) {
  if (n < 1 || n > 7) return;
  // Fields are collected most significant first; every whole byte goes out as it completes.
  pendingBits_ = (pendingBits_ << n) | (value & ((1u << n) - 1));
  pendingBitCount_ += n;
  while (pendingBitCount_ >= 8) {
    pendingBitCount_ -= 8;
    uint8_t byte = static_cast<uint8_t>(pendingBits_ >> pendingBitCount_);
    Write(&byte, 1);
  }
  // Keeps just the bits not yet written. They wait for the next call, and Close discards them.
  pendingBits_ &= (1u << pendingBitCount_) - 1;
}

bool Mp4File::Truncate() {
  if (!stream_ || !writable_) return false;
  // Buffered bytes must be out before the cut, or a later flush could write them past the new end.
  if (std::fflush(stream_) != 0) return false;
  off_t pos = ftello(stream_);
  if (pos < 0) return false;
  return ftruncate(fileno(stream_), pos) == 0;
}

}  // namespace samblor
