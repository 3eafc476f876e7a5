/*
 * Forwards UDP datagrams between a client and a target through two loopback sockets, delaying,
 * copying or losing them on the way. A thread started by the constructor reads both sockets, asks
 * the Impairment of that direction for delays and queues the copies by due time; a later pass of
 * its loop sends what is due. One mutex guards the queue, the impairments, the counters and the
 * stop flag, which the public methods share with the thread.
 */
#include "net/sct/ImpairmentRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "net/sct/SctTime.h"

namespace samblor::scttest {

namespace {
int udpLoopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int big = 4 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

ImpairmentRelay::ImpairmentRelay(uint16_t targetPort, ImpairmentConfig toTarget, ImpairmentConfig toClient)
    : target_(targetPort), toTarget_(std::move(toTarget)), toClient_(std::move(toClient)) {
  front_ = udpLoopback();
  back_ = udpLoopback();
  // The relay works without the pipe too: poll ignores negative descriptors, and its timeout of at
  // most 100 ms brings run() back to check stop_.
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  if (front_ >= 0) {
    // The socket was bound with port 0, so the kernel chose the port and it has to be read back.
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  // Started last, because run() reads the descriptors without taking the lock.
  thread_ = std::thread([this] { run(); });
}

ImpairmentRelay::~ImpairmentRelay() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stop_ = true;
  }
  if (wake_[1] >= 0) {
    [[maybe_unused]] ssize_t n = ::write(wake_[1], "x", 1);
  }
  // run() may still be using the descriptors, so they are closed only after the join.
  thread_.join();
  for (int fd : {front_, back_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

ImpairmentStats ImpairmentRelay::toTargetStats() {
  std::lock_guard<std::mutex> l(mutex_);
  return toTarget_.stats();
}
ImpairmentStats ImpairmentRelay::toClientStats() {
  std::lock_guard<std::mutex> l(mutex_);
  return toClient_.stats();
}
std::map<int, uint64_t> ImpairmentRelay::controlTypesToClient() {
  std::lock_guard<std::mutex> l(mutex_);
  return typesToClient_;
}
std::map<int, uint64_t> ImpairmentRelay::controlTypesToTarget() {
  std::lock_guard<std::mutex> l(mutex_);
  return typesToTarget_;
}
void ImpairmentRelay::setToTarget(ImpairmentConfig c) {
  std::lock_guard<std::mutex> l(mutex_);
  // The new Impairment starts with zero statistics and a freshly seeded generator. Packets already
  // in pending_ keep their due times.
  toTarget_ = Impairment(std::move(c));
}
void ImpairmentRelay::setToClient(ImpairmentConfig c) {
  std::lock_guard<std::mutex> l(mutex_);
  toClient_ = Impairment(std::move(c));
}

void ImpairmentRelay::run() {
  uint8_t buf[65536];
  sockaddr_in targetAddr{};
  targetAddr.sin_family = AF_INET;
  targetAddr.sin_port = htons(target_);
  targetAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (;;) {
    int timeoutMs = 100;
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (stop_) return;
      // Send what is due.
      const SctTime now = sctNow();
      while (!pending_.empty() && pending_.begin()->first <= now) {
        const Pending& p = pending_.begin()->second;
        if (p.toTarget) {
          ::sendto(back_, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr*>(&targetAddr), sizeof targetAddr);
        } else if (haveClient_) {
          ::sendto(front_, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr*>(clientAddr_), sizeof(sockaddr_in));
        }
        pending_.erase(pending_.begin());
      }
      if (!pending_.empty()) {
        const SctTime wait = pending_.begin()->first - now;
        // Rounds down: 2.7 ms left waits 2, and less than 1 ms polls without blocking, so a packet
        // is not overslept.
        timeoutMs = static_cast<int>(std::clamp<SctTime>(wait / kSctMs, 0, 100));
      }
    }
    pollfd p[3] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    ::poll(p, 3, timeoutMs);
    if (p[2].revents & POLLIN) {
      [[maybe_unused]] ssize_t n = ::read(wake_[0], buf, sizeof buf);
    }
    for (int side = 0; side < 2; ++side) {
      if (!(p[side].revents & POLLIN)) continue;
      // The sockets do not block, so recvfrom fails once one is drained. The cap of 256 lets due
      // packets go out under steady traffic.
      for (int k = 0; k < 256; ++k) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(p[side].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) break;
        std::lock_guard<std::mutex> l(mutex_);
        const bool toTarget = side == 0;
        if (toTarget) {
          // The latest sender to the front socket becomes the client that answers go to.
          std::memcpy(clientAddr_, &from, sizeof from);
          haveClient_ = true;
        }
        const PacketInfo info = inspectPacket(buf, static_cast<size_t>(n));
        if (info.kind == PacketKind::Control) ++(toTarget ? typesToTarget_ : typesToClient_)[info.controlType];
        const SctTime now = sctNow();
        // A lost packet yields no delays and queues nothing. Copies with equal due times leave in
        // the order they were queued.
        for (SctTime d : (toTarget ? toTarget_ : toClient_).fate(buf, static_cast<size_t>(n)))
          pending_.emplace(now + d, Pending{toTarget, std::vector<uint8_t>(buf, buf + n)});
      }
    }
  }
}

}  // namespace samblor::scttest
