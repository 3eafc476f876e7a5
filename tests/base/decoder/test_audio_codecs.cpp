// G.711 against the ITU-T reference's decision and reconstruction levels and against spandsp;
// G.726 at every rate against spandsp on real speech and tone, cut into frames at random.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "base/decoder/AudioDecEnc.h"
#include "base/decoder/AudioDecEncLib.h"
#include "base/decoder/codec_g726.h"

namespace {

std::vector<int16_t> loadFixture(const char* name) {
  const char* dir = std::getenv("SAMBLOR_FIXTURES");
  std::vector<int16_t> samples;
  if (!dir) return samples;
  std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  samples.resize(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// ---- G.711 reference, built from the standard's segment end points rather than bit tricks.
// A-law works on the 12-bit magnitude of the top 13 bits, mu-law on the 13-bit magnitude of the
// top 14 bits; negative inputs are truncated as one's complement (ITU-T G.191's convention for
// 16-bit input).
struct Level {
  int lower;  // first magnitude of the interval
  int output;  // reconstruction value (in the same magnitude domain, doubled to stay integral)
};

// Magnitude m (0..4095) of A-law: segments 0 and 1 step 2 over [0,32) and [32,64); segment s>=2
// steps 2^(s) over [2^(s+4), 2^(s+5)). Works on the 16-bit value >> 3.
int referenceAlawIndex(int m) {
  static std::vector<int> lowers = [] {
    std::vector<int> v;
    for (int seg = 0; seg < 8; ++seg) {
      const int base = seg == 0 ? 0 : (16 << seg);
      const int step = seg <= 1 ? 2 : (1 << seg);
      for (int j = 0; j < 16; ++j) v.push_back(base + j * step);
    }
    return v;
  }();
  int index = 0;
  while (index + 1 < 128 && m >= lowers[index + 1]) ++index;
  return index;
}

uint8_t referenceAlaw(int16_t x) {
  const int m = (x >= 0 ? x : ~x) >> 3;  // 12-bit magnitude
  const int index = referenceAlawIndex(m);
  const int code = x >= 0 ? (0x80 | index) : index;
  return static_cast<uint8_t>(code ^ 0x55);
}

int16_t referenceAlawDecode(uint8_t a) {
  const int index = (a ^ 0x55) & 0x7F;
  const int seg = index >> 4, j = index & 15;
  const int base = seg == 0 ? 0 : (16 << seg);
  const int step = seg <= 1 ? 2 : (1 << seg);
  const int mid2 = 2 * (base + j * step) + step;  // twice the interval's midpoint
  const int value = mid2 * 4;                      // 12-bit magnitude -> 16 bits is * 8
  return static_cast<int16_t>((a & 0x80) ? value : -value);
}

// mu-law on the 13-bit magnitude m (0..8158): segment s spans [33*2^s - 33, 33*2^(s+1) - 33)
// with step 2^(s+1); the first interval of segment 0 is [0,1) and reconstructs to 0.
int referenceUlawIndex(int m) {
  for (int seg = 7; seg >= 0; --seg) {
    const int base = (32 << seg) - 33;
    if (m >= base || seg == 0) {
      const int step = 2 << seg;
      int j = (m - base) / step;
      if (m - base < 0) j = 0;
      if (j > 15) j = 15;
      return seg * 16 + j;
    }
  }
  return 0;
}

uint8_t referenceUlaw(int16_t x) {
  const int m = (x >= 0 ? x : ~x) >> 2;
  const int index = referenceUlawIndex(m);
  return static_cast<uint8_t>(x >= 0 ? (0xFF ^ index) : (0x7F ^ index));
}

int16_t referenceUlawDecode(uint8_t u) {
  const int index = (u & 0x80) ? (0xFF ^ u) : (0x7F ^ u);
  const int seg = index >> 4, j = index & 15;
  const int base = (32 << seg) - 33;
  const int step = 2 << seg;
  const int lower = base + j * step;
  const int value = (seg == 0 && j == 0) ? 0 : (lower + step / 2) * 4;
  return static_cast<int16_t>((u & 0x80) ? value : -value);
}

TEST(G711, EveryCodeDecodesAsTheReference) {
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<uint8_t>(code);
    EXPECT_EQ(samblor::g711_alaw_to_linear(c), referenceAlawDecode(c)) << "A-law " << code;
    EXPECT_EQ(samblor::g711_alaw_to_linear(c), alaw_to_linear(c)) << "A-law vs spandsp " << code;
    EXPECT_EQ(samblor::g711_ulaw_to_linear(c), referenceUlawDecode(c)) << "mu-law " << code;
    EXPECT_EQ(samblor::g711_ulaw_to_linear(c), ulaw_to_linear(c)) << "mu-law vs spandsp " << code;
  }
}

TEST(G711, EveryLinearInputEncodesAsTheReference) {
  int alawMismatch = 0, ulawMismatch = 0, alawSpandsp = 0;
  for (int v = -32768; v <= 32767; ++v) {
    const auto x = static_cast<int16_t>(v);
    alawMismatch += samblor::g711_linear_to_alaw(x) != referenceAlaw(x);
    ulawMismatch += samblor::g711_linear_to_ulaw(x) != referenceUlaw(x);
    alawSpandsp += samblor::g711_linear_to_alaw(x) != linear_to_alaw(x);
  }
  EXPECT_EQ(alawMismatch, 0);
  EXPECT_EQ(ulawMismatch, 0);
  EXPECT_EQ(alawSpandsp, 0);
}

// spandsp 0.0.6 takes the magnitude of a negative input as two's complement (-x) where the
// reference takes one's complement (~x = -x - 1), so the two part exactly at negative inputs
// whose magnitude + 132 lands on a quantizer boundary; everywhere else they agree.
TEST(G711, MuLawDiffersFromSpandspOnlyAtItsKnownNegativeBoundaries) {
  int differences = 0;
  for (int v = -32768; v <= 32767; ++v) {
    const auto x = static_cast<int16_t>(v);
    const uint8_t ours = samblor::g711_linear_to_ulaw(x);
    const uint8_t theirs = linear_to_ulaw(x);
    if (ours == theirs) continue;
    ++differences;
    ASSERT_LT(v, 0) << v;
    // spandsp's value is the reference's for the input one lower.
    ASSERT_EQ(theirs, samblor::g711_linear_to_ulaw(static_cast<int16_t>(v - 1))) << v;
  }
  EXPECT_GT(differences, 0);
}

// ---- G.726

struct RateCase {
  uint8_t bitrule;
  int bitRate;
  int bits;
  int group;
};
const RateCase kRates[] = {{samblor::G726_16, 16000, 2, 16},
                           {samblor::G726_24, 24000, 3, 10},
                           {samblor::G726_32, 32000, 4, 8},
                           {samblor::G726_40, 40000, 5, 6}};

struct CodingCase {
  uint8_t ours;
  int spandsp;
  const char* name;
};
const CodingCase kCodings[] = {{samblor::AUDIO_ENCODING_ALAW, G726_ENCODING_ALAW, "alaw"},
                               {samblor::AUDIO_ENCODING_ULAW, G726_ENCODING_ULAW, "ulaw"},
                               {samblor::AUDIO_ENCODING_LINEAR, G726_ENCODING_LINEAR, "linear"}};

// Independent packer of the library's layout: MSB first, the first codeword highest, 24 and
// 40 kbit/s right-aligned in 30 bits.
std::vector<uint8_t> packGroups(const std::vector<uint8_t>& codes, int bits, int group) {
  std::vector<uint8_t> out;
  for (size_t g = 0; g * group < codes.size(); ++g) {
    uint64_t word = 0;
    for (int k = 0; k < group; ++k) {
      const size_t i = g * group + k;
      word = (word << bits) | (i < codes.size() ? codes[i] : 0);
    }
    for (int b = 3; b >= 0; --b) out.push_back(static_cast<uint8_t>(word >> (8 * b)));
  }
  return out;
}

// The input samples in the coding's byte form.
std::vector<uint8_t> inCoding(const std::vector<int16_t>& pcm, uint8_t coding) {
  std::vector<uint8_t> out;
  if (coding == samblor::AUDIO_ENCODING_LINEAR) {
    out.resize(pcm.size() * 2);
    std::memcpy(out.data(), pcm.data(), out.size());
  } else {
    for (int16_t s : pcm)
      out.push_back(coding == samblor::AUDIO_ENCODING_ALAW ? linear_to_alaw(s) : linear_to_ulaw(s));
  }
  return out;
}

std::vector<uint8_t> spandspEncode(int bitRate, int coding, const std::vector<uint8_t>& input, size_t samples) {
  g726_state_t* s = g726_init(nullptr, bitRate, coding, G726_PACKING_NONE);
  std::vector<uint8_t> codes(samples);
  const int n = g726_encode(s, codes.data(), reinterpret_cast<const int16_t*>(input.data()), static_cast<int>(samples));
  g726_free(s);
  codes.resize(n);
  return codes;
}

std::vector<uint8_t> spandspDecode(int bitRate, int coding, const std::vector<uint8_t>& codes) {
  g726_state_t* s = g726_init(nullptr, bitRate, coding, G726_PACKING_NONE);
  std::vector<int16_t> out(codes.size());
  const int n = g726_decode(s, out.data(), codes.data(), static_cast<int>(codes.size()));
  g726_free(s);
  std::vector<uint8_t> bytes;
  if (coding == G726_ENCODING_LINEAR) {
    bytes.resize(n * 2);
    std::memcpy(bytes.data(), out.data(), bytes.size());
  } else {
    const auto* p = reinterpret_cast<const uint8_t*>(out.data());
    bytes.assign(p, p + n);
  }
  return bytes;
}

// Codewords back out of the packed layout (for the decoder's reference input).
std::vector<uint8_t> unpack(const std::vector<uint8_t>& packed, int bits, int group) {
  std::vector<uint8_t> codes;
  for (size_t g = 0; g + 4 <= packed.size(); g += 4) {
    uint32_t word = (uint32_t{packed[g]} << 24) | (uint32_t{packed[g + 1]} << 16) | (uint32_t{packed[g + 2]} << 8) | packed[g + 3];
    const int top = group * bits;
    for (int k = 0; k < group; ++k) codes.push_back((word >> (top - bits * (k + 1))) & ((1u << bits) - 1));
  }
  return codes;
}

class G726Exact : public ::testing::TestWithParam<const char*> {};

TEST_P(G726Exact, EncoderAndDecoderMatchSpandspOnRandomFrames) {
  std::vector<int16_t> pcm = loadFixture(GetParam());
  if (pcm.empty()) GTEST_SKIP() << "fixture " << GetParam() << " missing (scripts/fixtures.sh)";
  std::mt19937 rng(1234);
  for (const RateCase& rate : kRates) {
    for (const CodingCase& coding : kCodings) {
      SCOPED_TRACE(std::string(coding.name) + " @" + std::to_string(rate.bitRate));
      // Whole groups only, so that no padding enters the stream.
      const size_t samples = pcm.size() / rate.group * rate.group;
      const int bps = coding.ours == samblor::AUDIO_ENCODING_LINEAR ? 2 : 1;
      const std::vector<uint8_t> input = inCoding(pcm, coding.ours);
      const std::vector<uint8_t> expectedCodes = spandspEncode(rate.bitRate, coding.spandsp, input, samples);
      ASSERT_EQ(expectedCodes.size(), samples);
      const std::vector<uint8_t> expected = packGroups(expectedCodes, rate.bits, rate.group);

      samblor::g726_handle_t* enc = nullptr;
      ASSERT_EQ(samblor::g726_state_create(rate.bitrule, coding.ours, &enc), 1);
      std::vector<uint8_t> encoded;
      size_t pos = 0;
      while (pos < samples) {
        const size_t groups = std::uniform_int_distribution<size_t>(1, 60)(rng);
        const size_t n = std::min(groups * rate.group, samples - pos);
        std::vector<uint8_t> out(n / rate.group * 4 + 4);
        int outLen = -1;
        const int used = samblor::g726_encode(enc, input.data() + pos * bps, static_cast<int>(n * bps), out.data(), &outLen);
        ASSERT_EQ(used, static_cast<int>(n * bps));
        ASSERT_EQ(outLen, static_cast<int>(n / rate.group * 4));
        encoded.insert(encoded.end(), out.begin(), out.begin() + outLen);
        pos += n;
      }
      samblor::g726_state_destroy(&enc);
      EXPECT_EQ(enc, nullptr);
      ASSERT_EQ(encoded.size(), expected.size());
      EXPECT_TRUE(encoded == expected) << "encoder output differs";

      // Decoder: the packed stream in random pieces; bytes not decoded carry over.
      const std::vector<uint8_t> want = spandspDecode(rate.bitRate, coding.spandsp, unpack(expected, rate.bits, rate.group));
      samblor::g726_handle_t* dec = nullptr;
      ASSERT_EQ(samblor::g726_state_create(rate.bitrule, coding.ours, &dec), 1);
      std::vector<uint8_t> decoded, pending;
      pos = 0;
      while (pos < expected.size()) {
        const size_t n = std::min(std::uniform_int_distribution<size_t>(1, 200)(rng), expected.size() - pos);
        pending.insert(pending.end(), expected.begin() + pos, expected.begin() + pos + n);
        pos += n;
        std::vector<uint8_t> out(pending.size() * 16 + 16);
        int outLen = -1;
        const int used = samblor::g726_decode(dec, pending.data(), static_cast<int>(pending.size()), out.data(), &outLen);
        ASSERT_GE(used, 0);
        decoded.insert(decoded.end(), out.begin(), out.begin() + outLen);
        pending.erase(pending.begin(), pending.begin() + used);
      }
      samblor::g726_state_destroy(&dec);
      EXPECT_TRUE(pending.empty());
      ASSERT_EQ(decoded.size(), want.size());
      EXPECT_TRUE(decoded == want) << "decoder output differs";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, G726Exact, ::testing::Values("speech_8k.s16", "tone_8k.s16"));

// The sizes and orders of the handle API.
TEST(G726Api, LengthsAndResults) {
  struct Case {
    uint8_t bitrule;
    int encodeIn;
    int encodeOut;
    int encodeUsed;
  } cases[] = {
      {samblor::G726_16, 320, 80, 320},  // what talk-back encodes
      {samblor::G726_16, 17, 8, 17},     // a short last group is padded, and only 17 were read
      {samblor::G726_24, 20, 8, 20},
      {samblor::G726_32, 9, 8, 9},
      {samblor::G726_40, 6, 4, 6},
  };
  for (const Case& c : cases) {
    samblor::g726_handle_t* h = nullptr;
    ASSERT_EQ(samblor::g726_state_create(c.bitrule, samblor::AUDIO_ENCODING_ALAW, &h), 1);
    std::vector<uint8_t> in(c.encodeIn, 0xD5), out(c.encodeIn + 8);
    int outLen = 0;
    EXPECT_EQ(samblor::g726_encode(h, in.data(), c.encodeIn, out.data(), &outLen), c.encodeUsed) << int(c.bitrule);
    EXPECT_EQ(outLen, c.encodeOut) << int(c.bitrule);
    samblor::g726_state_destroy(&h);
  }

  struct DecodeCase {
    uint8_t bitrule;
    uint8_t coding;
    int in;
    int used;
    int outLen;
  } decodes[] = {
      {samblor::G726_16, samblor::AUDIO_ENCODING_ALAW, 1, 1, 4},
      {samblor::G726_16, samblor::AUDIO_ENCODING_LINEAR, 40, 40, 320},
      {samblor::G726_32, samblor::AUDIO_ENCODING_ALAW, 3, 3, 6},
      {samblor::G726_24, samblor::AUDIO_ENCODING_ALAW, 8, 8, 20},  // every whole group
      {samblor::G726_24, samblor::AUDIO_ENCODING_ALAW, 7, 4, 10},
      {samblor::G726_40, samblor::AUDIO_ENCODING_ULAW, 3, 0, 0},
      {samblor::G726_40, samblor::AUDIO_ENCODING_LINEAR, 4, 4, 12},
      {samblor::G726_16, samblor::AUDIO_ENCODING_ALAW, 0, 0, 0},
  };
  for (const DecodeCase& c : decodes) {
    samblor::g726_handle_t* h = nullptr;
    ASSERT_EQ(samblor::g726_state_create(c.bitrule, c.coding, &h), 1);
    std::vector<uint8_t> in(c.in + 1, 0x5A), out(1024);
    int outLen = -1;
    EXPECT_EQ(samblor::g726_decode(h, in.data(), c.in, out.data(), &outLen), c.used) << int(c.bitrule) << "/" << c.in;
    EXPECT_EQ(outLen, c.outLen) << int(c.bitrule) << "/" << c.in;
    samblor::g726_state_destroy(&h);
  }
}

TEST(G726Api, PackingOrder) {
  uint8_t out[4];
  const uint8_t two[16] = {3, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  samblor::g726_pack(out, two, 16, 2);
  EXPECT_EQ(out[0], 0xC6);  // 11 00 01 10: the first codeword in bits 7-6
  EXPECT_EQ(out[3], 0x01);
  const uint8_t three[10] = {7, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  samblor::g726_pack(out, three, 10, 3);
  EXPECT_EQ(out[0], 0x38);  // bits 31-30 zero, the first codeword in 29-27
  EXPECT_EQ(out[3], 0x05);
  const uint8_t four[8] = {0xA, 0x5, 0, 0, 0, 0, 0, 0xF};
  samblor::g726_pack(out, four, 8, 4);
  EXPECT_EQ(out[0], 0xA5);
  EXPECT_EQ(out[3], 0x0F);
  const uint8_t five[6] = {0x1F, 0, 0, 0, 0, 0x11};
  samblor::g726_pack(out, five, 6, 5);
  EXPECT_EQ(out[0], 0x3E);
  EXPECT_EQ(out[3], 0x11);
}

// One byte at 16 kbit/s is four codewords, bits 7-6 first: decoding it must equal decoding the
// four codewords one by one through the per-sample step.
TEST(G726Api, SixteenKbitDecodeOrderAndFreshState) {
  samblor::g726_handle_t* h = nullptr;
  ASSERT_EQ(samblor::g726_state_create(samblor::G726_16, samblor::AUDIO_ENCODING_ALAW, &h), 1);
  const uint8_t byte = 0x1B;  // 00 01 10 11
  uint8_t out[4];
  int outLen = 0;
  ASSERT_EQ(samblor::g726_decode(h, &byte, 1, out, &outLen), 1);
  ASSERT_EQ(outLen, 4);
  samblor::g726_adpcm_state s;
  samblor::g726_adpcm_reset(&s);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], samblor::g726_decode_16k(k, samblor::AUDIO_ENCODING_ALAW, &s)) << k;

  // A fresh handle repeats itself; a used one does not.
  samblor::AudioDecEnc fresh1, fresh2;
  ASSERT_TRUE(fresh1.initDecoder());
  ASSERT_TRUE(fresh2.initDecoder());
  std::vector<uint8_t> frame(40);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<uint8_t> a(160), b(160), c(160);
  EXPECT_EQ(fresh1.G726Dec(frame.data(), a.data(), 40), 160);
  EXPECT_EQ(fresh2.G726Dec(frame.data(), b.data(), 40), 160);
  EXPECT_EQ(fresh1.G726Dec(frame.data(), c.data(), 40), 160);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  fresh1.freeDecoder();
  EXPECT_EQ(fresh1.handle, nullptr);
  EXPECT_EQ(fresh1.G726Dec(frame.data(), c.data(), 40), 0);
  samblor::g726_state_destroy(&h);
  samblor::g726_state_destroy(&h);  // a cleared pointer is left alone
}

}  // namespace
