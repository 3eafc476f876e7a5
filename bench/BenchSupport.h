#pragma once
// Shared pieces of the live-video benchmarks: access units of an Annex-B clip, figures of a series
// of repetitions, and the process's own CPU time and memory.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/MediaFrame.h"
#include "support/AccessUnits.h"

namespace benchsupport {

inline std::string fixture(const std::string& name) {
  const char* dir = std::getenv("SAMBLOR_FIXTURES");
  return std::string(dir ? dir : "build/fixtures") + "/" + name;
}

using samblor::test::readFile;

// Access units of a clip, each padded for the decoder as the parser delivers it.
inline std::vector<std::shared_ptr<samblor::MediaFrame>> accessUnits(const std::vector<uint8_t>& s) {
  return samblor::test::accessUnits(s, true);
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// Least-squares slope of y over x.
inline double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const size_t n = std::min(x.size(), y.size());
  if (n < 2) return 0;
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < n; ++i) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
  return sxx > 0 ? sxy / sxx : 0;
}

// One figure measured over interleaved repetitions: the project's and the reference's.
struct Figure {
  std::string name, unit;
  std::vector<double> ours, reference;
};

inline void printFigure(const Figure& f) {
  auto med = [](const std::vector<double>& v) { return percentile(v, 0.5); };
  auto mn = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); };
  auto mx = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  const double ratio = med(f.reference) != 0 ? med(f.ours) / med(f.reference) : 0;
  std::printf("%-34s ours %9.3f [%9.3f .. %9.3f]  reference %9.3f [%9.3f .. %9.3f] %-6s ratio %6.3f\n",
              f.name.c_str(), med(f.ours), mn(f.ours), mx(f.ours), med(f.reference), mn(f.reference), mx(f.reference),
              f.unit.c_str(), ratio);
}

// CPU seconds (user + system) of this process, or of its waited-for children.
inline double cpuSeconds(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident memory of a process now (this one by default), in MiB.
inline double rssMiB(const std::string& process = "self") {
  std::ifstream in("/proc/" + process + "/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Waits for frame `i` of a stream that sends one each `periodMs` from `start`.
inline void sleepUntilFrame(std::chrono::steady_clock::time_point start, size_t i, double periodMs) {
  std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(i) * periodMs * 1000)));
}

inline double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace benchsupport
