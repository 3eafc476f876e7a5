#pragma once
// Times inside the SCT core: nanoseconds of a monotonic clock, passed in by the caller so that
// the protocol runs the same on virtual time.

#include <cstdint>
#include <limits>

namespace samblor {

using SctTime = int64_t;

constexpr SctTime kSctNever = std::numeric_limits<SctTime>::max();
constexpr SctTime kSctUs = 1000;
constexpr SctTime kSctMs = 1000 * kSctUs;
constexpr SctTime kSctSecond = 1000 * kSctMs;

// Reads the process's monotonic clock.
SctTime sctNow();

}  // namespace samblor
