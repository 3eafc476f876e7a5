#pragma once
// Dispatch queues: a serial queue with one thread of its own, the process-wide main queue (a run
// loop that the Qt application bridges to its event loop and tests run by hand) and a global
// queue for blocking work. Timed work runs on the queue's clock (Clock::current() at creation).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Clock.h"

namespace samblor {

using Task = std::function<void()>;

// Cancels a task scheduled with after(); copies share the same task.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<std::atomic<bool>> flag) : cancelled_(std::move(flag)) {}
  void cancel() const {
    if (cancelled_) *cancelled_ = true;
  }
  bool isCancelled() const { return cancelled_ && *cancelled_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label) : label_(std::move(label)) {}
  virtual ~DispatchQueue() = default;
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  virtual void async(Task task) = 0;
  virtual TimerHandle after(Duration delay, Task task) = 0;
  // Runs the task and waits for it; runs inline when called on the queue itself.
  virtual void sync(const Task& task);
  virtual bool isCurrent() const = 0;
  virtual Clock& clock() const = 0;

  const std::string& label() const { return label_; }

 private:
  std::string label_;
};

// Shared core of the queues: ready tasks in order, then timed tasks by deadline.
class TaskScheduler {
 public:
  explicit TaskScheduler(Clock& clock);
  ~TaskScheduler();

  void post(Task task);
  TimerHandle postAt(TimePoint deadline, Task task);
  // Takes the next runnable task; false when none is due. Sets the next deadline, if any.
  bool take(Task& out, std::optional<TimePoint>& nextDeadline);
  // Waits until a task may be due, a task is posted, stop() is called or `limit` (real time) passes.
  void wait(std::unique_lock<std::mutex>& lock, std::optional<TimePoint> nextDeadline,
            std::optional<std::chrono::steady_clock::time_point> limit);
  void stop();
  bool stopped() const { return stopped_; }
  std::mutex& mutex() { return mutex_; }
  Clock& clock() const { return clock_; }
  void setWakeHandler(std::function<void()> handler);
  std::optional<TimePoint> nextDeadline();

 private:
  bool takeLocked(Task& out, std::optional<TimePoint>& nextDeadline);
  void promoteDueLocked();
  void wake();

  Clock& clock_;
  uint64_t listener_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> ready_;
  struct Timed {
    Task task;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  std::multimap<TimePoint, Timed> timed_;
  bool stopped_ = false;
  std::function<void()> wakeHandler_;
  friend class SerialQueue;
  friend class MainQueue;
};

class SerialQueue : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label, Clock& clock = Clock::current());
  // Stops the thread; tasks not yet run are dropped.
  ~SerialQueue() override;

  void async(Task task) override;
  TimerHandle after(Duration delay, Task task) override;
  bool isCurrent() const override;
  Clock& clock() const override { return core_->clock(); }

 private:
  static void run(std::shared_ptr<TaskScheduler> core, std::string label);
  std::shared_ptr<TaskScheduler> core_;
  std::thread thread_;
  std::thread::id threadId_;
};

// The main queue: work posted from any thread runs when its owner runs the loop.
class MainQueue : public DispatchQueue {
 public:
  explicit MainQueue(Clock& clock = Clock::current());
  ~MainQueue() override;

  void async(Task task) override;
  TimerHandle after(Duration delay, Task task) override;
  bool isCurrent() const override;
  Clock& clock() const override { return core_->clock(); }

  // Makes the calling thread the main thread (the Qt application's thread, or a test's).
  void bindToCurrentThread();
  // Runs every task that is due now; returns how many ran.
  size_t runOnce();
  // Runs tasks until `done` holds or `timeout` of real time passes; returns done().
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Runs until no task is due.
  void drain() { while (runOnce() > 0) {} }
  // Called from any thread when work is posted, so an event loop can wake and run runOnce().
  void setWakeHandler(std::function<void()> handler) { core_->setWakeHandler(std::move(handler)); }
  std::optional<TimePoint> nextDeadline() { return core_->nextDeadline(); }

 private:
  std::shared_ptr<TaskScheduler> core_;
  std::atomic<std::thread::id> owner_;
};

// A repeating (or one-shot) timer on a queue. Destroying or cancelling it stops further firings.
class Timer {
 public:
  Timer(DispatchQueue& queue, Duration interval, Task task, bool repeats = true);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void start();
  void cancel();
  bool isRunning() const;

 private:
  struct State;
  static void schedule(DispatchQueue* queue, const std::shared_ptr<State>& state);
  DispatchQueue& queue_;
  std::shared_ptr<State> state_;
};

MainQueue& mainQueue();
// Concurrent queue for blocking work: each task gets a thread (idle threads are reused).
DispatchQueue& globalQueue();

}  // namespace samblor
