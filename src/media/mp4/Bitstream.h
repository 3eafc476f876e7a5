#pragma once
// Bit reader over an H.264 RBSP (emulation-prevention bytes already removed), most significant
// bit first. It never reads past its budget: running out throws kDataExhausted, asking for more
// than 32 bits at once throws kTooManyBits. The exception never leaves the header parser.

#include <cstddef>
#include <cstdint>

namespace samblor {

class Bitstream {
 public:
  enum BitstreamErr_t { kTooManyBits = 0, kDataExhausted = 1 };

  Bitstream() = default;
  // Reads at most `bits` bits, and never more than the bytes given hold.
  Bitstream(const uint8_t* bytes, size_t length, uint64_t bits);
  void Init(const uint8_t* bytes, size_t length, uint64_t bits);

  uint32_t GetBits(uint32_t n);
  uint32_t PeekBits(uint32_t n);
  uint32_t GetUe();
  int32_t GetSe();

  uint64_t BitsRemaining() const { return bitsInByte_ + budget_; }

 private:
  struct State {
    uint8_t current = 0;       // the byte being read
    uint32_t bitsInByte = 0;   // its bits not yet read
    uint64_t budget = 0;       // bits left after the current byte
    const uint8_t* next = nullptr;
  };

  uint8_t current_ = 0;
  uint32_t bitsInByte_ = 0;
  uint64_t budget_ = 0;
  const uint8_t* next_ = nullptr;
  bool peeking_ = false;
  State saved_;
};

}  // namespace samblor
