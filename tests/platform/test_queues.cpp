/*
 * Exercises the task queues against real threads, while delays and repeats run on a hand-advanced
 * clock, so no timed case waits in real time. An empty sync serves as a barrier: work already due
 * on that queue has finished when it returns, and only then are results checked. Main-queue work
 * instead runs on the test's own thread, inside runUntil or drain.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/SerialQueue.h"

using namespace samblor;

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThread) {
  SerialQueue queue("com.samblor.test.order-of-a-long-label");
  std::vector<int> seen;
  std::thread::id worker;
  for (int i = 0; i < 100; ++i) queue.async([&, i] { seen.push_back(i); worker = std::this_thread::get_id(); });
  // Without this wait, the reads of seen and worker below would race with the tasks writing them.
  queue.sync([] {});
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(queue.label(), "com.samblor.test.order-of-a-long-label");
  bool inside = false;
  queue.sync([&] { queue.sync([&] { inside = queue.isCurrent(); }); });  // nested sync runs inline
  EXPECT_TRUE(inside);
}

TEST(SerialQueue, TimedTasksFollowVirtualTime) {
  ManualClock clock;
  SerialQueue queue("timed", clock);
  std::atomic<int> fired{0};
  queue.after(100ms, [&] { fired += 1; });
  auto cancelled = queue.after(150ms, [&] { fired += 100; });
  queue.after(200ms, [&] { fired += 10; });
  // Cancelled before its 150ms deadline, so the final total is 1 + 10 = 11, not 111.
  cancelled.cancel();
  clock.advance(99ms);
  queue.sync([] {});
  EXPECT_EQ(fired, 0);
  clock.advance(1ms);
  queue.sync([] {});
  EXPECT_EQ(fired, 1);
  clock.advance(500ms);
  queue.sync([] {});
  EXPECT_EQ(fired, 11);
}

TEST(Timer, RepeatsUntilCancelledAndCanRestart) {
  ManualClock clock;
  SerialQueue queue("timer", clock);
  std::atomic<int> ticks{0};
  Timer timer(queue, 40ms, [&] { ++ticks; });
  timer.start();
  for (int i = 0; i < 5; ++i) {
    // One period per step, with a sync after each, gives exactly one tick per pass.
    clock.advance(40ms);
    queue.sync([] {});
  }
  EXPECT_EQ(ticks, 5);
  timer.cancel();
  clock.advance(400ms);
  queue.sync([] {});
  EXPECT_EQ(ticks, 5);
  timer.start();
  // The clock stands at 600ms here; one period after the restart adds a single tick, and the ten
  // periods spent cancelled are not made up.
  clock.advance(40ms);
  queue.sync([] {});
  EXPECT_EQ(ticks, 6);
}

TEST(MainQueue, RunsWorkPostedFromOtherThreads) {
  MainQueue& main = mainQueue();
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) main.async([&] { ++count; });
    });
  for (auto& t : threads) t.join();
  // Joining first means all 4 * 50 = 200 tasks are posted before this thread starts running them.
  EXPECT_TRUE(main.runUntil([&] { return count == 200; }));
  bool onMain = false;
  main.async([&] { onMain = main.isCurrent(); });
  main.drain();
  EXPECT_TRUE(onMain);
}

TEST(GlobalQueue, BlockingTasksDoNotStarveEachOther) {
  // More blocked tasks than cores must still let a later task run.
  // Shared state outlives the test body: the tasks finish after it returns.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 40; ++i)
    globalQueue().async([release, finished] {
      while (!*release) std::this_thread::sleep_for(1ms);
      ++*finished;
    });
  std::atomic<bool> ran{false};
  globalQueue().async([&] { ran = true; });
  // Release is still false here, so the late task has to run while the 40 others wait.
  EXPECT_TRUE(mainQueue().runUntil([&] { return ran.load(); }));
  *release = true;
  EXPECT_TRUE(mainQueue().runUntil([&] { return *finished == 40; }));
}
