/*
 * Hands out the bits of a buffer and decodes the Exp-Golomb numbers of H.264 headers from them.
 * GetBits does the reading, PeekBits runs it and puts the state back, GetUe uses both, and GetSe
 * maps GetUe's result to a signed value. The unread bits of the current byte sit right-aligned in
 * current_; budget_ counts only the bits after that byte.
 */
#include "media/mp4/Bitstream.h"

#include <algorithm>

namespace samblor {

namespace {

// Leading zero bits of a byte: 8 minus its bit length (8 for 0).
constexpr uint8_t LeadingZeros(unsigned v) {
  uint8_t n = 8;
  while (v) {
    v >>= 1;
    --n;
  }
  return n;
}

struct ZeroTable {
  uint8_t value[256];
  constexpr ZeroTable() : value() {
    for (unsigned i = 0; i < 256; ++i) value[i] = LeadingZeros(i);
  }
};
constexpr ZeroTable kLeadingZeros;

}  // namespace

Bitstream::Bitstream(const uint8_t* bytes, size_t length, uint64_t bits) { Init(bytes, length, bits); }

void Bitstream::Init(const uint8_t* bytes, size_t length, uint64_t bits) {
  current_ = 0;
  bitsInByte_ = 0;
  budget_ = bytes ? std::min<uint64_t>(bits, static_cast<uint64_t>(length) * 8) : 0;
  next_ = bytes;
  peeking_ = false;
}

uint32_t Bitstream::GetBits(uint32_t n) {
  if (n > 32) throw kTooManyBits;
  if (n == 0) return 0;
  // Checked before a bit is taken, so a failed read leaves the position unchanged.
  if (bitsInByte_ + budget_ < n) throw kDataExhausted;
  uint64_t result = 0;
  uint32_t needed = n;
  while (needed > 0) {
    if (bitsInByte_ == 0) {
      // A byte at the end of the budget grants only its top bits.
      const uint32_t available = static_cast<uint32_t>(std::min<uint64_t>(8, budget_));
      current_ = static_cast<uint8_t>(*next_++ >> (8 - available));
      bitsInByte_ = available;
      budget_ -= available;
    }
    const uint32_t take = std::min(needed, bitsInByte_);
    result = (result << take) | ((current_ >> (bitsInByte_ - take)) & ((1u << take) - 1));
    bitsInByte_ -= take;
    current_ = static_cast<uint8_t>(current_ & ((1u << bitsInByte_) - 1));
    needed -= take;
  }
  return static_cast<uint32_t>(result);
}

uint32_t Bitstream::PeekBits(uint32_t n) {
  saved_ = {current_, bitsInByte_, budget_, next_};
  peeking_ = true;
  // The destructor restores the position even when GetBits throws.
  struct Restore {
    Bitstream* b;
    ~Restore() {
      b->current_ = b->saved_.current;
      b->bitsInByte_ = b->saved_.bitsInByte;
      b->budget_ = b->saved_.budget;
      b->next_ = b->saved_.next;
      b->peeking_ = false;
    }
  } restore{this};
  return GetBits(n);
}

// Counts the leading zeros z, then reads z + 1 bits and subtracts 1: 00101 has two zeros, the next
// three bits are 5, and the result is 4.
uint32_t Bitstream::GetUe() {
  uint32_t zeros = 0;
  for (;;) {
    const uint64_t left = BitsRemaining();
    if (left == 0) throw kDataExhausted;
    uint32_t byte;
    if (left >= 8) {
      byte = PeekBits(8);
      if (byte == 0) {
        GetBits(8);
        zeros += 8;
        if (zeros > 31) throw kTooManyBits;
        continue;
      }
    } else {
      const uint32_t n = static_cast<uint32_t>(left);
      // The last few bits move to the top of the byte so that the table counts from the first
      // unread bit; all zero means the closing 1 is missing.
      byte = PeekBits(n) << (8 - n);
      if (byte == 0) throw kDataExhausted;
    }
    const uint32_t z = kLeadingZeros.value[byte];
    GetBits(z);
    zeros += z;
    break;
  }
  if (zeros > 31) throw kTooManyBits;
  const uint64_t code = GetBits(zeros + 1);
  return static_cast<uint32_t>(code - 1);
}

// Odd codes are positive, even ones zero or negative: 3 gives 2, 4 gives -2.
int32_t Bitstream::GetSe() {
  const uint32_t k = GetUe();
  if (k & 1) return static_cast<int32_t>((static_cast<uint64_t>(k) + 1) / 2);
  return -static_cast<int32_t>(k / 2);
}

}  // namespace samblor
