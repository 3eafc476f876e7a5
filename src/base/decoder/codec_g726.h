#pragma once
// G.726 handle API of AudioDecEncLib: one ADPCM state with its rate and sample coding, whole
// buffers in and out, and the library's packing of codewords into 4-byte groups (most
// significant bit first, the first codeword highest; 24 and 40 kbit/s leave bits 31-30 zero).

#include <cstdint>

#include "base/decoder/AudioDecEncLib.h"

namespace samblor {

struct g726_handle_t {
  g726_adpcm_state* state = nullptr;  // owned
  uint8_t bitrule = G726_16;
  uint8_t coding = AUDIO_ENCODING_ALAW;
};

// Creates a handle at the standard's reset state. 1 on success, 0 when memory runs out (nothing
// is stored).
int g726_state_create(uint8_t bitrule, uint8_t coding, g726_handle_t** state);
// Frees the handle and clears the stored pointer; a cleared pointer is left alone.
void g726_state_destroy(g726_handle_t** state);

// Encodes inLen bytes of samples (one byte each companded, two for linear in host order).
// Samples go in groups of 16, 10, 8 or 6 (by rate); each group becomes 4 bytes, a short last
// group is padded with zero codewords (the state does not run over the padding). Stores the
// output byte count in outLen; returns the number of input bytes consumed (whole samples).
int g726_encode(g726_handle_t* pHandle, const uint8_t* inBuf, int inLen, uint8_t* outBuf, int* outLen);
// Decodes inLen bytes: at 16 and 32 kbit/s every byte, at 24 and 40 kbit/s every whole 4-byte
// group. Stores the output byte count (1 a sample companded, 2 linear); returns the number of
// input bytes decoded.
int g726_decode(g726_handle_t* pHandle, const uint8_t* inBuf, int inLen, uint8_t* outBuf, int* outLen);
// Writes one 4-byte group of num_cw codewords of `bits` bits (16, 10, 8, 6 for 2, 3, 4, 5 bits).
void g726_pack(uint8_t* out, const uint8_t* codewords, int num_cw, int bits);

// Group sizes by rate: samples per 4-byte group.
int g726_group_samples(uint8_t bitrule);

}  // namespace samblor
