#pragma once
// AudioDecEncLib: ITU-T G.711 companding and the per-sample ITU-T G.726 ADPCM steps at 16, 24,
// 32 and 40 kbit/s. Integer arithmetic only; the state is the standard's, with its word widths,
// so that the output is bit-exact with other conforming coders. The handle API and the packing
// of codewords into bytes are in codec_g726.h.

#include <cstdint>

namespace samblor {

// Rates (`bitrule`).
enum : uint8_t { G726_16 = 0, G726_24 = 1, G726_32 = 2, G726_40 = 3 };
// Sample codings (`coding`).
enum : uint8_t { AUDIO_ENCODING_ULAW = 0, AUDIO_ENCODING_ALAW = 1, AUDIO_ENCODING_LINEAR = 2 };

// The variables of ITU-T G.726 (YL, YU, DMS, DML, AP, A1-A2, B1-B6, PK1-PK2, DQ1-DQ6, SR1-SR2,
// TD). DQ and SR are kept in the standard's floating-point form (4-bit exponent, 6-bit mantissa,
// sign in bit 10).
struct g726_adpcm_state {
  int32_t yl;
  int16_t yu;
  int16_t dms;
  int16_t dml;
  int16_t ap;
  int16_t a[2];
  int16_t b[6];
  int16_t pk[2];
  int16_t dq[6];
  int16_t sr[2];
  int16_t td;
};

// The standard's reset values: YL 34816, YU 544, DQ and SR 32 (floating-point zero), others 0.
void g726_adpcm_reset(g726_adpcm_state* state);

// G.711 with 16-bit linear samples (the ITU-T reference's conventions: the A-law value sits in
// the top 13 bits, mu-law in the top 14; negative inputs are truncated as one's complement).
// Each direction is one look-up in a table built at compile time from the arithmetic form below,
// so that a loop over samples inlines to loads.
namespace g711detail {

// A-law code of the 12-bit signed value linear >> 4 (one's complement: ~x >> 4 == ~(x >> 4)).
constexpr uint8_t alawOfShifted(int shifted) {
  const int mask = shifted >= 0 ? 0xD5 : 0x55;
  const int magnitude = shifted >= 0 ? shifted : ~shifted;
  int code = magnitude;
  if (magnitude >= 16) {
    int top = 0;
    while ((magnitude >> (top + 1)) != 0) ++top;
    const int exp = top - 3;  // 16..31 is segment 1, each doubling one more
    code = (exp << 4) | ((magnitude >> (exp - 1)) & 0x0F);
  }
  return static_cast<uint8_t>(code ^ mask);
}

constexpr int16_t alawDecode(int alaw) {
  const int ix = (alaw ^ 0x55) & 0x7F;
  const int exp = ix >> 4;
  int mant = ix & 0x0F;
  if (exp > 0) mant += 16;
  mant = (mant << 4) + 8;
  if (exp > 1) mant <<= (exp - 1);
  return static_cast<int16_t>((alaw & 0x80) ? mant : -mant);
}

// Mu-law code of the 14-bit signed value linear >> 2.
constexpr uint8_t ulawOfShifted(int shifted) {
  int absno = (shifted < 0 ? ~shifted : shifted) + 33;
  if (absno > 0x1FFF) absno = 0x1FFF;
  int segment = 1;
  for (int i = absno >> 6; i != 0; i >>= 1) ++segment;
  const int high = 8 - segment;
  const int low = 0x0F - ((absno >> segment) & 0x0F);
  int out = (high << 4) | low;
  if (shifted >= 0) out |= 0x80;
  return static_cast<uint8_t>(out);
}

constexpr int16_t ulawDecode(int ulaw) {
  const int inverted = ~ulaw & 0xFF;
  const int exponent = (inverted >> 4) & 0x07;
  const int mantissa = inverted & 0x0F;
  const int step = 4 << (exponent + 1);
  const int magnitude = (0x80 << exponent) + step * mantissa + step / 2 - 4 * 33;
  return static_cast<int16_t>((ulaw & 0x80) ? magnitude : -magnitude);
}

template <typename T, int N, int Offset, T (*F)(int)>
struct Table {
  T v[N];
  constexpr Table() : v{} {
    for (int i = 0; i < N; ++i) v[i] = F(i - Offset);
  }
};

// Indexed by (linear >> 4) + 2048 and (linear >> 2) + 8192: 4 KiB and 16 KiB.
inline constexpr Table<uint8_t, 4096, 2048, alawOfShifted> kAlawEncode{};
inline constexpr Table<uint8_t, 16384, 8192, ulawOfShifted> kUlawEncode{};
inline constexpr Table<int16_t, 256, 0, alawDecode> kAlawDecode{};
inline constexpr Table<int16_t, 256, 0, ulawDecode> kUlawDecode{};

}  // namespace g711detail

inline uint8_t g711_linear_to_alaw(int16_t linear) { return g711detail::kAlawEncode.v[(linear >> 4) + 2048]; }
inline int16_t g711_alaw_to_linear(uint8_t alaw) { return g711detail::kAlawDecode.v[alaw]; }
inline uint8_t g711_linear_to_ulaw(int16_t linear) { return g711detail::kUlawEncode.v[(linear >> 2) + 8192]; }
inline int16_t g711_ulaw_to_linear(uint8_t ulaw) { return g711detail::kUlawDecode.v[ulaw]; }

// One sample of the given coding (a G.711 byte, or a 16-bit linear sample) -> one codeword.
int g726_encode_16k(int sample, int coding, g726_adpcm_state* state);
int g726_encode_24k(int sample, int coding, g726_adpcm_state* state);
int g726_encode_32k(int sample, int coding, g726_adpcm_state* state);
int g726_encode_40k(int sample, int coding, g726_adpcm_state* state);

// One codeword -> one sample of the given coding: a G.711 byte after the synchronous coding
// adjustment, or a 16-bit linear sample.
int g726_decode_16k(int code, int coding, g726_adpcm_state* state);
int g726_decode_24k(int code, int coding, g726_adpcm_state* state);
int g726_decode_32k(int code, int coding, g726_adpcm_state* state);
int g726_decode_40k(int code, int coding, g726_adpcm_state* state);

}  // namespace samblor
