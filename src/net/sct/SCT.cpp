// The runtime around SctEngine: one global mutex, three worker threads shared by every socket
// ("recvworker" reads datagrams, "sendworker" paces data out, "patrolworker" runs the timers
// every 100 ms) and the procedural API.

#include "net/sct/SCT.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/sct/SctEngine.h"
#include "net/sct/SocketUtil.h"
#include "platform/Log.h"

namespace samblor {
namespace {

constexpr SctTime kPatrolInterval = 100 * kSctMs;
constexpr SctTime kApiPause = 70 * kSctMs;
// Longest sleep of the send thread when nothing is due; new data ends it early through sendWake.
constexpr SctTime kSendIdleWait = 500 * kSctMs;
// Datagrams taken from one descriptor before the next one gets its turn, so a busy socket cannot
// hold up the others.
constexpr int kReceiveBatch = 64;
constexpr int kSocketBufferBytes = 2 * 1024 * 1024;

// Reads SctTime as nanoseconds since the steady clock's epoch, which lets deadlines computed from
// sctNow() go straight into wait_until.
std::chrono::steady_clock::time_point toTimePoint(SctTime t) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t));
}

class UdpOutput : public SctOutput {
 public:
  bool sendDatagram(int fd, const sockaddr_in& to, const uint8_t* bytes, size_t length) override {
    // Retries only when a signal interrupted the call. A full socket buffer returns false at once
    // instead of blocking, so the thread that sends is not held up.
    for (;;) {
      const ssize_t n = ::sendto(fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
      if (n >= 0) return static_cast<size_t>(n) == length;
      if (errno != EINTR) return false;
    }
  }
};

// Everything one started layer owns. Where both locks are needed, `mutex` is taken before
// `sendMutex`, as flushSignals does; taking them the other way round elsewhere could deadlock.
struct Layer {
  std::mutex mutex;                   // guards everything below but the send thread's wake
  std::condition_variable waiters;    // API calls waiting for a state, a message or room
  UdpOutput output;
  // Must be declared after `output`, because it is constructed with a reference to it.
  SctEngine engine{output};
  bool running = true;
  int wakeFd = -1;                    // wakes the receive thread
  // When the send thread last found nothing more due; SCTSend measures against it for its trace.
  SctTime lastSendPass = 0;

  std::mutex sendMutex;               // the send thread's own
  std::condition_variable sendCv;
  // Remembers a wake that comes while the send thread is not waiting; a bare notify would be lost
  // then.
  bool sendWake = false;

  std::thread recvThread, sendThread, patrolThread;
  std::atomic<int> threads{0};

  // Called with `mutex` held after engine work: passes the sockets' signals on.
  void flushSignals() {
    // The engine only raises flags, so a batch of many datagrams leads to a single wake of each
    // kind. A flag is cleared before it is passed on.
    SctSignals& s = engine.signals();
    if (s.wakeWaiters) {
      s.wakeWaiters = false;
      waiters.notify_all();
    }
    if (s.wakeSender) {
      s.wakeSender = false;
      std::lock_guard<std::mutex> l(sendMutex);
      sendWake = true;
      sendCv.notify_one();
    }
  }
  // Writes to an eventfd add up until read, so several wakes before the next poll are cleared by
  // one read.
  void wakeReceiver() const {
    if (wakeFd >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
  }

  void recvLoop();
  void sendLoop();
  void patrolLoop();
};

std::mutex& startMutex() {
  static std::mutex m;
  return m;
}
// Written under startMutex() by SCTStartup and SCTCleanup only; the API reads it as the layer.
std::atomic<Layer*>& layerPointer() {
  static std::atomic<Layer*> p{nullptr};
  return p;
}
// The acquire pairs with the release in SCTStartup: whoever sees the pointer also sees the
// finished layer behind it.
Layer* layer() { return layerPointer().load(std::memory_order_acquire); }

// Names the worker for the system and for the diagnostic thread registry.
struct WorkerName {
  // Linux refuses thread names longer than 15 characters, so keep new worker names within that.
  explicit WorkerName(const char* name) {
    pthread_setname_np(pthread_self(), name);
    ThreadNameRegister(name);
  }
  ~WorkerName() { ThreadNameUnregister(); }
};

void closeDescriptors(const std::vector<int>& fds) {
  for (int fd : fds) {
    int d = fd;
    SockCloseLocate(&d, __func__, __LINE__);
  }
}

// Polls and reads without the lock, so API calls are not held up by system calls. The lock is
// taken only to close and list descriptors and to hand a filled batch to the engine.
void Layer::recvLoop() {
  WorkerName name("recvworker");
  struct Datagram {
    uint8_t bytes[SctPacket::kCapacity];
    size_t length;
    sockaddr_in from;
  };
  std::vector<Datagram> batch(kReceiveBatch);
  std::vector<pollfd> pfds;
  std::vector<int> fds;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!running) break;
      // Descriptors are closed here, between polls, so no poll ever watches a closed one.
      closeDescriptors(engine.takeFdsToClose());
      fds = engine.watchedFds();
    }
    pfds.clear();
    pfds.push_back({wakeFd, POLLIN, 0});
    for (int fd : fds) pfds.push_back({fd, POLLIN, 0});
    // If the eventfd could not be created, wakeFd is -1 and poll ignores that entry. The 100 ms
    // timeout then still bounds how long a stop or a new descriptor goes unnoticed.
    const int ready = ::poll(pfds.data(), pfds.size(), static_cast<int>(kPatrolInterval / kSctMs));
    // Covers a timeout as well as an interrupted poll; both simply start over with a fresh
    // descriptor list.
    if (ready <= 0) continue;
    if (pfds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wakeFd, &v, sizeof v);
    }
    // Starts at 1 because entry 0 is the wake descriptor.
    for (size_t i = 1; i < pfds.size(); ++i) {
      if (!(pfds[i].revents & POLLIN)) continue;
      const int fd = pfds[i].fd;
      int count = 0;
      while (count < kReceiveBatch) {
        Datagram& d = batch[static_cast<size_t>(count)];
        iovec iov{d.bytes, kSctMaxDatagram};
        msghdr msg{};
        msg.msg_name = &d.from;
        msg.msg_namelen = sizeof d.from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
          // Any other error, including the usual "nothing left to read", ends the batch for this
          // descriptor.
          if (errno == EINTR) continue;
          break;
        }
        // A datagram larger than any packet is cut by the read; cut data is no data.
        if ((msg.msg_flags & MSG_TRUNC) || msg.msg_namelen != sizeof d.from || d.from.sin_family != AF_INET) continue;
        d.length = static_cast<size_t>(n);
        // Counted only once accepted, so the slot of a rejected datagram is overwritten by the
        // next read.
        ++count;
      }
      if (count == 0) continue;
      std::lock_guard<std::mutex> lock(mutex);
      // The whole batch shares one arrival time and one hold of the lock.
      const SctTime now = sctNow();
      for (int k = 0; k < count; ++k) {
        const Datagram& d = batch[static_cast<size_t>(k)];
        engine.onDatagram(fd, d.bytes, d.length, d.from, now);
      }
      flushSignals();
    }
  }
  --threads;
}

void Layer::sendLoop() {
  WorkerName name("sendworker");
  // Packets are paced 100 µs apart: the default 50 µs timer slack would stretch every gap.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  for (;;) {
    SctTime next;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!running) break;
      const SctTime now = sctNow();
      // Sends what is due and returns when the next work is due. A time not after `now` means that
      // more is waiting.
      next = engine.sendDue(now);
      if (next > now) lastSendPass = now;
      flushSignals();
    }
    // Read again because sending took time. If work is already due the loop repeats at once,
    // having released the lock so that other threads can get in.
    const SctTime now = sctNow();
    if (next <= now) continue;
    const SctTime until = std::min(next, now + kSendIdleWait);
    std::unique_lock<std::mutex> l(sendMutex);
    // The predicate catches a wake raised after `mutex` was released but before this wait began.
    sendCv.wait_until(l, toTimePoint(until), [&] { return sendWake; });
    sendWake = false;
  }
  --threads;
}

// Holds the lock except while waiting, and since `next` starts at the current time, the first
// patrol runs at once.
void Layer::patrolLoop() {
  WorkerName name("patrolworker");
  SctTime next = sctNow();
  std::unique_lock<std::mutex> lock(mutex);
  while (running) {
    const SctTime now = sctNow();
    if (now >= next) {
      engine.patrol(now);
      flushSignals();
      // Only the receive thread closes descriptors while the layer runs, so it is woken instead of
      // closing them here.
      if (engine.hasFdsToClose()) wakeReceiver();
      // Counted from this pass, not from the planned time, so a late patrol is not followed by a
      // burst of catch-up passes.
      next = now + kPatrolInterval;
      continue;
    }
    // The same condition the API waits on; SCTCleanup wakes it to stop.
    waiters.wait_until(lock, toTimePoint(next));
  }
  --threads;
}

// Waits on the layer's condition for up to `pause`, but not past `deadline`.
void pauseFor(Layer& l, std::unique_lock<std::mutex>& lock, SctTime deadline) {
  // With a 100 ms timeout a caller waits up to 70 ms and then up to 30 ms. Waking early is
  // harmless because callers check their condition again.
  const SctTime until = std::min(sctNow() + kApiPause, deadline);
  l.waiters.wait_until(lock, toTimePoint(until));
}

}  // namespace

// Returns 1 both for a new layer and for one already running; there is no count of starts, so a
// single SCTCleanup ends it.
int SCTStartup() {
  std::lock_guard<std::mutex> start(startMutex());
  if (layer() != nullptr) return 1;
  auto l = std::make_unique<Layer>();
  l->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (l->wakeFd < 0) SLOG_PROC_ERROR("eventfd errno=%d", errno);
  Layer* raw = l.release();
  // Set before the threads start, or a thread that ended early would have its decrement
  // overwritten.
  raw->threads = 3;
  raw->recvThread = std::thread([raw] { raw->recvLoop(); });
  raw->sendThread = std::thread([raw] { raw->sendLoop(); });
  raw->patrolThread = std::thread([raw] { raw->patrolLoop(); });
  // Published last, so the API does not see a layer whose threads are still being created.
  layerPointer().store(raw, std::memory_order_release);
  return 1;
}

void SCTCleanup() {
  std::lock_guard<std::mutex> start(startMutex());
  Layer* l = layer();
  if (l == nullptr) return;
  // Withdrawn first so that later API calls find no layer; then the workers are stopped, joined,
  // and their descriptors closed.
  layerPointer().store(nullptr, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(l->mutex);
    // Changed under the lock so that the patrol thread cannot miss it between its check and its
    // wait.
    l->running = false;
    l->waiters.notify_all();
  }
  {
    std::lock_guard<std::mutex> s(l->sendMutex);
    l->sendWake = true;
    l->sendCv.notify_one();
  }
  l->wakeReceiver();
  l->recvThread.join();
  l->sendThread.join();
  l->patrolThread.join();
  // Only after the joins, when no worker can still poll or send on these descriptors.
  closeDescriptors(l->engine.ownedFds());
  if (l->wakeFd >= 0) ::close(l->wakeFd);
  delete l;
}

SCTLayerStats SCTGetLayerStats() {
  SCTLayerStats st;
  // Holding the start lock keeps SCTCleanup from deleting the layer while it is being counted.
  std::lock_guard<std::mutex> start(startMutex());
  Layer* l = layer();
  if (l == nullptr) return st;
  std::lock_guard<std::mutex> lock(l->mutex);
  st.started = true;
  st.sockets = static_cast<int>(l->engine.socketCount());
  st.trash = static_cast<int>(l->engine.trashCount());
  st.ports = static_cast<int>(l->engine.portCount());
  st.descriptors = static_cast<int>(l->engine.ownedFds().size());
  st.poolBlocks = static_cast<int>(l->engine.pool().freeCount());
  st.packetsInUse = static_cast<int>(l->engine.pool().inUse());
  st.threads = l->threads.load();
  return st;
}

int SCTSocket() {
  Layer* l = layer();
  if (l == nullptr) {
    SLOG_PROC("layer not started");
    return 0;
  }
  std::lock_guard<std::mutex> lock(l->mutex);
  return l->engine.createSocket(sctNow());
}

bool SCTSetOpt(int id, int option, uint32_t value) {
  Layer* l = layer();
  if (l == nullptr || option != SCTOptMSS) return false;
  std::lock_guard<std::mutex> lock(l->mutex);
  const bool ok = l->engine.setMss(id, value);
  if (!ok) SLOG_PROC("option %d value %u refused for %x", option, value, static_cast<unsigned>(id));
  return ok;
}

int SCTBind(int id, int udpFd) {
  Layer* l = layer();
  if (l == nullptr) return -1;
  std::lock_guard<std::mutex> lock(l->mutex);
  SctSocket* s = l->engine.find(id);
  if (s == nullptr) {
    SLOG_PROC("no socket %x", static_cast<unsigned>(id));
    return -1;
  }
  // A socket can be bound only once, while still in its first state.
  if (s->state() != SctState::Created) {
    SLOG_PROC("psock->s_Status==%d", static_cast<int>(s->state()));
    return -1;
  }
  int type = 0;
  socklen_t len = sizeof type;
  // 0 is refused along with negative values, since this code uses 0 for "no socket".
  if (udpFd <= 0 || ::getsockopt(udpFd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM) {
    SLOG_PROC("descriptor %d is not a datagram socket", udpFd);
    return -1;
  }
  sockaddr_in local{};
  socklen_t alen = sizeof local;
  // Port 0 means that the descriptor was not bound yet, so there is no local port to give the
  // engine.
  if (::getsockname(udpFd, reinterpret_cast<sockaddr*>(&local), &alen) != 0 || local.sin_family != AF_INET ||
      local.sin_port == 0) {
    SLOG_PROC("descriptor %d has no bound IPv4 port", udpFd);
    return -1;
  }
  const int flags = ::fcntl(udpFd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(udpFd, F_SETFL, flags | O_NONBLOCK) != 0) {
    SLOG_PROC("fcntl %d F_SETFL error", udpFd);
    return -1;
  }
  // Room for a burst at the pacing rate; a smaller system limit is fine.
  const int bytes = kSocketBufferBytes;
  ::setsockopt(udpFd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  ::setsockopt(udpFd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  if (!l->engine.bind(id, udpFd, ntohs(local.sin_port), local.sin_addr)) return -1;
  return 1;
}

int SCTConnectTimeOut(int id, const char* host, uint16_t port, int ms) {
  Layer* l = layer();
  if (l == nullptr) return -1;
  SLOG_PROC("connecting %s:%d", host ? host : "(null)", static_cast<int>(port));
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  if (host == nullptr || ::inet_pton(AF_INET, host, &peer.sin_addr) != 1 || port == 0) {
    SLOG_PROC("bad address");
    return -1;
  }
  // A negative timeout counts as 0, which leaves one look at the state before giving up.
  const SctTime deadline = sctNow() + static_cast<SctTime>(std::max(ms, 0)) * kSctMs;
  std::unique_lock<std::mutex> lock(l->mutex);
  if (!l->running) return -1;
  // A refusal does not return here; the loop below judges by the socket's state, so an unknown id
  // gives -1 on its first turn.
  if (!l->engine.connect(id, peer, sctNow())) {
    SLOG_PROC("socket %x is not bound", static_cast<unsigned>(id));
  } else {
    // Makes the receive thread rebuild its descriptor list now instead of after a poll of up to
    // 100 ms.
    l->wakeReceiver();
  }
  for (;;) {
    // Looked up on each turn because pauseFor releases the lock, and the socket may be gone
    // afterwards.
    SctSocket* s = l->engine.find(id);
    if (s == nullptr) return -1;
    if (s->state() == SctState::Connected) return 1;
    // Depends on the order of the enum: Closing and the states after it count as ended.
    if (s->state() >= SctState::Closing) return -1;
    if (sctNow() >= deadline || !l->running) {
      l->engine.giveUpConnect(id);
      SLOG_PROC("connect %x timed out", static_cast<unsigned>(id));
      return -1;
    }
    pauseFor(*l, lock, deadline);
  }
}

int SCTSend(int id, const void* bytes, int length) {
  Layer* l = layer();
  if (l == nullptr) return 0;
  std::lock_guard<std::mutex> lock(l->mutex);
  const SctTime now = sctNow();
  const int r = l->engine.send(id, static_cast<const uint8_t*>(bytes), length, now);
  if (r == 0) SLOG_PROC("socket %x cannot send", static_cast<unsigned>(id));
  // The send thread may sleep up to 500 ms when idle, so this trace can also follow a quiet spell.
  if (r > 0 && now - l->lastSendPass > 200 * kSctMs)
    logProc(LogLevel::Debug, __func__, __LINE__, "Tick last time[%5d] line:%d",
            static_cast<int>((now - l->lastSendPass) / kSctMs), __LINE__);
  l->flushSignals();
  return r;
}

int SCTSendTimeOut(int id, const void* bytes, int length, int ms) {
  Layer* l = layer();
  if (l == nullptr) return 0;
  const SctTime deadline = sctNow() + static_cast<SctTime>(std::max(ms, 0)) * kSctMs;
  std::unique_lock<std::mutex> lock(l->mutex);
  for (;;) {
    const int r = l->engine.send(id, static_cast<const uint8_t*>(bytes), length, sctNow());
    l->flushSignals();
    // -1 is the one result worth waiting on; 0 (cannot send) and positive results return at once.
    // A timeout of 0 makes a single attempt.
    if (r != -1 || sctNow() >= deadline || !l->running) return r;
    pauseFor(*l, lock, deadline);
  }
}

int SCTRecv(int id, void* buffer, int size) {
  Layer* l = layer();
  if (l == nullptr) return 0;
  std::lock_guard<std::mutex> lock(l->mutex);
  return l->engine.recv(id, static_cast<uint8_t*>(buffer), size, sctNow());
}

int SCTRecvTimeOut(int id, void* buffer, int size, int ms) {
  Layer* l = layer();
  if (l == nullptr) return 0;
  const SctTime deadline = sctNow() + static_cast<SctTime>(std::max(ms, 0)) * kSctMs;
  std::unique_lock<std::mutex> lock(l->mutex);
  for (;;) {
    const int r = l->engine.recv(id, static_cast<uint8_t*>(buffer), size, sctNow());
    // As in sending, only -1 is retried, and at the deadline that same -1 is what the caller gets.
    if (r != -1 || sctNow() >= deadline || !l->running) return r;
    pauseFor(*l, lock, deadline);
  }
}

int SCTClose(int* id) {
  Layer* l = layer();
  if (id == nullptr) return 0;
  // The caller's variable is cleared before anything can fail, so closing it again passes 0 and
  // not an old id.
  const int value = *id;
  *id = 0;
  if (l == nullptr) return 0;
  std::lock_guard<std::mutex> lock(l->mutex);
  if (!l->engine.close(value, sctNow())) {
    SLOG_PROC("close %x error!", static_cast<unsigned>(value));
    return 0;
  }
  l->flushSignals();
  return 1;
}

}  // namespace samblor
