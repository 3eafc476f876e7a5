#pragma once
// Shared helpers of the audio tests: fixtures, a tone detector, files and a virtual-time rig.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"

namespace audiotest {

inline std::string fixturePath(const char* name) {
  const char* dir = std::getenv("SAMBLOR_FIXTURES");
  return dir ? std::string(dir) + "/" + name : std::string();
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<int16_t> toSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

inline std::vector<int16_t> loadSamples(const char* name) {
  const std::string path = fixturePath(name);
  return path.empty() ? std::vector<int16_t>() : toSamples(readFile(path));
}

inline std::string tempPath(const std::string& stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/samblor-" + stem + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Share of the signal's energy at `frequency` (Goertzel over the whole signal, one channel of
// an interleaved stream).
inline double toneShare(const std::vector<int16_t>& pcm, double frequency, double rate, int channels = 1, int channel = 0) {
  double s1 = 0, s2 = 0, energy = 0;
  const double k = 2 * std::cos(2 * M_PI * frequency / rate);
  size_t n = 0;
  for (size_t i = channel; i < pcm.size(); i += channels, ++n) {
    const double x = pcm[i];
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x * x;
  }
  if (energy <= 0 || n == 0) return 0;
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return 2 * power / (n * energy);
}

inline double snrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  double signal = 0, noise = 0;
  const size_t n = std::min(ref.size(), got.size());
  for (size_t i = 0; i < n; ++i) {
    signal += double(ref[i]) * ref[i];
    noise += double(ref[i] - got[i]) * (ref[i] - got[i]);
  }
  return noise <= 0 ? 200 : 10 * std::log10(signal / noise);
}

// Virtual time: a manual clock, a main queue on it, and a step function that moves time in
// small steps and runs what became due.
struct VirtualTime {
  samblor::ManualClock clock;
  samblor::ScopedClock scoped{clock};
  samblor::MainQueue main{clock};
  std::chrono::milliseconds now{0};

  VirtualTime() { main.bindToCurrentThread(); }
  template <typename Between>
  void run(std::chrono::milliseconds total, Between between, std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    for (auto t = std::chrono::milliseconds(0); t < total; t += step) {
      clock.advance(step);
      now += step;
      between();
      main.drain();
    }
  }
  void run(std::chrono::milliseconds total) {
    run(total, [] {});
  }
};

}  // namespace audiotest
