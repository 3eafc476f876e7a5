/*
 * Runs queued and timed work for the serial, main and global queues. The serial and main queues
 * each hold a TaskScheduler, which keeps ready tasks in posting order and timed tasks by deadline,
 * and moves due ones over when a task is posted or taken. A serial queue drains its scheduler on
 * its own thread; the main queue is drained by the thread that calls runOnce() or runUntil(). The
 * global queue has its own task list and workers, and uses a serial queue just for delays. Timer
 * builds on DispatchQueue::after() and re-arms itself at each firing.
 */
#include "platform/SerialQueue.h"

#include <pthread.h>

#include <future>
#include <vector>

#include "platform/Log.h"

namespace samblor {

// A serial queue's thread that waited here for a task queued behind the running one would never
// reach it, so a call from the queue itself runs inline. From another thread the caller blocks; on
// the main queue that lasts until the owner runs the loop.
void DispatchQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  async([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

// ---- TaskScheduler

TaskScheduler::TaskScheduler(Clock& clock) : clock_(clock) {
  if (clock_.isManual()) {
    // A real-time wait cannot tell when a manual clock passes a deadline, so the clock's listener
    // wakes the sleeper and the event loop to look again.
    listener_ = clock_.addListener([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      cv_.notify_all();
      if (wakeHandler_) wakeHandler_();
    });
  }
}

TaskScheduler::~TaskScheduler() {
  // The listener captures this, so it must be unregistered before the members go. Zero means none
  // was registered.
  if (listener_) clock_.removeListener(listener_);
}

// With a timed task due at 100 and the clock at 120, the timed task enters ready_ first and the
// posted one goes behind it. After stop() the task is dropped.
void TaskScheduler::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    promoteDueLocked();  // work already due runs before work posted after its deadline
    ready_.push_back(std::move(task));
  }
  wake();
}

TimerHandle TaskScheduler::postAt(TimePoint deadline, Task task) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Equal deadlines keep their posting order, as multimap inserts at the end of an equal range.
    // After stop() nothing is stored, and the handle returned belongs to a task that will not run.
    if (!stopped_) timed_.emplace(deadline, Timed{std::move(task), flag});
  }
  wake();
  return TimerHandle(flag);
}

void TaskScheduler::wake() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
    handler = wakeHandler_;
  }
  // Called with mutex_ released, so the handler may use nextDeadline(), which locks it again.
  if (handler) handler();
}

void TaskScheduler::setWakeHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  wakeHandler_ = std::move(handler);
}

std::optional<TimePoint> TaskScheduler::nextDeadline() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ready work is reported as due now, so an event loop does not sleep past it. A cancelled timed
  // task still counts until it is promoted.
  if (!ready_.empty()) return clock_.now();
  if (timed_.empty()) return std::nullopt;
  return timed_.begin()->first;
}

bool TaskScheduler::take(Task& out, std::optional<TimePoint>& nextDeadline) {
  std::lock_guard<std::mutex> lock(mutex_);
  return takeLocked(out, nextDeadline);
}

// The caller holds mutex_. Due tasks are promoted first, so the deadline reported belongs to a
// task that was not yet due; it is set even when a task is returned.
bool TaskScheduler::takeLocked(Task& out, std::optional<TimePoint>& nextDeadline) {
  promoteDueLocked();
  nextDeadline.reset();
  if (!timed_.empty()) nextDeadline = timed_.begin()->first;
  if (ready_.empty()) return false;
  out = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

void TaskScheduler::promoteDueLocked() {
  if (timed_.empty()) return;
  const TimePoint now = clock_.now();
  while (!timed_.empty() && timed_.begin()->first <= now) {
    auto node = timed_.extract(timed_.begin());
    // Cancelling just sets a flag, and this is where the scheduler reads it: a cancelled task is
    // dropped once due, but one already in ready_ still runs.
    if (!*node.mapped().cancelled) ready_.push_back(std::move(node.mapped().task));
  }
}

// The caller must have held the lock since it last looked at the queue; otherwise a post in
// between could notify nobody and be slept through. It can wake early, so callers loop and look
// again.
void TaskScheduler::wait(std::unique_lock<std::mutex>& lock, std::optional<TimePoint> deadline,
                         std::optional<std::chrono::steady_clock::time_point> limit) {
  if (stopped_ || !ready_.empty()) return;
  // A manual clock's deadline means nothing to a real-time wait, so it is ignored here and the
  // clock's listener ends the wait instead.
  if (deadline && !clock_.isManual()) {
    auto until = *deadline;
    if (limit && *limit < until) until = *limit;
    cv_.wait_until(lock, until);
  } else if (limit) {
    cv_.wait_until(lock, *limit);
  } else {
    cv_.wait(lock);
  }
}

void TaskScheduler::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  ready_.clear();
  timed_.clear();
  cv_.notify_all();
}

// ---- SerialQueue

SerialQueue::SerialQueue(std::string label, Clock& clock)
    : DispatchQueue(std::move(label)), core_(std::make_shared<TaskScheduler>(clock)) {
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  thread_ = std::thread([core = core_, name = this->label(), &started] {
    started.set_value(std::this_thread::get_id());
    run(core, name);
  });
  // Waits for the new thread to report its id, so isCurrent() has its answer before the first task
  // can be posted.
  threadId_ = id.get();
}

SerialQueue::~SerialQueue() {
  core_->stop();
  if (std::this_thread::get_id() == threadId_) {
    thread_.detach();  // destroyed by one of its own tasks: the thread ends after that task
  } else {
    thread_.join();
  }
}

// Holds its own reference to the core, so when a task destroys the queue the loop can still lock
// the core, see stopped_ and return.
void SerialQueue::run(std::shared_ptr<TaskScheduler> core, std::string label) {
  // Linux keeps 15 characters of a thread name; the queue keeps its full label.
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(core->mutex_);
  while (!core->stopped_) {
    Task task;
    std::optional<TimePoint> deadline;
    if (core->takeLocked(task, deadline)) {
      lock.unlock();
      task();
      // Frees the task's captures before locking again, since their destructors may post to this
      // queue and need the mutex.
      task = nullptr;
      lock.lock();
      continue;
    }
    core->wait(lock, deadline, std::nullopt);
  }
}

void SerialQueue::async(Task task) { core_->post(std::move(task)); }

TimerHandle SerialQueue::after(Duration delay, Task task) {
  return core_->postAt(core_->clock().now() + delay, std::move(task));
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == threadId_; }

// ---- MainQueue

MainQueue::MainQueue(Clock& clock)
    : DispatchQueue("com.apple.main-thread"), core_(std::make_shared<TaskScheduler>(clock)), owner_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() { core_->stop(); }

void MainQueue::async(Task task) { core_->post(std::move(task)); }

TimerHandle MainQueue::after(Duration delay, Task task) {
  return core_->postAt(core_->clock().now() + delay, std::move(task));
}

bool MainQueue::isCurrent() const { return std::this_thread::get_id() == owner_.load(); }

void MainQueue::bindToCurrentThread() { owner_ = std::this_thread::get_id(); }

size_t MainQueue::runOnce() {
  bindToCurrentThread();
  // Only what is due when the pass starts runs, so a task that re-posts itself cannot starve callers.
  std::vector<Task> batch;
  {
    std::lock_guard<std::mutex> lock(core_->mutex_);
    Task task;
    std::optional<TimePoint> deadline;
    while (core_->takeLocked(task, deadline)) batch.push_back(std::move(task));
  }
  // Runs without the mutex, so tasks can post; what they post waits for the next pass. Cancelling
  // a handle no longer withdraws a task already in the batch.
  for (auto& task : batch) task();
  return batch.size();
}

// The condition is tested after each pass and before the time limit, so even a zero timeout runs
// one pass and calls done() once.
bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto limit = std::chrono::steady_clock::now() + timeout;
  while (true) {
    runOnce();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::unique_lock<std::mutex> lock(core_->mutex_);
    std::optional<TimePoint> deadline;
    if (!core_->timed_.empty()) deadline = core_->timed_.begin()->first;
    // Poll at least every 10 ms so conditions set by other threads without posting are seen.
    auto pollLimit = std::min(limit, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    core_->wait(lock, deadline, pollLimit);
  }
}

// ---- Timer

struct Timer::State {
  std::mutex mutex;
  Duration interval;
  Task task;
  bool repeats;
  bool running = false;
  // Tells a current firing from a stale one. If start() makes it 1, cancel() 2 and another start()
  // 3, a firing scheduled under 1 sees 3 and returns without running the task.
  uint64_t generation = 0;
  TimerHandle pending;
};

Timer::Timer(DispatchQueue& queue, Duration interval, Task task, bool repeats)
    : queue_(queue), state_(std::make_shared<State>()) {
  state_->interval = interval;
  state_->task = std::move(task);
  state_->repeats = repeats;
}

Timer::~Timer() { cancel(); }

void Timer::start() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pending.cancel();
    state_->running = true;
    ++state_->generation;
  }
  // Called after the block above has released the state's mutex, because schedule() takes it
  // again.
  schedule(&queue_, state_);
}

void Timer::schedule(DispatchQueue* queue, const std::shared_ptr<State>& state) {
  std::lock_guard<std::mutex> lock(state->mutex);
  const uint64_t generation = state->generation;
  // The queued closure must not keep the state alive: once the Timer is destroyed, a firing still
  // in the queue finds nothing and returns. The queue is held by plain pointer and has to outlive
  // the Timer.
  std::weak_ptr<State> weak = state;
  state->pending = queue->after(state->interval, [weak, generation, queue] {
    auto s = weak.lock();
    if (!s) return;
    Task task;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (!s->running || s->generation != generation) return;
      if (!s->repeats) s->running = false;
      // Copied so that it runs without the state's mutex, which lets the task call start() or
      // cancel() on its own timer.
      task = s->task;
    }
    // Re-arm before running so the period does not drift by the task's own time.
    if (s->repeats) schedule(queue, s);
    task();
  });
}

void Timer::cancel() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->running = false;
  ++state_->generation;
  state_->pending.cancel();
}

bool Timer::isRunning() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->running;
}

// ---- global queues

MainQueue& mainQueue() {
  // The first caller's thread becomes the owner until bindToCurrentThread() or runOnce() names
  // another.
  static MainQueue* queue = new MainQueue(Clock::system());  // lives as long as the process
  return *queue;
}

namespace {

class ConcurrentQueue : public DispatchQueue {
 public:
  ConcurrentQueue() : DispatchQueue("com.apple.root.default-qos"), timers_("com.samblor.global-timers", Clock::system()) {}

  void async(Task task) override {
    std::unique_lock<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    // Every waiting task has a thread ready for it; a new thread counts as idle until it takes one.
    if (tasks_.size() > idle_) {
      // The new thread blocks on mutex_ until this call releases it, so idle_ already counts it
      // when it takes a task. With one idle thread and two waiting tasks, 2 > 1 starts a second.
      std::thread([this] { work(); }).detach();
      ++idle_;
    }
    cv_.notify_one();
  }

  TimerHandle after(Duration delay, Task task) override {
    // The timer thread just hands the task to a worker, so a blocking task does not hold up later
    // deadlines.
    return timers_.after(delay, [this, task = std::move(task)]() mutable { async(std::move(task)); });
  }

  // True on each worker of this queue, so sync() from one runs inline instead of taking a second
  // thread.
  bool isCurrent() const override { return onWorker(); }
  Clock& clock() const override { return Clock::system(); }

 private:
  static bool& onWorker() {
    thread_local bool flag = false;
    return flag;
  }

  void work() {
    onWorker() = true;
    pthread_setname_np(pthread_self(), "global-queue");
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      if (tasks_.empty()) {
        // Idle threads end after a while so a burst of blocking work leaves nothing behind.
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !tasks_.empty(); })) {
          --idle_;
          return;
        }
      }
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      --idle_;
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  size_t idle_ = 0;
  SerialQueue timers_;
};

}  // namespace

DispatchQueue& globalQueue() {
  static ConcurrentQueue* queue = new ConcurrentQueue();  // lives as long as the process
  return *queue;
}

}  // namespace samblor
