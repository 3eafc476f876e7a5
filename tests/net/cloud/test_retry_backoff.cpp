// The retry back-off: delays that double up to a ceiling, jitter inside its share, the bound,
// and the wait on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "net/cloud/RetryBackoff.h"

using namespace samblor;
using namespace std::chrono_literals;

namespace {

// The policy fields are first delay, ceiling, number of retries and jitter share. In the capped
// case 1s doubles to 2s, the third step would be 4s but is held at 3s, and with a jitter share of
// 0.25 that delay may fall anywhere from 2.25s to 3s.
TEST(RetryBackoff, DelaysDoubleUpToTheCeilingWithJitterAndThenGiveUp) {
  struct Case {
    const char* name;
    RetryBackoff::Policy policy;
    std::vector<Duration> ceilings;  // one per retry; then next() gives up
  };
  const Case cases[] = {
      {"doubling", {100ms, 10s, 4, 0.5}, {100ms, 200ms, 400ms, 800ms}},
      {"capped", {1s, 3s, 5, 0.25}, {1s, 2s, 3s, 3s, 3s}},
      {"no jitter", {50ms, 1s, 3, 0.0}, {50ms, 100ms, 200ms}},
      {"no retries", {1s, 1s, 0, 0.5}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t seed : {1u, 7u, 12345u}) {
      RetryBackoff backoff(c.policy, seed);
      for (size_t i = 0; i < c.ceilings.size(); ++i) {
        const auto d = backoff.next();
        ASSERT_TRUE(d) << "retry " << i;
        const auto top = c.ceilings[i];
        EXPECT_LE(*d, top);
        EXPECT_GE(*d, std::chrono::duration_cast<Duration>(top * (1.0 - c.policy.jitter)));
        if (c.policy.jitter == 0.0) {
          EXPECT_EQ(*d, top);
        }
      }
      EXPECT_TRUE(backoff.exhausted());
      EXPECT_FALSE(backoff.next());
      EXPECT_FALSE(backoff.next()) << "a given-up loop stays given up";
      backoff.reset();
      if (!c.ceilings.empty()) {
        EXPECT_EQ(backoff.next().value_or(0s) <= c.ceilings[0], true) << "reset starts over";
      }
    }
  }
}

// With a share of 0.5 the first delay lies between 500ms and 1s; a fresh object per seed gives
// twenty first delays, of which more than ten must differ.
TEST(RetryBackoff, JitterSpreadsClientsThatFailedTogether) {
  RetryBackoff::Policy p{1s, 1s, 1, 0.5};
  std::set<Duration::rep> seen;
  for (uint32_t seed = 1; seed <= 20; ++seed) seen.insert(RetryBackoff(p, seed).next()->count());
  EXPECT_GT(seen.size(), 10u);
}

TEST(RetryBackoff, WaitRunsOnVirtualTimeAndEndsWhenStopped) {
  ManualClock clock;
  std::atomic<int> state{0};  // 1 done, 2 stopped
  std::atomic<bool> stop{false};
  // An absolute deadline taken before the thread starts, so time advanced before the waiter begins
  // waiting still counts.
  const TimePoint deadline = clock.now() + 5s;
  std::thread waiter([&] { state = RetryBackoff::waitUntil(clock, deadline, [&] { return stop.load(); }) ? 1 : 2; });
  // Virtual time that has not reached the deadline keeps it waiting.
  clock.advance(4s);
  // Brings virtual time to 4.999s, one millisecond short of the deadline.
  clock.advance(999ms);
  EXPECT_EQ(state.load(), 0);
  clock.advance(1ms);
  waiter.join();
  EXPECT_EQ(state.load(), 1);

  // The clock is not advanced here, so the hour can end only through the stop flag.
  std::thread stopped([&] { state = RetryBackoff::wait(clock, 1h, [&] { return stop.load(); }) ? 1 : 2; });
  stop = true;
  stopped.join();
  EXPECT_EQ(state.load(), 2);
  // A zero wait completes even with no stop predicate.
  EXPECT_TRUE(RetryBackoff::wait(clock, 0s, nullptr));
}

}  // namespace
