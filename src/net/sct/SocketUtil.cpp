/*
 * Wraps POSIX sockets, clocks and a registry of thread names in plain functions. Descriptor 0
 * stands for no socket, so the open functions pass new descriptors through avoidZero. Sockets are
 * non-blocking and the timed calls wait in poll; those that retry measure their limit on the
 * monotonic clock, which wall-clock changes do not disturb. Log lines start with LogPrefix, which
 * joins the local time to the name the calling thread registered, looked up under the registry
 * mutex.
 */
#include "net/sct/SocketUtil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Log.h"

namespace samblor {
namespace {

// The format must be a string literal, because it is pasted onto "%s". Do not log while holding
// registryMutex: LogPrefix locks it again through ThreadNameFind, and std::mutex is not recursive.
#define SU_LOG(level, fmt, ...) \
  ::samblor::logProc((level), __func__, __LINE__, "%s" fmt, LogPrefix().c_str(), ##__VA_ARGS__)
#define SU_DEBUG(fmt, ...) SU_LOG(::samblor::LogLevel::Debug, fmt, ##__VA_ARGS__)
#define SU_ERROR(fmt, ...) SU_LOG(::samblor::LogLevel::Error, fmt, ##__VA_ARGS__)

// Descriptor 0 means failure at this interface, so a socket that lands on 0 (standard input was
// closed) is moved to a higher number instead of being reported as a failure and leaked.
int avoidZero(int fd) {
  if (fd != 0) return fd;
  // The duplicate gets the lowest free number from 1 upwards and refers to the same open socket,
  // so closing 0 afterwards loses nothing.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  close(fd);
  return moved < 0 ? -1 : moved;
}

// Returns poll's result: positive when ready, 0 on timeout, negative on error. Errors and hang-ups
// also count as ready, so callers learn the real outcome from their next socket call.
int waitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  // poll takes a negative timeout as endless waiting; here it means no waiting.
  if (ms < 0) ms = 0;
  return poll(&p, 1, ms);
}

// The output must have room for kSockAddrTextSize bytes; it becomes an empty string if the
// conversion fails.
void formatAddress(const sockaddr_in& sa, char* out) {
  char text[INET_ADDRSTRLEN] = {0};
  if (!inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text)) text[0] = 0;
  std::snprintf(out, kSockAddrTextSize, "%s", text);
}

}  // namespace

// ---- sockets

int UdpOpen() {
  int fd = avoidZero(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd < 0) {
    SU_ERROR("socket error %d", errno);
    return 0;
  }
  if (SockSetNonBlock(fd) != 0) {
    close(fd);
    return 0;
  }
  SU_DEBUG("socket=%d", fd);
  return fd;
}

// Returns 0 for success and 1 for failure, the reverse of the open functions. The current flags
// are read first so that setting O_NONBLOCK keeps the others.
int SockSetNonBlock(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    SU_ERROR("fcntl %d F_SETFL error", fd);
    return 1;
  }
  return 0;
}

// Binds on every local IPv4 interface; port 0 lets the kernel pick a free one.
int UdpOpenAndBind(uint16_t port) {
  int fd = UdpOpen();
  if (fd <= 0) return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    SU_ERROR("Bind error %d", errno);
    SockClose(&fd);
    return 0;
  }
  return fd;
}

// Takes a pointer so that the caller's variable can be zeroed: a second call then stops at the
// guard instead of closing a number the system may have given to another file. A negative
// descriptor is returned unchanged.
int SockCloseLocate(int* fd, const char* function, int line) {
  if (!fd || *fd <= 0) return fd ? *fd : 0;
  SU_DEBUG("sock=%d  %s:%d", *fd, function ? function : "", line);
  close(*fd);
  *fd = 0;
  return 0;
}

// Waits once in poll, then retries the read every 5 ms until the limit, counted from the start of
// the call, has passed. If poll used 80 of 100 ms, about 20 remain for retries. Returns the
// datagram's size, or 0 for a timeout, bad arguments or an empty datagram.
int UdpRecvFromTimeOut(int fd, char* address, uint16_t* port, void* buffer, int size, int ms) {
  if (size <= 0 || fd <= 0 || !buffer) return 0;
  const uint64_t start = ClockGetMonotonicUs();
  if (waitFor(fd, POLLIN, ms) <= 0) return 0;
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ssize_t n;
  while (true) {
    // recvfrom overwrites the length, so it is restored to the full size before each attempt.
    fromLength = sizeof from;
    n = recvfrom(fd, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n > 0) break;
    if (ClockGetMonotonicUs() - start >= static_cast<uint64_t>(ms) * 1000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (n <= 0) return 0;  // nothing to report: the outputs stay as they were
  if (port) *port = ntohs(from.sin_port);
  if (address) formatAddress(from, address);
  return static_cast<int>(n);
}

// Takes a numeric IPv4 address only, since inet_pton resolves no names. Returns the bytes sent, 0
// for unusable arguments, and -1 for a bad address or a failed send, which on a non-blocking
// socket includes a full send buffer.
int UdpSendTo(int fd, const char* address, uint16_t port, const void* bytes, int length) {
  if (length <= 0 || fd <= 0 || !address || !bytes) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &to.sin_addr) != 1) {
    SU_ERROR("bad address");
    return -1;
  }
  return static_cast<int>(sendto(fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                                 reinterpret_cast<sockaddr*>(&to), sizeof to));
}

int TcpOpen() {
  int fd = avoidZero(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd < 0) {
    SU_ERROR("socket error %d", errno);
    return 0;
  }
  int on = 1;
  // Keep-alive probes let the kernel notice a vanished peer on an otherwise idle connection.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  if (SockSetNonBlock(fd) != 0) {
    close(fd);
    return 0;
  }
  SU_DEBUG("socket=%d", fd);
  return fd;
}

// Returns 1 on success and 0 on failure; both outputs are optional and written only on success.
// getaddrinfo blocks, and no time limit applies to it here.
int GetDomainnameInfo(const char* host, uint16_t port, char* address, sockaddr_in* out) {
  if (!host || !*host) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;  // the interface is IPv4: take the first IPv4 result
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // Enough for 65535, the longest port text, with its terminator.
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  addrinfo* result = nullptr;
  int rc = getaddrinfo(host, service, &hints, &result);
  if (rc != 0 || !result) {
    std::fprintf(stderr, "getaddrinfo: %s to %s:%s\n", gai_strerror(rc), host, service);
    if (result) freeaddrinfo(result);
    return 0;
  }
  sockaddr_in sa{};
  std::memcpy(&sa, result->ai_addr, std::min<size_t>(sizeof sa, result->ai_addrlen));
  freeaddrinfo(result);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (address) formatAddress(sa, address);
  if (out) *out = sa;
  return 1;
}

// Asks for zero bytes, so no stream data is consumed. A call that merely would block or was
// interrupted still counts as connected.
int TcpConnectCheck(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 0, 0);
  if (n >= 0 || errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 1;
  SU_ERROR("connect error!");
  return 0;
}

// Starts a non-blocking connect, waits until the socket turns writable, then reads the outcome.
// Returns the descriptor, which the caller must close, or 0.
int TcpOpenConnectTimeOut(const char* host, uint16_t port, int ms) {
  int fd = TcpOpen();
  if (fd <= 0) return 0;
  sockaddr_in sa{};
  char address[kSockAddrTextSize] = {0};
  if (!GetDomainnameInfo(host, port, address, &sa)) {
    SockClose(&fd);
    return 0;
  }
  // The clock starts after the name lookup, so a slow resolver can make the whole call longer than
  // the given limit.
  const uint64_t deadline = ClockGetMonotonicUs() + static_cast<uint64_t>(std::max(ms, 0)) * 1000;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
  // An interrupted connect carries on in the background just like one in progress, so both are
  // waited for below.
  if (errno != EINPROGRESS && errno != EINTR) {
    SU_DEBUG("tcp connect error %d", errno);
    SockClose(&fd);
    return 0;
  }
  uint64_t now;
  while ((now = ClockGetMonotonicUs()) < deadline) {
    // Rounded up: with 400 us left, (400 + 999) / 1000 gives 1 ms, where plain division would give
    // 0 and make poll return at once.
    int remainingMs = static_cast<int>((deadline - now + 999) / 1000);
    if (waitFor(fd, POLLOUT, remainingMs) > 0) {
      // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
      int pending = 0;
      socklen_t len = sizeof pending;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
        SU_ERROR("getsockopt  fail,connected  fail");
        break;
      }
      if (pending != 0) {  // refused or unreachable: no point in waiting for the deadline
        SU_DEBUG("tcp connect error %d", pending);
        break;
      }
      int ok = TcpConnectCheck(fd);
      SU_DEBUG("tcp connect error %d", ok);
      if (ok == 1) return fd;
      break;
    }
    // Reached when poll timed out or failed; the pause keeps repeated failures from spinning until
    // the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  SockClose(&fd);
  return 0;
}

// Returns the number of bytes read, -1 when nothing came in time and the call may be repeated, or
// 0 when the peer closed the stream, an error ended it or the arguments were unusable.
int TcpRecvTimeOut(int fd, void* buffer, int length, int ms) {
  if (fd <= 0 || !buffer || length <= 0) return 0;
  int ready = waitFor(fd, POLLIN, ms);
  if (ready == 0) return -1;
  if (ready < 0) return errno == EINTR ? -1 : 0;
  ssize_t n = recv(fd, buffer, static_cast<size_t>(length), 0);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) return 0;
  // Readiness can be gone by the time of the read, so these errors mean try again, not a lost
  // connection.
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return -1;
  SU_ERROR("errno=%d", errno);
  return 0;
}

// Returns the full length, -1 when time ran out, or 0 for an error or unusable arguments. The -1
// does not say how much was already sent, so the caller cannot resume the message from it.
int TcpSendTimeOut(int fd, const void* bytes, int length, int ms) {
  if (length <= 0) return 0;
  if (fd <= 0 || !bytes) return 0;
  // Everything or a failure: a partial send leaves a torn message on the stream, so the rest is
  // sent as the socket takes it, all within the one time limit.
  const auto* at = static_cast<const uint8_t*>(bytes);
  const uint64_t deadline = ClockGetMonotonicUs() + static_cast<uint64_t>(std::max(ms, 0)) * 1000;
  int sent = 0;
  while (sent < length) {
    const uint64_t now = ClockGetMonotonicUs();
    // Before anything is sent, an expired limit still allows one poll without waiting. With a
    // limit of 0 and 10 bytes, a socket that takes all 10 gives 10; one that takes 4 gives -1 on
    // the next round.
    if (now >= deadline && sent > 0) return -1;
    const int left = now >= deadline ? 0 : static_cast<int>((deadline - now + 999) / 1000);
    const int ready = waitFor(fd, POLLOUT, left);
    if (ready == 0) return -1;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    // MSG_NOSIGNAL: a peer that has gone must give an error, not end the process with SIGPIPE.
    const ssize_t n = send(fd, at + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    // The socket took nothing this time; the loop polls again under the same deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    SU_ERROR("errno=%d", errno);
    return 0;
  }
  return sent;
}

// ---- clocks

uint64_t ClockGetNs(uint64_t* ns) {
  // The result is whole seconds since the epoch, while the output gets the full time in
  // nanoseconds. This clock can be set back or forward, so do not measure intervals with it.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ns) *ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  return static_cast<uint64_t>(ts.tv_sec);
}

void ClockGetUs(uint64_t* us) {
  uint64_t ns = 0;
  ClockGetNs(&ns);
  if (us) *us = ns / 1000;
}

void ClockGetTimeval(timeval* tv) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (tv) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
  }
}

void ClockGetTimespec(timespec* ts) {
  if (ts) clock_gettime(CLOCK_REALTIME, ts);
}

// Counts from an arbitrary start, so values compare only with each other, not with those of
// ClockGetNs.
uint64_t ClockGetMonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ClockGetMonotonicUs() { return ClockGetMonotonicNs() / 1000; }

// ---- thread registry

namespace {

struct ThreadEntry {
  pthread_t thread;
  char name[kThreadNameSize];
};

// Both live as long as the process: transport threads may still log while statics are destroyed.
std::mutex& registryMutex() {
  // Initialisation of a function-local static is thread-safe, so the first use may come from any
  // thread.
  static std::mutex* m = new std::mutex;
  return *m;
}

// In registration order.
std::vector<ThreadEntry>& registry() {
  // Hold registryMutex for as long as the returned reference is in use.
  static auto* entries = new std::vector<ThreadEntry>;
  return *entries;
}

}  // namespace

// Keeps one entry per thread: registering again replaces the name. A null name is stored as empty,
// and one too long for the entry is cut.
void ThreadNameRegister(const char* name) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto& entries = registry();
  const pthread_t self = pthread_self();
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const ThreadEntry& e) { return pthread_equal(e.thread, self); });
  // The iterator is taken from insert because growing the vector invalidates earlier ones.
  if (it == entries.end()) it = entries.insert(entries.end(), ThreadEntry{self, {0}});
  std::snprintf(it->name, sizeof it->name, "%s", name ? name : "");
}

// Call this on the registered thread before it ends: the system may reuse its pthread_t, and a
// leftover entry would lend the old name to a new thread. Without an entry it does nothing.
void ThreadNameUnregister() {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto& entries = registry();
  const pthread_t self = pthread_self();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const ThreadEntry& e) { return pthread_equal(e.thread, self); }),
                entries.end());
}

// Returns a copy, which stays valid once the lock is released and the entry changes; empty for an
// unregistered thread.
std::string ThreadNameFind() {
  std::lock_guard<std::mutex> lock(registryMutex());
  const pthread_t self = pthread_self();
  for (const auto& e : registry())
    if (pthread_equal(e.thread, self)) return std::string(e.name, strnlen(e.name, sizeof e.name));
  return {};
}

void LogTimeNow(timeval* tv) { ClockGetTimeval(tv); }

std::string LogPrefix() {
  timeval tv{};
  LogTimeNow(&tv);
  tm parts{};
  time_t seconds = tv.tv_sec;
  // localtime_r fills the caller's own struct, where localtime would share one between threads
  // that log at the same time.
  localtime_r(&seconds, &parts);
  char text[96];
  // Microseconds are cut to milliseconds, so 45678 prints as .045. A thread without a name shows
  // empty brackets.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld [%s] ", parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<long>(tv.tv_usec / 1000), ThreadNameFind().c_str());
  return text;
}

}  // namespace samblor
