// G.711 and G.726 throughput in samples per second, ours beside spandsp's on the same speech-like
// signal (the "items_per_second" counter is samples per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "base/decoder/AudioDecEncLib.h"
#include "base/decoder/codec_g726.h"

namespace {

// The length of each buffer and the factor in each SetItemsProcessed call, so a change here keeps
// the samples-per-second counters right.
constexpr size_t kSamples = 8000;  // one second at 8 kHz

// Built once, on the first call, and then shared by reference. The three amplitudes add up to at
// most 10500, so the cast to int16_t cannot overflow.
const std::vector<int16_t>& signal() {
  static const std::vector<int16_t> s = [] {
    std::vector<int16_t> v(kSamples);
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<int16_t>(6000 * std::sin(i * 0.31) + 3000 * std::sin(i * 0.047) + 1500 * std::sin(i * 1.3));
    return v;
  }();
  return s;
}

// The same signal coded by the project's A-law encoder, one byte per sample. Both sides of a
// comparison read these bytes, so neither gets easier input.
const std::vector<uint8_t>& alawSignal() {
  static const std::vector<uint8_t> a = [] {
    std::vector<uint8_t> v;
    for (int16_t s : signal()) v.push_back(samblor::g711_linear_to_alaw(s));
    return v;
  }();
  return a;
}

// Turns a bit rate into the project's rate selector: 16000 gives 0, 24000 gives 1, 32000 gives 2
// and 40000 gives 3.
uint8_t bitrule(int rate) { return static_cast<uint8_t>(rate / 8000 - 2); }

void G711AlawEncodeOurs(benchmark::State& state) {
  std::vector<uint8_t> out(kSamples);
  for (auto _ : state) {
    // signal() is called for each sample here and in the spandsp twin, so the accessor's cost
    // falls on both sides.
    for (size_t i = 0; i < kSamples; ++i) out[i] = samblor::g711_linear_to_alaw(signal()[i]);
    // Lets the buffer's address escape, so that the compiler cannot drop the stores as unused.
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
void G711AlawEncodeSpandsp(benchmark::State& state) {
  std::vector<uint8_t> out(kSamples);
  for (auto _ : state) {
    for (size_t i = 0; i < kSamples; ++i) out[i] = linear_to_alaw(signal()[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
// The A-law bytes serve as plain input here: each of the 256 byte values is a valid mu-law code,
// and both decoders get the same ones.
void G711UlawDecodeOurs(benchmark::State& state) {
  std::vector<int16_t> out(kSamples);
  for (auto _ : state) {
    for (size_t i = 0; i < kSamples; ++i) out[i] = samblor::g711_ulaw_to_linear(alawSignal()[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
void G711UlawDecodeSpandsp(benchmark::State& state) {
  std::vector<int16_t> out(kSamples);
  for (auto _ : state) {
    for (size_t i = 0; i < kSamples; ++i) out[i] = ulaw_to_linear(alawSignal()[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

void G726EncodeOurs(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  samblor::g726_handle_t* h = nullptr;
  // Created outside the timed loop and kept across iterations, so set-up is not measured and the
  // state runs on from one pass to the next.
  samblor::g726_state_create(bitrule(rate), samblor::AUDIO_ENCODING_ALAW, &h);
  // Ample room: at 40000 bit/s a sample takes 5 bits, so 8000 samples pack into 5000 bytes.
  std::vector<uint8_t> out(kSamples);
  for (auto _ : state) {
    int outLen = 0;
    samblor::g726_encode(h, alawSignal().data(), static_cast<int>(kSamples), out.data(), &outLen);
    benchmark::DoNotOptimize(out.data());
  }
  samblor::g726_state_destroy(&h);
  state.SetItemsProcessed(state.iterations() * kSamples);
}
void G726EncodeSpandsp(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  g726_state_t* s = g726_init(nullptr, rate, G726_ENCODING_ALAW, G726_PACKING_LEFT);
  std::vector<uint8_t> out(kSamples);
  for (auto _ : state) {
    // The cast only fits the parameter type: with G726_ENCODING_ALAW spandsp reads one byte per
    // sample, so kSamples bytes are read, not twice that.
    benchmark::DoNotOptimize(g726_encode(s, out.data(), reinterpret_cast<const int16_t*>(alawSignal().data()), kSamples));
  }
  g726_free(s);
  state.SetItemsProcessed(state.iterations() * kSamples);
}

// Encodes the signal once before the loop, so that only decoding is timed. Each side decodes what
// its own encoder made, which avoids relying on equal bit packing.
void G726DecodeOurs(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  samblor::g726_handle_t* enc = nullptr;
  samblor::g726_state_create(bitrule(rate), samblor::AUDIO_ENCODING_ALAW, &enc);
  std::vector<uint8_t> coded(kSamples);
  int codedLen = 0;
  samblor::g726_encode(enc, alawSignal().data(), static_cast<int>(kSamples), coded.data(), &codedLen);
  samblor::g726_state_destroy(&enc);
  samblor::g726_handle_t* h = nullptr;
  // A new state rather than the encoder's: G.726 adapts as it runs, so the decoder has to start
  // from the reset state the encoder started from.
  samblor::g726_state_create(bitrule(rate), samblor::AUDIO_ENCODING_ALAW, &h);
  std::vector<uint8_t> out(kSamples + 64);
  for (auto _ : state) {
    int outLen = 0;
    samblor::g726_decode(h, coded.data(), codedLen, out.data(), &outLen);
    benchmark::DoNotOptimize(out.data());
  }
  samblor::g726_state_destroy(&h);
  // Counts decoded samples, not coded bytes, which keeps the figure comparable between bit rates.
  state.SetItemsProcessed(state.iterations() * kSamples);
}
void G726DecodeSpandsp(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  g726_state_t* e = g726_init(nullptr, rate, G726_ENCODING_ALAW, G726_PACKING_LEFT);
  std::vector<uint8_t> coded(kSamples);
  const int codedLen = g726_encode(e, coded.data(), reinterpret_cast<const int16_t*>(alawSignal().data()), kSamples);
  g726_free(e);
  g726_state_t* s = g726_init(nullptr, rate, G726_ENCODING_ALAW, G726_PACKING_LEFT);
  // Counted in int16_t, though A-law output takes one byte per sample, so it is more than large
  // enough.
  std::vector<int16_t> out(kSamples + 64);
  for (auto _ : state) benchmark::DoNotOptimize(g726_decode(s, out.data(), coded.data(), codedLen));
  g726_free(s);
  state.SetItemsProcessed(state.iterations() * kSamples);
}

BENCHMARK(G711AlawEncodeOurs);
BENCHMARK(G711AlawEncodeSpandsp);
BENCHMARK(G711UlawDecodeOurs);
BENCHMARK(G711UlawDecodeSpandsp);
// Each Arg registers a separate run and reaches the function as state.range(0), the bit rate.
BENCHMARK(G726EncodeOurs)->Arg(16000)->Arg(24000)->Arg(32000)->Arg(40000);
BENCHMARK(G726EncodeSpandsp)->Arg(16000)->Arg(24000)->Arg(32000)->Arg(40000);
BENCHMARK(G726DecodeOurs)->Arg(16000)->Arg(24000)->Arg(32000)->Arg(40000);
BENCHMARK(G726DecodeSpandsp)->Arg(16000)->Arg(24000)->Arg(32000)->Arg(40000);

}  // namespace

BENCHMARK_MAIN();
