#pragma once
// Conversions between the coded audio formats of the devices and the 16-bit PCM the platform
// queues play and capture: G.711 A-law and mu-law and linear PCM here, IMA ADPCM and AAC
// through libavcodec. IMA ADPCM travels as DVI4 blocks (RFC 3551): a 4-byte header (the
// predicted value as a big-endian 16-bit sample, the step index, a zero byte), then two samples
// a byte, the first in the high nibble; a block of B bytes holds 2 * (B - 4) samples.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AudioQueue.h"
#include "platform/Error.h"

namespace samblor {

// Opening and closing of libavcodec contexts are serialised process-wide.
std::mutex& codecContextLock();

class AudioPacketDecoder {
 public:
  // nullptr (with the reason in `error`) for a format that cannot be decoded.
  static std::unique_ptr<AudioPacketDecoder> create(const AudioStreamBasicDescription& description, Error* error = nullptr);
  virtual ~AudioPacketDecoder() = default;
  const PcmFormat& outputFormat() const { return output_; }
  // Appends the PCM of `size` bytes. Packet descriptions, when given, cut the bytes into
  // packets; otherwise the format's own packet size does. False when nothing could be decoded.
  virtual bool decode(const uint8_t* data, size_t size, const AudioStreamPacketDescription* packets, size_t count,
                      std::vector<int16_t>& pcm) = 0;

 protected:
  PcmFormat output_;
};

class AudioPacketEncoder {
 public:
  static std::unique_ptr<AudioPacketEncoder> create(const AudioStreamBasicDescription& description, Error* error = nullptr);
  virtual ~AudioPacketEncoder() = default;
  const PcmFormat& inputFormat() const { return input_; }
  // PCM bytes that make `codedBytes` bytes of output (whole packets).
  virtual size_t pcmBytesFor(size_t codedBytes) const = 0;
  // Appends the coding of `frames` PCM frames; the coder's state runs on from call to call.
  virtual void encode(const int16_t* pcm, size_t frames, std::vector<uint8_t>& out) = 0;

 protected:
  PcmFormat input_;
};

// IMA ADPCM in DVI4 blocks; the predictor and step index run on from block to block.
class DviAdpcmEncoder {
 public:
  // One block of `samples` (even) samples: 4 + samples / 2 bytes appended.
  void encodeBlock(const int16_t* pcm, size_t samples, std::vector<uint8_t>& out);
  int predictor() const { return predictor_; }
  int stepIndex() const { return index_; }

 private:
  int predictor_ = 0;
  int index_ = 0;
};

}  // namespace samblor
