// G.711 A-law and mu-law, encode and decode, in millions of samples per second: ours beside
// spandsp's inline functions on the same input, in interleaved repetitions (which of the two runs
// first alternates), printed as median [min .. max] and the ratio ours / spandsp's.
// Usage: bench_g711 [repetitions] (default 31).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "BenchSupport.h"
#include "base/decoder/AudioDecEncLib.h"

namespace {

constexpr size_t kSamples = 8000;  // one second at 8 kHz
constexpr int kPasses = 200;       // passes over the second per timed repetition

template <typename T>
inline void keep(const T* p) {
  asm volatile("" : : "r"(p) : "memory");
}

// A speech-like mix of tones with a little noise, spanning most segments.
std::vector<int16_t> makeSignal() {
  std::vector<int16_t> v(kSamples);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-400, 400);
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(i);
    v[i] = static_cast<int16_t>(9000 * std::sin(t * 0.31) + 6000 * std::sin(t * 0.047) + 3000 * std::sin(t * 1.3) +
                                noise(rng));
  }
  return v;
}

template <typename Fn>
double msamplesPerSecond(Fn&& pass) {
  const auto t = std::chrono::steady_clock::now();
  for (int p = 0; p < kPasses; ++p) pass();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  return static_cast<double>(kSamples) * kPasses / s / 1e6;
}

template <typename Ours, typename Theirs>
void measure(const char* name, int repetitions, Ours&& ours, Theirs&& theirs) {
  benchsupport::Figure f{name, "MS/s", {}, {}};
  ours();  // warm the tables and the caches
  theirs();
  for (int r = 0; r < repetitions; ++r) {
    if (r % 2 == 0) {
      f.ours.push_back(msamplesPerSecond(ours));
      f.reference.push_back(msamplesPerSecond(theirs));
    } else {
      f.reference.push_back(msamplesPerSecond(theirs));
      f.ours.push_back(msamplesPerSecond(ours));
    }
  }
  benchsupport::printFigure(f);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  const std::vector<int16_t> pcm = makeSignal();
  std::vector<uint8_t> alaw(kSamples), ulaw(kSamples), codes(kSamples);
  std::vector<int16_t> linear(kSamples);
  for (size_t i = 0; i < kSamples; ++i) {
    alaw[i] = linear_to_alaw(pcm[i]);
    ulaw[i] = linear_to_ulaw(pcm[i]);
  }
  const int16_t* in = pcm.data();
  uint8_t* out = codes.data();
  int16_t* lin = linear.data();

  std::printf("G.711, %zu samples x %d passes per repetition, %d repetitions; reference: spandsp %s\n", kSamples,
              kPasses, repetitions, "0.0.6 (inline header functions)");
  measure(
      "A-law encode", repetitions,
      [&] {
        for (size_t i = 0; i < kSamples; ++i) out[i] = samblor::g711_linear_to_alaw(in[i]);
        keep(out);
      },
      [&] {
        for (size_t i = 0; i < kSamples; ++i) out[i] = linear_to_alaw(in[i]);
        keep(out);
      });
  measure(
      "A-law decode", repetitions,
      [&] {
        for (size_t i = 0; i < kSamples; ++i) lin[i] = samblor::g711_alaw_to_linear(alaw[i]);
        keep(lin);
      },
      [&] {
        for (size_t i = 0; i < kSamples; ++i) lin[i] = alaw_to_linear(alaw[i]);
        keep(lin);
      });
  measure(
      "mu-law encode", repetitions,
      [&] {
        for (size_t i = 0; i < kSamples; ++i) out[i] = samblor::g711_linear_to_ulaw(in[i]);
        keep(out);
      },
      [&] {
        for (size_t i = 0; i < kSamples; ++i) out[i] = linear_to_ulaw(in[i]);
        keep(out);
      });
  measure(
      "mu-law decode", repetitions,
      [&] {
        for (size_t i = 0; i < kSamples; ++i) lin[i] = samblor::g711_ulaw_to_linear(ulaw[i]);
        keep(lin);
      },
      [&] {
        for (size_t i = 0; i < kSamples; ++i) lin[i] = ulaw_to_linear(ulaw[i]);
        keep(lin);
      });
  std::printf("ratio: ours / spandsp's median throughput (goal: at least 1.0)\n");
  return 0;
}
