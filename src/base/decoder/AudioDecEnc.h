#pragma once
// One G.726 16 kbit/s A-law handle for an audio controller: decoding received frames into A-law
// bytes, or encoding captured A-law bytes. Used by one thread at a time.

#include <cstdint>

#include "base/decoder/codec_g726.h"

namespace samblor {

class AudioDecEnc {
 public:
  AudioDecEnc() = default;
  ~AudioDecEnc();
  AudioDecEnc(const AudioDecEnc&) = delete;
  AudioDecEnc& operator=(const AudioDecEnc&) = delete;

  // Both create the handle (16 kbit/s, A-law) unless one exists; false when memory runs out.
  bool initDecoder();
  bool initEncoder();
  // Both destroy the handle.
  void freeDecoder();
  void freeEncoder();

  // G.726 bytes -> A-law bytes (4 per input byte); returns the output length.
  int G726Dec(const uint8_t* bytes, uint8_t* sound, int length);
  // A-law bytes -> G.726 bytes (4 per 16 input bytes); returns the output length.
  int G726Enc(const uint8_t* bytes, uint8_t* stream, int length);

  g726_handle_t* handle = nullptr;
};

}  // namespace samblor
