// SCT goodput on loopback with our transport at both ends, beside plain TCP on the same loopback,
// in interleaved repetitions (median, min, max and the ratio SCT / TCP).
//
//   bench_sct_ends [--seconds N] [--runs N]
//
// The phone end is the process's SCT layer (SCTSocket ... SCTConnectTimeOut). The transport only
// ever connects, so the device end is a second SctEngine, run here on a thread of its own, whose
// socket connects too; a small meeting point on a third UDP port answers both handshakes (each
// end learns the other's socket id, and both start from the phone's initial sequence number) and
// then forwards every datagram unchanged between the two ends. Both the sender and the receiver
// of every message are therefore our socket code. Messages are 40 KB, as fast as the sender takes
// them, in each direction.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "net/sct/SCT.h"
#include "net/sct/SctEngine.h"
#include "net/sct/SctWire.h"
#include "platform/Log.h"

namespace {

using namespace samblor;

constexpr size_t kMessage = 40 * 1024;

int udpSocket(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int size = 2 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (port) *port = ntohs(a.sin_port);
  return fd;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

class UdpOut : public SctOutput {
 public:
  bool sendDatagram(int fd, const sockaddr_in& to, const uint8_t* bytes, size_t length) override {
    return ::sendto(fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(length);
  }
};

// The meeting point: answers the handshakes of the two ends, then relays datagrams between them.
class Meeting {
 public:
  Meeting() {
    fd_ = udpSocket(&port_);
    thread_ = std::thread([this] { run(); });
  }
  ~Meeting() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // The phone's initial sequence number, once its first handshake arrived (0 before).
  uint32_t phoneIsn() const { return phoneIsn_.load(); }
  // Which source port is the phone's (the other is the device's).
  void setPhonePort(uint16_t p) { phonePort_ = p; }

 private:
  struct End {
    sockaddr_in addr{};
    uint32_t id = 0;
    SctHandshake hs;
    bool cookieSent = false, confirmed = false;
  };
  void answer(End& e, End& other) {
    if (e.id == 0 || (e.confirmed && other.id == 0)) return;
    SctHandshake r = e.hs;
    if (!e.confirmed) {
      r.reqType = 1;
      r.cookie = 0x5a5a;
    } else {
      r.reqType = -1;
      r.version = kSctVersion;
      r.socketId = other.id;
      r.flowWindow = kSctFlowWindow;
    }
    uint8_t buf[kSctHandshakeSize];
    const size_t n = sctWriteHandshake(buf, sizeof buf, e.id, r);
    ::sendto(fd_, buf, n, 0, reinterpret_cast<const sockaddr*>(&e.addr), sizeof e.addr);
  }
  void run() {
    std::vector<uint8_t> buf(SctPacket::kCapacity);
    End phone, device;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) break;
        const bool fromPhone = ntohs(from.sin_port) == phonePort_;
        End& e = fromPhone ? phone : device;
        End& other = fromPhone ? device : phone;
        const SctDatagram d = sctClassify(buf.data(), static_cast<size_t>(n));
        if (d.kind == SctDatagram::Kind::Control && d.control.type == kSctHandshake && d.control.dstId == 0) {
          e.addr = from;
          e.hs = sctReadHandshake(d.body, d.bodyLength);
          e.id = e.hs.socketId;
          e.confirmed = e.hs.reqType == -1 && e.hs.cookie != 0;
          if (fromPhone) phoneIsn_ = e.hs.isn;
          answer(e, other);
          if (e.confirmed && other.confirmed) answer(other, e);
          continue;
        }
        if (other.id == 0) continue;
        ::sendto(fd_, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&other.addr),
                 sizeof other.addr);
      }
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  uint16_t phonePort_ = 0;
  std::atomic<uint32_t> phoneIsn_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The device end: an engine of its own, driven by one thread (datagrams in, sends due, patrol).
class DeviceEnd {
 public:
  explicit DeviceEnd(std::function<uint32_t()> random) : engine_(out_, std::move(random)) {}
  ~DeviceEnd() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : engine_.ownedFds()) ::close(fd);
  }
  bool connect(uint16_t meetingPort) {
    std::lock_guard<std::mutex> l(m_);
    const SctTime now = sctNow();
    id_ = engine_.createSocket(now);
    uint16_t port = 0;
    const int fd = udpSocket(&port);
    if (!engine_.setMss(id_, 1500) || !engine_.bind(id_, fd, port, in_addr{htonl(INADDR_LOOPBACK)})) return false;
    fd_ = fd;
    if (!engine_.connect(id_, loopback(meetingPort), now)) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  bool connected() {
    std::lock_guard<std::mutex> l(m_);
    SctSocket* s = engine_.find(id_);
    return s && s->state() == SctState::Connected;
  }
  int send(const uint8_t* p, int n) {
    std::lock_guard<std::mutex> l(m_);
    return engine_.send(id_, p, n, sctNow());
  }
  int recv(uint8_t* p, int n) {
    std::lock_guard<std::mutex> l(m_);
    return engine_.recv(id_, p, n, sctNow());
  }

 private:
  void run() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);  // packets are paced 100 µs apart
    std::vector<uint8_t> buf(SctPacket::kCapacity);
    SctTime nextPatrol = sctNow();
    while (!stop_) {
      SctTime next;
      {
        std::lock_guard<std::mutex> l(m_);
        SctTime now = sctNow();
        for (int k = 0; k < 64; ++k) {
          sockaddr_in from{};
          socklen_t len = sizeof from;
          const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
          if (n <= 0) break;
          engine_.onDatagram(fd_, buf.data(), static_cast<size_t>(n), from, now);
        }
        now = sctNow();
        if (now >= nextPatrol) {
          engine_.patrol(now);
          nextPatrol = now + 100 * kSctMs;
        }
        next = std::min(engine_.sendDue(now), nextPatrol);
        engine_.signals() = SctSignals{};
      }
      // At most 1 ms asleep: a message queued by another thread is picked up by the next pass.
      const SctTime wait = std::min<SctTime>(next - sctNow(), kSctMs);
      if (wait <= 0) continue;
      pollfd p{fd_, POLLIN, 0};
      const timespec ts{0, static_cast<long>(wait)};
      ::ppoll(&p, 1, &ts, nullptr);
    }
  }
  UdpOut out_;
  SctEngine engine_;
  std::mutex m_;
  int id_ = 0, fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// MB/s of one direction over `seconds`, counted from the first send to the last full arrival.
struct Pair {
  Meeting meeting;
  std::unique_ptr<DeviceEnd> device;
  int phone = 0;
  bool ok = false;

  Pair() {
    uint16_t phonePort = 0;
    const int fd = udpSocket(&phonePort);
    meeting.setPhonePort(phonePort);
    phone = SCTSocket();
    SCTSetOpt(phone, SCTOptMSS, 1500);
    if (SCTBind(phone, fd) != 1) return;
    int connected = 0;
    std::thread c([&] { connected = SCTConnectTimeOut(phone, "127.0.0.1", meeting.port(), 5000); });
    const double until = benchsupport::nowMs() + 5000;
    while (meeting.phoneIsn() == 0 && benchsupport::nowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint32_t isn = meeting.phoneIsn();
    int calls = 0;
    // The engine draws a socket id, then the initial sequence number: the latter is the phone's.
    device = std::make_unique<DeviceEnd>([&calls, isn]() -> uint32_t { return calls++ == 0 ? 0x1234567u : isn; });
    const bool started = isn != 0 && device->connect(meeting.port());
    c.join();
    const double until2 = benchsupport::nowMs() + 5000;
    while (started && !device->connected() && benchsupport::nowMs() < until2)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ok = connected == 1 && started && device->connected();
    if (!ok)
      std::fprintf(stderr, "phone connect %d, phone isn %u, device started %d, connected %d\n", connected, isn,
                   started ? 1 : 0, started && device->connected() ? 1 : 0);
  }
  ~Pair() {
    if (phone) SCTClose(&phone);
    device.reset();
  }
};

double phoneToDevice(Pair& p, double seconds) {
  std::vector<uint8_t> msg(kMessage, 0x5a), buf(kMessage);
  std::atomic<uint64_t> got{0};
  std::atomic<bool> done{false};
  double last = 0;
  std::thread reader([&] {
    while (!done) {
      const int n = p.device->recv(buf.data(), static_cast<int>(buf.size()));
      if (n > 0) {
        got += static_cast<uint64_t>(n);
        last = benchsupport::nowMs();
      } else if (n == 0) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  const double start = benchsupport::nowMs();
  uint64_t sent = 0;
  while (benchsupport::nowMs() - start < seconds * 1000) {
    if (SCTSendTimeOut(p.phone, msg.data(), static_cast<int>(msg.size()), 5000) <= 0) break;
    sent += msg.size();
  }
  const double deadline = benchsupport::nowMs() + 20000;
  while (got.load() < sent && benchsupport::nowMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done = true;
  reader.join();
  if (got.load() < sent) return 0;
  return static_cast<double>(got.load()) / 1e6 / ((last - start) / 1000);
}

double deviceToPhone(Pair& p, double seconds) {
  std::vector<uint8_t> msg(kMessage, 0xa5), buf(kMessage);
  std::atomic<uint64_t> sent{0};
  std::atomic<bool> sending{true};
  const double start = benchsupport::nowMs();
  std::thread writer([&] {
    while (benchsupport::nowMs() - start < seconds * 1000) {
      const int n = p.device->send(msg.data(), static_cast<int>(msg.size()));
      if (n > 0) sent += static_cast<uint64_t>(n);
      else if (n == 0) break;
      else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    sending = false;
  });
  uint64_t got = 0;
  double last = start;
  const double deadline = start + seconds * 1000 + 20000;
  while ((sending || got < sent.load()) && benchsupport::nowMs() < deadline) {
    const int n = SCTRecvTimeOut(p.phone, buf.data(), static_cast<int>(buf.size()), 200);
    if (n == 0) break;
    if (n > 0) {
      got += static_cast<uint64_t>(n);
      last = benchsupport::nowMs();
    }
  }
  writer.join();
  if (got < sent.load()) return 0;
  return static_cast<double>(got) / 1e6 / ((last - start) / 1000);
}

// TCP on the same loopback: length-prefixed 40 KB messages, read whole on the other side.
double tcpRun(double seconds) {
  const int lsock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  ::bind(lsock, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(lsock, 1);
  socklen_t al = sizeof a;
  ::getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &al);
  std::atomic<uint64_t> got{0};
  double last = 0;
  std::thread server([&] {
    const int c = ::accept(lsock, nullptr, nullptr);
    std::vector<uint8_t> buf(kMessage);
    for (;;) {
      uint32_t len = 0;
      if (::recv(c, &len, 4, MSG_WAITALL) != 4 || len > kMessage) break;
      if (::recv(c, buf.data(), len, MSG_WAITALL) != static_cast<ssize_t>(len)) break;
      got += len;
      last = benchsupport::nowMs();
    }
    ::close(c);
  });
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::vector<uint8_t> msg(kMessage + 4, 0x5a);
  const uint32_t len = kMessage;
  std::memcpy(msg.data(), &len, 4);
  const double start = benchsupport::nowMs();
  while (benchsupport::nowMs() - start < seconds * 1000) ::send(s, msg.data(), msg.size(), MSG_NOSIGNAL);
  ::shutdown(s, SHUT_WR);
  server.join();
  ::close(s);
  ::close(lsock);
  return static_cast<double>(got.load()) / 1e6 / ((last - start) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(0.5, std::atof(argv[i + 1]));
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  setLogLevel(LogLevel::Warning);
  SCTStartup();
  benchsupport::Figure up{"SCT phone -> device vs TCP", "MB/s", {}, {}};
  benchsupport::Figure down{"SCT device -> phone vs TCP", "MB/s", {}, {}};
  for (int r = 0; r < runs; ++r) {
    const bool tcpFirst = r % 2 == 1;
    double tcp = tcpFirst ? tcpRun(seconds) : 0;
    Pair pair;
    if (!pair.ok) {
      std::fprintf(stderr, "SCT ends did not connect\n");
      return 1;
    }
    const double u = phoneToDevice(pair, seconds);
    const double d = deviceToPhone(pair, seconds);
    if (!tcpFirst) tcp = tcpRun(seconds);
    up.ours.push_back(u);
    down.ours.push_back(d);
    up.reference.push_back(tcp);
    down.reference.push_back(tcp);
  }
  std::printf("SCT with our socket code at both ends on loopback (no loss), beside TCP; 40 KB messages, %.1f s a run, %d runs\n",
              seconds, runs);
  benchsupport::printFigure(up);
  benchsupport::printFigure(down);
  std::printf("ratio: SCT / TCP median goodput (0 means a run lost data)\n");
  SCTCleanup();
  return 0;
}
