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
uint8_t g711_linear_to_alaw(int16_t linear);
int16_t g711_alaw_to_linear(uint8_t alaw);
uint8_t g711_linear_to_ulaw(int16_t linear);
int16_t g711_ulaw_to_linear(uint8_t ulaw);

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
