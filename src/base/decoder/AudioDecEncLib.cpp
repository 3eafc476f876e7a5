/*
 * Converts audio samples to G.726 codewords of 2 to 5 bits and back, one sample per call. Both
 * directions predict the signal from the state, then rebuild it from the codeword and adapt the
 * state; the encoder first quantizes the prediction error to get that codeword, and the decoder
 * finally converts the rebuilt signal to the output coding. As adaptation depends on codewords
 * alone, two ends that start from g726_adpcm_reset and see the same codewords in order stay in
 * step.
 */
#include "base/decoder/AudioDecEncLib.h"

#include <cstdlib>

namespace samblor {
namespace {

// ---- G.726 tables, indexed by the codeword (sign included). Log-domain values are scaled by
// 128, the scale-factor multipliers W by 512 and the rate-of-change values F by 512.

// 16 kbit/s (2-bit codewords).
const int16_t kQtab16[1] = {261};
// The level tables are mirrored: a codeword and its bitwise complement share a magnitude, and the
// top bit gives the sign.
const int16_t kDqln16[4] = {116, 365, 365, 116};
const int16_t kFi16[4] = {0x000, 0xE00, 0xE00, 0x000};

// 24 kbit/s (3-bit codewords).
const int16_t kQtab24[3] = {8, 218, 331};
// -2048 marks the zero level: y >> 2 is at most 1280, so the sum in reconstruct stays negative and
// gives magnitude 0.
const int16_t kDqln24[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
const int16_t kFi24[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

// 32 kbit/s (4-bit codewords).
const int16_t kQtab32[7] = {-124, 80, 178, 246, 300, 349, 400};
const int16_t kDqln32[16] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
const int16_t kFi32[16] = {0, 0, 0, 0x200, 0x200, 0x200, 0x600, 0xE00,
                           0xE00, 0x600, 0x200, 0x200, 0x200, 0, 0, 0};

// 40 kbit/s (5-bit codewords).
const int16_t kQtab40[15] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
const int16_t kDqln40[32] = {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
                             566, 539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28, -66, -2048};
const int16_t kFi40[32] = {0, 0, 0, 0, 0, 0x200, 0x200, 0x200, 0x200, 0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xC00,
                           0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400, 0x200, 0x200, 0x200, 0x200, 0x200, 0, 0, 0, 0, 0};

// qtab holds ascending magnitude thresholds for quantize; dqln, wi and fi are indexed by the whole
// codeword and need 1 << bits entries each.
struct RateTables {
  int bits;
  const int16_t* qtab;
  int qsize;  // entries of qtab
  const int16_t* dqln;
  const int* wi;  // scaled multipliers, as ints (32 kbit/s values exceed 16 bits)
  const int16_t* fi;
};

const int kWi16i[4] = {-704, 14048, 14048, -704};
const int kWi24i[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
const int kWi32i[16] = {-384, 576, 1312, 2048, 3584, 6336, 11360, 35904,
                        35904, 11360, 6336, 3584, 2048, 1312, 576, -384};
const int kWi40i[32] = {448, 448, 768, 1248, 1280, 1312, 1856, 3200, 4512, 5728, 7008, 8960, 11456, 14080, 16928, 22272,
                        22272, 16928, 14080, 11456, 8960, 7008, 5728, 4512, 3200, 1856, 1312, 1280, 1248, 768, 448, 448};

const RateTables kRate16{2, kQtab16, 1, kDqln16, kWi16i, kFi16};
const RateTables kRate24{3, kQtab24, 3, kDqln24, kWi24i, kFi24};
const RateTables kRate32{4, kQtab32, 7, kDqln32, kWi32i, kFi32};
const RateTables kRate40{5, kQtab40, 15, kDqln40, kWi40i, kFi40};

// Index of the first entry above val, or size.
int quan(int val, const int16_t* table, int size) {
  // A value equal to a threshold counts as past it: in {8, 218, 331}, 218 gives 2.
  int i = 0;
  while (i < size && val >= table[i]) ++i;
  return i;
}

// Number of significant bits of a non-negative value, at most 15.
int bitLength(int val) {
  // __builtin_clz is undefined for 0, so 0 is handled first.
  if (val <= 0) return 0;
  const int bits = 32 - __builtin_clz(static_cast<unsigned>(val));
  return bits < 15 ? bits : 15;
}

// Multiplies a predictor coefficient by a floating-point signal value (FMULT).
int fmult(int an, int srn) {
  // srn is in toFloat's form, with the exponent in bits 6 to 9 and the mantissa below. For an =
  // 1024 and srn = 498 (the value 100), the mantissas 32 and 50 give 103 and the exponent is 5 + 7
  // - 13 = -1, so the result is 51.
  const int anmag = (an > 0) ? an : ((-an) & 0x1FFF);
  const int anexp = bitLength(anmag) - 6;
  const int anmant = (anmag == 0) ? 32 : (anexp >= 0) ? (anmag >> anexp) : (anmag << -anexp);
  const int wanexp = anexp + ((srn >> 6) & 0xF) - 13;
  const int wanmant = (anmant * (srn & 0x3F) + 0x30) >> 4;
  const int retval = (wanexp >= 0) ? ((wanmant << wanexp) & 0x7FFF) : (wanmant >> -wanexp);
  return ((an ^ srn) < 0) ? -retval : retval;
}

// Sums six terms over the latest quantized differences. The result is in half units, which
// estimate halves at the end.
int predictorZero(const g726_adpcm_state* s) {
  int sezi = 0;
  for (int i = 0; i < 6; ++i) sezi += fmult(s->b[i] >> 2, s->dq[i]);
  return sezi;
}

int predictorPole(const g726_adpcm_state* s) { return fmult(s->a[1] >> 2, s->sr[1]) + fmult(s->a[0] >> 2, s->sr[0]); }

// Quantizer scale factor, mixing the fast and slow factors by the speed control AP.
int stepSize(const g726_adpcm_state* s) {
  // From 256 up the fast factor is used alone. Below that the two are blended: with ap = 128, a
  // slow factor of 1000 and a fast one of 1200 give 1100. The 0x3F added for negative differences
  // rounds them towards zero.
  if (s->ap >= 256) return s->yu;
  int y = s->yl >> 6;
  const int dif = s->yu - y;
  const int al = s->ap >> 2;
  if (dif > 0)
    y += (dif * al) >> 6;
  else if (dif < 0)
    y += (dif * al + 0x3F) >> 6;
  return y;
}

// Codeword of the difference d (QUAN with the sign, in the codeword's own order).
int quantize(int d, int y, const RateTables& rate) {
  // Takes an approximate base-2 logarithm of |d| and subtracts the scale. At 32 kbit/s with y =
  // 544, d = 10 gives exponent 3 and mantissa 32, so 416 - 136 = 280, which passes four
  // thresholds: codeword 4, or 11 for d = -10.
  const int dqm = std::abs(d);
  const int exp = bitLength(dqm >> 1);
  const int mant = ((dqm << 7) >> exp) & 0x7F;
  const int dl = (exp << 7) + mant;
  const int dln = dl - (y >> 2);
  const int size = rate.qsize;
  const int i = quan(dln, rate.qtab, size);
  int code;
  if (d < 0)
    code = (size << 1) + 1 - i;
  else if (i == 0)
    code = (size << 1) + 1;
  else
    code = i;
  // 16 kbit/s has no zero level: the smallest positive level is codeword 0.
  if (rate.bits == 2 && d >= 0 && code == 3) code = 0;
  return code;
}

// Quantized difference DQ in sign-magnitude form (sign in bit 15) from its log value.
int reconstruct(bool sign, int dqln, int y) {
  // Undoes the logarithm: level 273 with y = 544 gives 409, exponent 3 and fraction 25, hence
  // magnitude 9 for the difference of 10 traced in quantize.
  const int dql = dqln + (y >> 2);
  // A negative zero keeps its sign bit, while masking with 0x7FFF still yields magnitude 0.
  if (dql < 0) return sign ? -0x8000 : 0;
  const int dex = (dql >> 7) & 15;
  const int dqt = 128 + (dql & 127);
  const int dq = (dqt << 7) >> (14 - dex);
  return sign ? (dq - 0x8000) : dq;
}

// To the standard's floating-point form: exponent << 6 | mantissa, minus 0x400 when negative.
int16_t toFloat(int mag, bool negative) {
  // Zero is stored as mantissa 32 with exponent 0. Other values are normalised: 100 has 7 bits, so
  // it becomes 7 * 64 + 50 = 498, and -100 becomes -526.
  if (mag == 0) return negative ? static_cast<int16_t>(0xFC20 - 0x10000) : 0x20;
  const int exp = bitLength(mag);
  int v = (exp << 6) + ((mag << 6) >> exp);
  if (negative) v -= 0x400;
  return static_cast<int16_t>(v);
}

// Adapts the state after one codeword. The coefficients are adjusted against the old signs and
// history, so those are shifted only afterwards.
void update(int codeBits, int y, int wi, int fi, int dq, int sr, int dqsez, g726_adpcm_state* s) {
  const int pk0 = (dqsez < 0) ? 1 : 0;
  const int mag = dq & 0x7FFF;

  // Transition detector (TRANS).
  const int ylint = s->yl >> 15;
  const int ylfrac = (s->yl >> 10) & 0x1F;
  // The threshold follows the slow scale factor. Just after a reset yl = 34816 gives 34 << 1 = 68,
  // and three quarters of that is 51: a larger difference counts as a transition if the tone flag
  // was set.
  const int thr1 = (32 + ylfrac) << ylint;
  const int thr2 = (ylint > 9) ? (31 << 10) : thr1;
  const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
  const bool tr = s->td != 0 && mag > dqthr;

  // Scale factor adaptation.
  int yu = y + ((wi - y) >> 5);
  // The limits keep the step from collapsing to nothing or growing without bound.
  if (yu < 544) yu = 544;
  if (yu > 5120) yu = 5120;
  s->yu = static_cast<int16_t>(yu);
  // Moves the slow factor by 1/64 of the gap. It settles at 64 times yu, which is why stepSize
  // shifts it right by 6.
  s->yl += s->yu + ((-s->yl) >> 6);

  // Predictor coefficients.
  int a2p = 0;
  // The old predictor no longer fits after a transition, so its coefficients are dropped. a2p
  // stays 0, which also clears the tone flag below.
  if (tr) {
    s->a[0] = s->a[1] = 0;
    for (auto& b : s->b) b = 0;
  } else {
    const int pks1 = pk0 ^ s->pk[0];
    // The second coefficient leaks by 1/128, then moves according to the first coefficient and to
    // whether the sign matches those of the last two samples.
    a2p = s->a[1] - (s->a[1] >> 7);
    if (dqsez != 0) {
      const int fa1 = pks1 ? s->a[0] : -s->a[0];
      if (fa1 < -8191)
        a2p -= 0x100;
      else if (fa1 > 8191)
        a2p += 0xFF;
      else
        a2p += fa1 >> 5;
      // The bounds are tested before the step of 128, so the result stays within -12288 and 12288:
      // -12160 - 128 lands exactly on the limit.
      if (pk0 ^ s->pk[1]) {
        if (a2p <= -12160)
          a2p = -12288;
        else if (a2p >= 12416)
          a2p = 12288;
        else
          a2p -= 0x80;
      } else if (a2p <= -12416) {
        a2p = -12288;
      } else if (a2p >= 12160) {
        a2p = 12288;
      } else {
        a2p += 0x80;
      }
    }
    s->a[1] = static_cast<int16_t>(a2p);

    int a1 = s->a[0] - (s->a[0] >> 8);
    if (dqsez != 0) a1 += pks1 ? -192 : 192;
    // The limit for the first coefficient depends on the new second one, so that one must be
    // computed first. With a2p = 12288 the first may reach 3072 either way, which keeps the
    // two-pole predictor stable.
    const int a1ul = 15360 - a2p;
    if (a1 < -a1ul) a1 = -a1ul;
    if (a1 > a1ul) a1 = a1ul;
    s->a[0] = static_cast<int16_t>(a1);

    for (int i = 0; i < 6; ++i) {
      int b = s->b[i];
      // The leak is 1/512 at 40 kbit/s and 1/256 at the other rates. The step of 128 goes up when
      // the current and the older difference agree in sign; a zero difference leaves only the
      // leak.
      b -= (codeBits == 5) ? (b >> 9) : (b >> 8);
      if (mag) b += ((dq ^ s->dq[i]) >= 0) ? 128 : -128;
      s->b[i] = static_cast<int16_t>(b);
    }
  }

  // Runs from the oldest entry down, so no value is overwritten before it is copied.
  for (int i = 5; i > 0; --i) s->dq[i] = s->dq[i - 1];
  s->dq[0] = toFloat(mag, dq < 0);

  s->sr[1] = s->sr[0];
  if (sr == 0)
    s->sr[0] = 0x20;
  else if (sr > 0)
    s->sr[0] = toFloat(sr, false);
  else if (sr > -32768)
    s->sr[0] = toFloat(-sr, true);
  else
    s->sr[0] = static_cast<int16_t>(0xFC20 - 0x10000);

  s->pk[1] = s->pk[0];
  s->pk[0] = static_cast<int16_t>(pk0);

  // Tone detector.
  s->td = (!tr && a2p < -11776) ? 1 : 0;

  // Adaptation speed control.
  s->dms = static_cast<int16_t>(s->dms + ((fi - s->dms) >> 5));
  // The slow average is kept at four times the scale of dms, hence the shift by 2 where the two
  // are compared.
  s->dml = static_cast<int16_t>(s->dml + (((fi << 2) - s->dml) >> 7));
  // ap moves a sixteenth of the way towards 512 while the signal is changing, idle or tonal, and
  // towards 0 while it is steady. A transition jumps to 256, where stepSize uses the fast factor
  // alone.
  int ap = s->ap;
  if (tr)
    ap = 256;
  else if (y < 1536)
    ap += (0x200 - ap) >> 4;
  else if (s->td == 1)
    ap += (0x200 - ap) >> 4;
  else if (std::abs((s->dms << 2) - s->dml) >= (s->dml >> 3))
    ap += (0x200 - ap) >> 4;
  else
    ap += (-ap) >> 4;
  s->ap = static_cast<int16_t>(ap);
}

// Input sample of the coding -> 14-bit linear.
int toLinear14(int sample, int coding) {
  switch (coding) {
    case AUDIO_ENCODING_ALAW: return g711_alaw_to_linear(static_cast<uint8_t>(sample)) >> 2;
    case AUDIO_ENCODING_ULAW: return g711_ulaw_to_linear(static_cast<uint8_t>(sample)) >> 2;
    default: return static_cast<int16_t>(sample) >> 2;
  }
}

// Synchronous coding adjustment (SYNC) for A-law output.
int tandemAlaw(int sr, int se, int y, int code, const RateTables& rate) {
  // Re-encodes the A-law result and, if the codeword differs from the received one, moves one
  // A-law step towards it. This keeps repeated conversions between A-law and G.726 from adding up
  // distortion.
  if (sr <= -32768) sr = -1;
  const uint8_t sp = g711_linear_to_alaw(static_cast<int16_t>((sr >> 1) << 3));
  const int dx = (g711_alaw_to_linear(sp) >> 2) - se;
  const int id = quantize(dx, y, rate);
  if (id == code) return sp;
  const int sign = 1 << (rate.bits - 1);
  const int im = code ^ sign;  // codewords in increasing order of the level
  const int imx = id ^ sign;
  if (imx > im) {  // next lower value
    // A-law bytes are stored XORed with 0x55, so stepping is done on the plain value. Bit 7 marks
    // positive values: going down from the smallest, 0xD5, crosses to 0x55, and the outermost
    // values stay put.
    if (sp & 0x80) return (sp == 0xD5) ? 0x55 : (((sp ^ 0x55) - 1) ^ 0x55);
    return (sp == 0x2A) ? 0x2A : (((sp ^ 0x55) + 1) ^ 0x55);
  }
  // next higher value
  if (sp & 0x80) return (sp == 0xAA) ? 0xAA : (((sp ^ 0x55) + 1) ^ 0x55);
  return (sp == 0x55) ? 0xD5 : (((sp ^ 0x55) - 1) ^ 0x55);
}

// COMPRESS of G.726 for mu-law: the 14-bit signal with its two's complement magnitude (unlike
// G.711's 16-bit input, where a negative sample is truncated as one's complement).
uint8_t compressUlaw14(int sr) {
  const bool negative = sr < 0;
  int absno = (negative ? -sr : sr) + 33;
  // The cap keeps the segment at 8 or less, so 8 - segment cannot go negative. As an example, 100
  // becomes 133 with the bias, falls in segment 3 and gives 0xDF.
  if (absno > 0x1FFF) absno = 0x1FFF;
  int segment = 1;
  for (int i = absno >> 6; i != 0; i >>= 1) ++segment;
  int out = ((8 - segment) << 4) | (0x0F - ((absno >> segment) & 0x0F));
  if (!negative) out |= 0x80;
  return static_cast<uint8_t>(out);
}

// Synchronous coding adjustment for mu-law output.
int tandemUlaw(int sr, int se, int y, int code, const RateTables& rate) {
  if (sr <= -32768) sr = 0;
  const uint8_t sp = compressUlaw14(sr);
  const int dx = (g711_ulaw_to_linear(sp) >> 2) - se;
  const int id = quantize(dx, y, rate);
  if (id == code) return sp;
  const int sign = 1 << (rate.bits - 1);
  const int im = code ^ sign;
  const int imx = id ^ sign;
  if (imx > im) {
    // Mu-law bytes fall as the magnitude grows, so the next lower positive value is sp + 1. From
    // zero, 0xFF, the step goes to 0x7E and passes over 0x7F, the negative zero.
    if (sp & 0x80) return (sp == 0xFF) ? 0x7E : sp + 1;
    return (sp == 0) ? 0 : sp - 1;
  }
  if (sp & 0x80) return (sp == 0x80) ? 0x80 : sp - 1;
  return (sp == 0x7F) ? 0xFE : sp + 1;
}

// The prediction for one sample: sez comes from the six-term part alone, se from both parts, and y
// is the scale. It must be taken before update changes the state.
struct Estimate {
  int sez;
  int se;
  int y;
};

Estimate estimate(const g726_adpcm_state* s) {
  const int sezi = predictorZero(s);
  // The parts are added in half units and halved once, so no rounding error arises from halving
  // each separately.
  const int sei = sezi + predictorPole(s);
  return {sezi >> 1, sei >> 1, stepSize(s)};
}

// Reconstructs the signal for a codeword and adapts the state; returns SR (14-bit).
int reconstructAndUpdate(int code, const Estimate& e, const RateTables& rate, g726_adpcm_state* s) {
  const int signBit = 1 << (rate.bits - 1);
  const int dq = reconstruct((code & signBit) != 0, rate.dqln[code], e.y);
  // dq is in sign-magnitude form, so a negative one is masked and subtracted instead of added.
  const int sr = (dq < 0) ? (e.se - (dq & 0x3FFF)) : (e.se + dq);
  // Equals the quantized difference plus sez; its sign steers the predictor coefficients.
  const int dqsez = sr + e.sez - e.se;
  update(rate.bits, e.y, rate.wi[code], rate.fi[code], dq, sr, dqsez, s);
  return sr;
}

int encodeSample(int sample, int coding, g726_adpcm_state* s, const RateTables& rate) {
  const int sl = toLinear14(sample, coding);
  const Estimate e = estimate(s);
  const int d = sl - e.se;
  const int code = quantize(d, e.y, rate);
  // The encoder adapts from the quantized signal, not the true sample, because the decoder knows
  // nothing else.
  reconstructAndUpdate(code, e, rate, s);
  return code;
}

int decodeSample(int code, int coding, g726_adpcm_state* s, const RateTables& rate) {
  // Extra high bits would index past the tables.
  code &= (1 << rate.bits) - 1;
  const Estimate e = estimate(s);
  const int sr = reconstructAndUpdate(code, e, rate, s);
  switch (coding) {
    // The check needs the se and y this codeword was decoded with, which e still holds after the
    // state has moved on.
    case AUDIO_ENCODING_ALAW: return tandemAlaw(sr, e.se, e.y, code, rate);
    case AUDIO_ENCODING_ULAW: return tandemUlaw(sr, e.se, e.y, code, rate);
    default: return static_cast<int16_t>(sr << 2);
  }
}

}  // namespace

void g726_adpcm_reset(g726_adpcm_state* s) {
  *s = g726_adpcm_state{};
  // 34816 is 64 * 544, so the slow and fast factors start level at the lower limit.
  s->yl = 34816;
  s->yu = 544;
  // 32 is zero in the form toFloat produces; a plain 0 would have no mantissa bit.
  for (auto& v : s->dq) v = 32;
  for (auto& v : s->sr) v = 32;
}

// ---- per-sample G.726

int g726_encode_16k(int sample, int coding, g726_adpcm_state* state) { return encodeSample(sample, coding, state, kRate16); }
// Nothing here checks a state against a rate, so a stream has to keep to one rate between resets.
int g726_encode_24k(int sample, int coding, g726_adpcm_state* state) { return encodeSample(sample, coding, state, kRate24); }
int g726_encode_32k(int sample, int coding, g726_adpcm_state* state) { return encodeSample(sample, coding, state, kRate32); }
int g726_encode_40k(int sample, int coding, g726_adpcm_state* state) { return encodeSample(sample, coding, state, kRate40); }

int g726_decode_16k(int code, int coding, g726_adpcm_state* state) { return decodeSample(code, coding, state, kRate16); }
int g726_decode_24k(int code, int coding, g726_adpcm_state* state) { return decodeSample(code, coding, state, kRate24); }
int g726_decode_32k(int code, int coding, g726_adpcm_state* state) { return decodeSample(code, coding, state, kRate32); }
int g726_decode_40k(int code, int coding, g726_adpcm_state* state) { return decodeSample(code, coding, state, kRate40); }

}  // namespace samblor
