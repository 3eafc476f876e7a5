/*
 * Wraps one G.726 handle that both directions share; coding without a handle, a buffer or a
 * positive length returns 0.
 */
#include "base/decoder/AudioDecEnc.h"

namespace samblor {

AudioDecEnc::~AudioDecEnc() { freeDecoder(); }

bool AudioDecEnc::initDecoder() {
  // A repeated call keeps the handle together with its adaptation state.
  if (handle) return true;
  return g726_state_create(G726_16, AUDIO_ENCODING_ALAW, &handle) == 1;
}

bool AudioDecEnc::initEncoder() { return initDecoder(); }

// Passes the pointer's address so that the callee can change the member itself.
void AudioDecEnc::freeDecoder() { g726_state_destroy(&handle); }

void AudioDecEnc::freeEncoder() { freeDecoder(); }

int AudioDecEnc::G726Dec(const uint8_t* bytes, uint8_t* sound, int length) {
  if (!handle || !bytes || !sound || length <= 0) return 0;
  int outLen = 0;
  g726_decode(handle, bytes, length, sound, &outLen);
  return outLen;
}

int AudioDecEnc::G726Enc(const uint8_t* bytes, uint8_t* stream, int length) {
  if (!handle || !bytes || !stream || length <= 0) return 0;
  int outLen = 0;
  g726_encode(handle, bytes, length, stream, &outLen);
  return outLen;
}

}  // namespace samblor
