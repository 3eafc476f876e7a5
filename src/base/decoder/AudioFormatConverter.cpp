/*
 * Converts audio between coded bytes and interleaved 16-bit PCM. The two create functions at the
 * end check the rate and channel count, then pick a class by mFormatID. G.711 and linear samples
 * convert one by one without state. IMA ADPCM and AAC decoding runs through a libavcodec context
 * and IMA encoding through DviAdpcmEncoder; both carry state from call to call, so one object
 * serves one stream, with its data in order. Results are appended to the caller's vector.
 */
#include "base/decoder/AudioFormatConverter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "base/decoder/AudioDecEncLib.h"
#include "platform/Log.h"

namespace samblor {

std::mutex& codecContextLock() {
  static std::mutex m;
  return m;
}

namespace {

constexpr int kDviHeader = 4;

const int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int8_t kImaIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// A count of zero is taken as mono, which also keeps the remainders in the decoders from dividing
// by zero.
int channelsOf(const AudioStreamBasicDescription& d) { return d.mChannelsPerFrame ? static_cast<int>(d.mChannelsPerFrame) : 1; }

PcmFormat pcmOf(const AudioStreamBasicDescription& d) {
  PcmFormat f;
  f.sampleRate = static_cast<int>(d.mSampleRate);
  f.channels = channelsOf(d);
  return f;
}

// ---- G.711 and linear

class G711Decoder : public AudioPacketDecoder {
 public:
  G711Decoder(const PcmFormat& f, bool alaw) : alaw_(alaw) { output_ = f; }
  bool decode(const uint8_t* data, size_t size, const AudioStreamPacketDescription*, size_t, std::vector<int16_t>& pcm) override {
    // Bytes after the last whole frame are dropped, not kept for the next call: 161 stereo bytes
    // give 160 samples.
    const size_t usable = size - size % static_cast<size_t>(output_.channels);
    pcm.reserve(pcm.size() + usable);
    for (size_t i = 0; i < usable; ++i) pcm.push_back(alaw_ ? g711_alaw_to_linear(data[i]) : g711_ulaw_to_linear(data[i]));
    return usable > 0;
  }

 private:
  bool alaw_;
};

class LinearDecoder : public AudioPacketDecoder {
 public:
  explicit LinearDecoder(const PcmFormat& f) { output_ = f; }
  bool decode(const uint8_t* data, size_t size, const AudioStreamPacketDescription*, size_t, std::vector<int16_t>& pcm) override {
    const size_t frame = static_cast<size_t>(output_.bytesPerFrame());
    const size_t samples = (size - size % frame) / 2;
    const size_t at = pcm.size();
    pcm.resize(at + samples);
    for (size_t i = 0; i < samples; ++i)  // little-endian on the wire
      pcm[at + i] = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return samples > 0;
  }
};

// ---- libavcodec

class LibavDecoder : public AudioPacketDecoder {
 public:
  ~LibavDecoder() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    std::lock_guard<std::mutex> lock(codecContextLock());
    avcodec_free_context(&context_);
  }

  static std::unique_ptr<AudioPacketDecoder> open(const char* codecName, const PcmFormat& format, size_t packetSize,
                                                  Error* error) {
    const AVCodec* codec = avcodec_find_decoder_by_name(codecName);
    if (!codec) {
      if (error) *error = Error("AudioFormat", 2, std::string("no decoder ") + codecName);
      return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it. From here on the pointer
    // owns what is allocated, and an early return frees it through the destructor.
    std::unique_ptr<LibavDecoder> d(new LibavDecoder);
    d->output_ = format;
    d->packetSize_ = packetSize;
    d->context_ = avcodec_alloc_context3(codec);
    d->frame_ = av_frame_alloc();
    d->packet_ = av_packet_alloc();
    if (!d->context_ || !d->frame_ || !d->packet_) {
      if (error) *error = Error("AudioFormat", 3, "out of memory");
      return nullptr;
    }
    d->context_->sample_rate = format.sampleRate;
    av_channel_layout_default(&d->context_->ch_layout, format.channels);
    d->context_->thread_count = 1;
    int rc;
    {
      // The lock ends with this block. On failure the return below destroys the decoder, whose
      // destructor takes the same non-recursive mutex and would deadlock if it were still held.
      std::lock_guard<std::mutex> lock(codecContextLock());
      rc = avcodec_open2(d->context_, codec, nullptr);
    }
    if (rc < 0) {
      if (error) *error = Error("AudioFormat", 4, std::string("decoder ") + codecName + " did not open");
      return nullptr;
    }
    return d;
  }

  bool decode(const uint8_t* data, size_t size, const AudioStreamPacketDescription* packets, size_t count,
              std::vector<int16_t>& pcm) override {
    const size_t before = pcm.size();
    if (packets && count) {
      for (size_t i = 0; i < count; ++i) {
        const auto& p = packets[i];
        // The order matters: a negative offset is ruled out before the cast, and one beyond the
        // data before the subtraction, which could otherwise wrap. With 100 bytes, offset 90 and
        // length 20, 20 > 10 skips the packet.
        if (p.mStartOffset < 0 || static_cast<uint64_t>(p.mStartOffset) > size || p.mDataByteSize > size - p.mStartOffset)
          continue;  // a description outside the data is skipped
        decodePacket(data + p.mStartOffset, p.mDataByteSize, pcm);
      }
    } else if (packetSize_) {
      // The last block may be short: 400 bytes at 164 are cut into 164, 164 and 72.
      for (size_t at = 0; at < size; at += packetSize_) decodePacket(data + at, std::min(packetSize_, size - at), pcm);
    } else {
      decodePacket(data, size, pcm);
    }
    return pcm.size() > before;
  }

 private:
  LibavDecoder() = default;

  // One packet: an IMA block, or a device's AAC frame (ADTS; the decoder takes several
  // frames of one packet in turn).
  void decodePacket(const uint8_t* data, size_t size, std::vector<int16_t>& pcm) { sendAndReceive(data, size, pcm); }

  void sendAndReceive(const uint8_t* data, size_t size, std::vector<int16_t>& pcm) {
    // An empty packet would tell libavcodec that the stream has ended, and it would then accept no
    // more data. The upper limit of 1 MiB also keeps the size within the int that av_new_packet
    // takes.
    if (size == 0 || size > (1u << 20)) return;
    // The copy gives the data the zeroed padding that libavcodec decoders may read beyond the end,
    // which the caller's buffer need not have.
    if (av_new_packet(packet_, static_cast<int>(size)) < 0) return;
    std::memcpy(packet_->data, data, size);
    const int rc = avcodec_send_packet(context_, packet_);
    // The codec keeps its own reference to data it still needs, so the packet is emptied for reuse
    // at once, on failure too.
    av_packet_unref(packet_);
    if (rc < 0) {
      if (!warned_) SLOG_WARN("audio packet of %zu bytes could not be decoded", size);
      warned_ = true;
      return;
    }
    // One packet can give several frames or none. Reading until none is left makes room for the
    // next packet, which could otherwise be refused with EAGAIN.
    while (avcodec_receive_frame(context_, frame_) == 0) {
      appendFrame(pcm);
      av_frame_unref(frame_);
    }
  }

  // Interleaved 16-bit, in the queue's channel count (extra channels dropped, mono doubled).
  void appendFrame(std::vector<int16_t>& pcm) {
    const int inChannels = frame_->ch_layout.nb_channels;
    const int outChannels = output_.channels;
    if (inChannels <= 0) return;
    const auto fmt = static_cast<AVSampleFormat>(frame_->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    for (int n = 0; n < frame_->nb_samples; ++n) {
      for (int c = 0; c < outChannels; ++c) {
        const int src = std::min(c, inChannels - 1);
        const int plane = planar ? src : 0;
        // Planar formats have a plane for each channel, indexed by n alone. Packed ones share
        // plane 0, where in stereo sample 3 of channel 1 is at 3 * 2 + 1 = 7.
        const int index = planar ? n : n * inChannels + src;
        int16_t v = 0;
        switch (fmt) {
          case AV_SAMPLE_FMT_S16:
          case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(frame_->extended_data[plane])[index]; break;
          case AV_SAMPLE_FMT_FLT:
          case AV_SAMPLE_FMT_FLTP: {
            const float f = reinterpret_cast<const float*>(frame_->extended_data[plane])[index];
            // Full scale 1.0 becomes 32768, one more than int16_t holds, so the clamp makes it
            // 32767; converting an out-of-range float would be undefined.
            v = static_cast<int16_t>(std::clamp(f * 32768.0f, -32768.0f, 32767.0f));
            break;
          }
          case AV_SAMPLE_FMT_S32:
          case AV_SAMPLE_FMT_S32P: v = static_cast<int16_t>(reinterpret_cast<const int32_t*>(frame_->extended_data[plane])[index] >> 16); break;
          default: break;
        }
        pcm.push_back(v);
      }
    }
  }

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  size_t packetSize_ = 0;
  bool warned_ = false;
};

// ---- encoders

class G711Encoder : public AudioPacketEncoder {
 public:
  G711Encoder(const PcmFormat& f, bool alaw) : alaw_(alaw) { input_ = f; }
  size_t pcmBytesFor(size_t codedBytes) const override { return codedBytes * 2; }
  void encode(const int16_t* pcm, size_t frames, std::vector<uint8_t>& out) override {
    const size_t n = frames * static_cast<size_t>(input_.channels);
    for (size_t i = 0; i < n; ++i) out.push_back(alaw_ ? g711_linear_to_alaw(pcm[i]) : g711_linear_to_ulaw(pcm[i]));
  }

 private:
  bool alaw_;
};

class LinearEncoder : public AudioPacketEncoder {
 public:
  explicit LinearEncoder(const PcmFormat& f) { input_ = f; }
  size_t pcmBytesFor(size_t codedBytes) const override {
    const size_t frame = static_cast<size_t>(input_.bytesPerFrame());
    return codedBytes - codedBytes % frame;
  }
  void encode(const int16_t* pcm, size_t frames, std::vector<uint8_t>& out) override {
    const size_t n = frames * static_cast<size_t>(input_.channels);
    for (size_t i = 0; i < n; ++i) {
      out.push_back(static_cast<uint8_t>(pcm[i] & 0xFF));
      out.push_back(static_cast<uint8_t>((pcm[i] >> 8) & 0xFF));
    }
  }
};

class DviEncoder : public AudioPacketEncoder {
 public:
  DviEncoder(const PcmFormat& f, size_t blockBytes) : blockBytes_(blockBytes) { input_ = f; }
  // blockBytes_ has to exceed the header, which create() checks: at 4 a block would hold no
  // samples and the loop in encode would never advance.
  size_t samplesPerBlock() const { return 2 * (blockBytes_ - kDviHeader); }
  // The division comes first, to count whole blocks: with 164-byte blocks, 400 coded bytes make 2
  // blocks of 320 samples, or 1280 bytes of PCM.
  size_t pcmBytesFor(size_t codedBytes) const override { return codedBytes / blockBytes_ * samplesPerBlock() * 2; }
  void encode(const int16_t* pcm, size_t frames, std::vector<uint8_t>& out) override {
    const size_t block = samplesPerBlock();
    // A tail shorter than a block is neither coded nor kept, so callers pass whole blocks, as
    // pcmBytesFor sizes them. The input is mono, so frames and samples are the same count.
    for (size_t at = 0; at + block <= frames; at += block) encoder_.encodeBlock(pcm + at, block, out);
  }

 private:
  size_t blockBytes_;
  DviAdpcmEncoder encoder_;
};

}  // namespace

// The header records the state before the first sample, so a decoder can begin at this block
// without the earlier ones. predictor_ follows the decoder's reconstruction, not the input, so
// that quantisation errors do not add up.
void DviAdpcmEncoder::encodeBlock(const int16_t* pcm, size_t samples, std::vector<uint8_t>& out) {
  const auto predicted = static_cast<uint16_t>(static_cast<int16_t>(predictor_));
  out.push_back(static_cast<uint8_t>(predicted >> 8));
  out.push_back(static_cast<uint8_t>(predicted & 0xFF));
  out.push_back(static_cast<uint8_t>(index_));
  out.push_back(0);
  uint8_t pending = 0;
  for (size_t i = 0; i < samples; ++i) {
    int diff = pcm[i] - predictor_;
    int nibble = 0;
    if (diff < 0) {
      nibble = 8;
      diff = -diff;
    }
    // The difference is compared with the step, its half and its quarter, one bit each, while
    // vpdiff sums what the decoder will add. From predictor 0 and index 0 (step 7), sample 10
    // gives 10 >= 7 and 3 >= 3, hence nibble 6, vpdiff 0 + 7 + 3 = 10, predictor 10 and index 6.
    int step = kImaSteps[index_];
    int vpdiff = step >> 3;
    if (diff >= step) {
      nibble |= 4;
      diff -= step;
      vpdiff += step;
    }
    step >>= 1;
    if (diff >= step) {
      nibble |= 2;
      diff -= step;
      vpdiff += step;
    }
    step >>= 1;
    if (diff >= step) {
      nibble |= 1;
      vpdiff += step;
    }
    predictor_ += (nibble & 8) ? -vpdiff : vpdiff;
    // These limits have to match the decoder's, or the two sides drift apart. They also keep the
    // predictor within the header's 16 bits and the index inside kImaSteps.
    predictor_ = std::clamp(predictor_, -32768, 32767);
    index_ = std::clamp(index_ + kImaIndex[nibble & 7], 0, 88);
    if (i % 2 == 0) {
      pending = static_cast<uint8_t>(nibble << 4);
    } else {
      out.push_back(static_cast<uint8_t>(pending | nibble));
    }
  }
  if (samples % 2) out.push_back(pending);
}

std::unique_ptr<AudioPacketDecoder> AudioPacketDecoder::create(const AudioStreamBasicDescription& d, Error* error) {
  const PcmFormat format = pcmOf(d);
  if (!format.valid()) {
    if (error) *error = Error("AudioFormat", 1, "sample rate or channel count out of range");
    return nullptr;
  }
  switch (d.mFormatID) {
    case kAudioFormatALaw: return std::make_unique<G711Decoder>(format, true);
    case kAudioFormatULaw: return std::make_unique<G711Decoder>(format, false);
    case kAudioFormatLinearPCM: return std::make_unique<LinearDecoder>(format);
    case kAudioFormatDVIIntelIMA:
      if (format.channels > 2) break;
      // When the description gives no packet size, 164-byte blocks are assumed, each holding 2 *
      // (164 - 4) = 320 samples.
      return LibavDecoder::open("adpcm_ima_smjpeg", format, d.mBytesPerPacket ? d.mBytesPerPacket : 164, error);
    case kAudioFormatMPEG4AAC: return LibavDecoder::open("aac", format, 0, error);
    default: break;
  }
  if (error) *error = Error("AudioFormat", 5, "audio format not supported");
  return nullptr;
}

std::unique_ptr<AudioPacketEncoder> AudioPacketEncoder::create(const AudioStreamBasicDescription& d, Error* error) {
  const PcmFormat format = pcmOf(d);
  if (!format.valid()) {
    if (error) *error = Error("AudioFormat", 1, "sample rate or channel count out of range");
    return nullptr;
  }
  switch (d.mFormatID) {
    case kAudioFormatALaw: return std::make_unique<G711Encoder>(format, true);
    case kAudioFormatULaw: return std::make_unique<G711Encoder>(format, false);
    case kAudioFormatLinearPCM: return std::make_unique<LinearEncoder>(format);
    case kAudioFormatDVIIntelIMA:
      if (format.channels != 1 || d.mBytesPerPacket <= kDviHeader) break;
      return std::make_unique<DviEncoder>(format, d.mBytesPerPacket);
    default: break;
  }
  if (error) *error = Error("AudioFormat", 6, "audio format cannot be encoded");
  return nullptr;
}

}  // namespace samblor
