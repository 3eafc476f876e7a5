/*
 * Wraps per-sample ADPCM coders in a whole-buffer interface: the handle's rate picks the coder and
 * the codeword width, and its coding picks the sample width. Encoding turns samples into codewords
 * one group at a time and passes each group to the packer; decoding takes the codewords out of the
 * bytes again and writes the samples back to back. The adaptive state lives in the handle and runs
 * on from call to call, so the buffers of one stream must go through one handle in order. A second
 * stream, or the other direction, needs a handle of its own.
 */
#include "base/decoder/codec_g726.h"

#include <cassert>
#include <cstring>
#include <new>

#include "platform/Log.h"

// A failed precondition is a programming error: it asserts in debug builds and, where asserts
// are compiled out, is logged and the call does nothing.
#define G726_REQUIRE(cond, result)                           \
  do {                                                       \
    if (!(cond)) {                                           \
      SLOG_PROC_ERROR("assertion failed: %s", #cond);        \
      assert(cond);                                          \
      return result;                                         \
    }                                                        \
  } while (0)

namespace samblor {
namespace {

using EncodeFn = int (*)(int, int, g726_adpcm_state*);
using DecodeFn = int (*)(int, int, g726_adpcm_state*);

// Rates 0 to 3 give 2 to 5 bits a codeword.
int bitsOf(uint8_t bitrule) { return bitrule + 2; }

// The default branch serves the highest rate and would also take an out-of-range one;
// g726_state_create is what keeps such values out of a handle.
EncodeFn encoderOf(uint8_t bitrule) {
  switch (bitrule) {
    case G726_16: return g726_encode_16k;
    case G726_24: return g726_encode_24k;
    case G726_32: return g726_encode_32k;
    default: return g726_encode_40k;
  }
}

DecodeFn decoderOf(uint8_t bitrule) {
  switch (bitrule) {
    case G726_16: return g726_decode_16k;
    case G726_24: return g726_decode_24k;
    case G726_32: return g726_decode_32k;
    default: return g726_decode_40k;
  }
}

// `index` counts samples, not bytes. The copy through memcpy is needed because a byte buffer may
// not be aligned for int16_t. A linear sample keeps its sign; a companded one comes back as 0 to
// 255.
int readSample(const uint8_t* in, int index, uint8_t coding) {
  if (coding == AUDIO_ENCODING_LINEAR) {
    int16_t v;
    std::memcpy(&v, in + 2 * index, 2);
    return v;
  }
  return in[index];
}

// Writes one decoded sample; returns the bytes written.
int writeSample(uint8_t* out, int value, uint8_t coding) {
  if (coding == AUDIO_ENCODING_LINEAR) {
    const int16_t v = static_cast<int16_t>(value);
    std::memcpy(out, &v, 2);
    return 2;
  }
  *out = static_cast<uint8_t>(value);
  return 1;
}

}  // namespace

int g726_group_samples(uint8_t bitrule) {
  // Each entry is 32 / bits rounded down, so 3 bits give 10 codewords and 5 bits give 6.
  static const int kGroup[4] = {16, 10, 8, 6};
  return bitrule <= G726_40 ? kGroup[bitrule] : 0;
}

int g726_state_create(uint8_t bitrule, uint8_t coding, g726_handle_t** state) {
  G726_REQUIRE(bitrule >= G726_16 && bitrule <= G726_40, 0);
  G726_REQUIRE(coding == AUDIO_ENCODING_ALAW || coding == AUDIO_ENCODING_ULAW || coding == AUDIO_ENCODING_LINEAR, 0);
  G726_REQUIRE(state != NULL, 0);
  auto* handle = new (std::nothrow) g726_handle_t;
  if (!handle) return 0;
  // The handle is stored for the caller only once both allocations have succeeded, so a failure
  // here frees the first one and leaves `*state` untouched.
  handle->state = new (std::nothrow) g726_adpcm_state;
  if (!handle->state) {
    delete handle;
    return 0;
  }
  g726_adpcm_reset(handle->state);
  handle->bitrule = bitrule;
  handle->coding = coding;
  *state = handle;
  return 1;
}

void g726_state_destroy(g726_handle_t** state) {
  // The empty second argument turns the macro's return into a plain `return;`, as a void function
  // needs.
  G726_REQUIRE(state != NULL, );
  if (!*state) return;
  delete (*state)->state;
  delete *state;
  *state = nullptr;
}

void g726_pack(uint8_t* out, const uint8_t* codewords, int num_cw, int bits) {
  G726_REQUIRE(bits >= 2 && bits <= 5, );
  G726_REQUIRE(num_cw == 32 / bits, );
  // The mask keeps stray high bits of a codeword from spilling into its neighbour.
  const uint32_t mask = (1u << bits) - 1;
  // 2 and 4 bits fill all 32; 3 and 5 bits fill 30 and leave the top two zero.
  int shift = (bits == 2 || bits == 4) ? 32 : 30;
  uint32_t group = 0;
  for (int k = 0; k < num_cw; ++k) {
    shift -= bits;
    group |= (codewords[k] & mask) << shift;
  }
  // Writing by shifts, highest byte first, gives the same layout whatever the host's byte order.
  out[0] = static_cast<uint8_t>(group >> 24);
  out[1] = static_cast<uint8_t>(group >> 16);
  out[2] = static_cast<uint8_t>(group >> 8);
  out[3] = static_cast<uint8_t>(group);
}

int g726_encode(g726_handle_t* pHandle, const uint8_t* inBuf, int inLen, uint8_t* outBuf, int* outLen) {
  G726_REQUIRE(pHandle != NULL, 0);
  G726_REQUIRE(inBuf != NULL, 0);
  G726_REQUIRE(outBuf != NULL, 0);
  G726_REQUIRE(inLen > 0, 0);
  G726_REQUIRE(outLen != NULL, 0);
  const int bytesPerSample = pHandle->coding == AUDIO_ENCODING_LINEAR ? 2 : 1;
  // An odd last byte of linear input is left over: 5 bytes make 2 samples and the call returns 4.
  const int samples = inLen / bytesPerSample;
  const int group = g726_group_samples(pHandle->bitrule);
  const int bits = bitsOf(pHandle->bitrule);
  const EncodeFn encode = encoderOf(pHandle->bitrule);
  // Rounds up, so a partial group still takes 4 bytes. At 3 bits, 12 samples give (12 + 9) / 10 =
  // 2 groups and 8 output bytes, which decode to 20 samples. The caller's output buffer must have
  // room for the rounded-up size.
  const int groups = (samples + group - 1) / group;
  // 16 is the largest group, reached with 2-bit codewords.
  uint8_t codewords[16];
  for (int g = 0; g < groups; ++g) {
    for (int k = 0; k < group; ++k) {
      const int index = g * group + k;
      codewords[k] = index < samples
                         ? static_cast<uint8_t>(encode(readSample(inBuf, index, pHandle->coding), pHandle->coding, pHandle->state))
                         : 0;
    }
    g726_pack(outBuf + 4 * g, codewords, group, bits);
  }
  *outLen = 4 * groups;
  return samples * bytesPerSample;
}

int g726_decode(g726_handle_t* pHandle, const uint8_t* inBuf, int inLen, uint8_t* outBuf, int* outLen) {
  G726_REQUIRE(pHandle != NULL, 0);
  G726_REQUIRE(inBuf != NULL, 0);
  G726_REQUIRE(outBuf != NULL, 0);
  G726_REQUIRE(outLen != NULL, 0);
  *outLen = 0;
  // Empty input is not a failed precondition here, unlike in g726_encode: it reports zero bytes
  // both ways.
  if (inLen <= 0) return 0;
  const DecodeFn decode = decoderOf(pHandle->bitrule);
  const uint8_t coding = pHandle->coding;
  int written = 0;
  int consumed = 0;
  switch (pHandle->bitrule) {
    // Codewords of 2 and 4 bits fill a byte exactly, so input of any length can be decoded. With 4
    // bits, byte 0xB4 gives code 0xB (shift 4) and then 4 (shift 0).
    case G726_16:
    case G726_32: {
      const int bits = bitsOf(pHandle->bitrule);
      const int perByte = 8 / bits;
      const int mask = (1 << bits) - 1;
      for (int i = 0; i < inLen; ++i) {
        for (int k = 0; k < perByte; ++k) {
          const int code = (inBuf[i] >> (8 - bits * (k + 1))) & mask;
          written += writeSample(outBuf + written, decode(code, coding, pHandle->state), coding);
        }
      }
      consumed = inLen;
      break;
    }
    default: {
      const int bits = bitsOf(pHandle->bitrule);
      const int group = g726_group_samples(pHandle->bitrule);
      const uint32_t mask = (1u << bits) - 1;
      // Codewords of 3 and 5 bits cross byte borders, so only whole groups are read. Of 10 input
      // bytes 8 are consumed, and the caller has to bring the other 2 again with the data that
      // follows.
      for (; consumed + 4 <= inLen; consumed += 4) {
        const uint8_t* p = inBuf + consumed;
        const uint32_t word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        for (int k = 0; k < group; ++k) {
          // Counting down from 30 skips the two unused top bits: with 3 bits the first codeword is
          // at shift 27 and the tenth at shift 0.
          const int code = static_cast<int>((word >> (30 - bits * (k + 1))) & mask);
          written += writeSample(outBuf + written, decode(code, coding, pHandle->state), coding);
        }
      }
      break;
    }
  }
  *outLen = written;
  return consumed;
}

}  // namespace samblor
