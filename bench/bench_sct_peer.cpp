/*
 * Runs a test peer on a loopback UDP socket from one thread, while the benchmark's thread
 * exchanges messages with it through queues. Each pass waits briefly, feeds datagrams to the peer,
 * then under the mutex collects finished messages, sends queued ones and lets due timers run. Once
 * the thread has started, peer_ is touched only there; callers see the queues and the copied
 * connected_ and unacked_.
 */
#include "bench_sct_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace samblor::bench {

BenchPeer::BenchPeer(scttest::PeerOptions options)
    : peer_(options, [this](const uint8_t* b, size_t n, const sockaddr_in& to) {
        ::sendto(fd_, b, n, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int big = 4 * 1024 * 1024;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  thread_ = std::thread([this] { run(); });
}

BenchPeer::~BenchPeer() {
  // Join before closing: run() uses fd_ until it next tests stop_, at most one short wait later.
  stop_ = true;
  thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool BenchPeer::connected() {
  std::lock_guard<std::mutex> l(mutex_);
  return connected_;
}

std::vector<Arrival> BenchPeer::takeArrivals() {
  std::lock_guard<std::mutex> l(mutex_);
  std::vector<Arrival> out;
  out.swap(arrivals_);
  return out;
}

void BenchPeer::push(std::vector<uint8_t> message) {
  std::lock_guard<std::mutex> l(mutex_);
  outbox_.push_back(std::move(message));
}

// A message leaves outbox_ and unacked_ is refreshed under one lock, so a caller can't catch it
// between the two.
size_t BenchPeer::pendingToSend() {
  std::lock_guard<std::mutex> l(mutex_);
  return outbox_.size() + unacked_;
}

void BenchPeer::run() {
  uint8_t buf[2048];
  while (!stop_) {
    const SctTime now = sctNow();
    // A deadline 12 ms off waits 5 ms, a past one 0, so a message pushed meanwhile is soon
    // noticed.
    const SctTime wait = std::clamp<SctTime>(peer_.nextDeadline() - now, 0, 5 * kSctMs);
    timespec ts{0, static_cast<long>(wait)};
    pollfd p{fd_, POLLIN, 0};
    ::ppoll(&p, 1, &ts, nullptr);
    // The cap lets sends and timers run even when datagrams keep coming.
    for (int k = 0; k < 256; ++k) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) break;
      peer_.onDatagram(buf, static_cast<size_t>(n), from, sctNow());
    }
    // Messages completed in the same pass share this arrival time.
    const SctTime t = sctNow();
    std::lock_guard<std::mutex> l(mutex_);
    while (auto m = peer_.receive()) {
      Arrival a;
      a.at = t;
      a.size = m->size();
      a.head.assign(m->begin(), m->begin() + static_cast<long>(std::min<size_t>(16, m->size())));
      arrivals_.push_back(std::move(a));
    }
    connected_ = peer_.connected();
    // Keep a few messages in flight, like an encoder handing frames to the transport.
    while (!outbox_.empty() && peer_.unacked() < 400 && peer_.send(outbox_.front(), t)) outbox_.pop_front();
    unacked_ = peer_.unacked();
    if (t >= peer_.nextDeadline()) peer_.tick(t);
  }
}

}  // namespace samblor::bench
