// SCT goodput and per-message delay on loopback through the impairment relay at 0 %, 2 % and
// 10 % random loss (each way, data and control alike), printed beside TCP on the same loopback.
//
//   bench_sct [--seconds N] [--video N]
//
// Goodput: 40 KB messages as fast as the transport takes them, phone -> device. Video: 25
// messages a second of 40 KB, each way; the delay of a message is from the moment it was handed
// to the transport to the moment the other side had all of it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_sct_peer.h"
#include "net/sct/ImpairmentRelay.h"
#include "net/sct/SCT.h"
#include "platform/Log.h"

namespace samblor::bench {
namespace {

// Used in both directions and by both transports, and also as the size of the receive buffers. 25
// of these a second is 40960 * 25 = 1024000 bytes, about 1 MB/s of video each way.
constexpr size_t kFrame = 40 * 1024;
constexpr SctTime kFramePeriod = 40 * kSctMs;  // 25 a second

// Puts the index in bytes 0 to 3 and the creation time in bytes 4 to 11, in host byte order, so
// size must be at least 12. The clock is read before the send call, so any time the transport
// blocks the sender counts as delay.
std::vector<uint8_t> message(uint32_t index, size_t size) {
  std::vector<uint8_t> m(size, static_cast<uint8_t>(index));
  const SctTime now = sctNow();
  std::memcpy(m.data(), &index, 4);
  std::memcpy(m.data() + 4, &now, 8);
  return m;
}
uint32_t indexOf(const uint8_t* p) {
  uint32_t i;
  std::memcpy(&i, p, 4);
  return i;
}
// The time starts at offset 4, which need not be aligned for an 8-byte load, hence the memcpy.
SctTime sentAtOf(const uint8_t* p) {
  SctTime t;
  std::memcpy(&t, p + 4, 8);
  return t;
}

struct Video {
  size_t sent = 0;
  size_t arrived = 0;
  bool inOrder = true;
  double p50 = 0, p99 = 0, max = 0;  // ms
};

struct Figures {
  double goodput = 0;  // MB/s
  Video up, down;
  bool ok = true;
};

// Each arrival pairs a message index with its delay in nanoseconds, listed in order of arrival.
// Position i must hold index i, so a lost message clears inOrder just as a swapped one does: 0, 1,
// 3 fails at position 2.
Video summarise(size_t sent, const std::vector<std::pair<uint32_t, SctTime>>& arrivals) {
  Video v;
  v.sent = sent;
  v.arrived = arrivals.size();
  std::vector<double> d;
  for (size_t i = 0; i < arrivals.size(); ++i) {
    if (arrivals[i].first != i) v.inOrder = false;
    d.push_back(static_cast<double>(arrivals[i].second) / kSctMs);
  }
  // The percentiles below index into d, so an empty run leaves here with its delays at 0.
  if (d.empty()) return v;
  std::sort(d.begin(), d.end());
  // With 250 delays (10 s of video) the median is d[125] and p99 is d[247].
  v.p50 = d[d.size() / 2];
  v.p99 = d[std::min(d.size() - 1, d.size() * 99 / 100)];
  v.max = d.back();
  return v;
}

// Takes an absolute time and returns at once if it has passed. A sender held up by the transport
// therefore catches up with its schedule instead of shifting every later frame.
void sleepUntil(SctTime t) {
  const SctTime now = sctNow();
  if (t > now) std::this_thread::sleep_for(std::chrono::nanoseconds(t - now));
}

scttest::ImpairmentConfig lossy(double p, uint64_t seed) {
  scttest::ImpairmentConfig c;
  c.drop = p;
  c.seed = seed;
  return c;
}

// The three stages share one connection and run in turn. The goodput stage drains the peer's
// arrivals before the video stage starts reading indexes from the same list.
Figures sctRun(double loss, int seconds, int videoSeconds) {
  Figures f;
  scttest::PeerOptions opt;
  opt.packetsPerSecond = 20000;
  BenchPeer peer(opt);
  // One loss setting for each direction, with different seeds so that the two do not share one
  // random sequence.
  scttest::ImpairmentRelay relay(peer.port(), lossy(loss, 1), lossy(loss, 2));
  SCTStartup();
  int id = SCTSocket();
  // The port stays 0 in the zeroed address, so the kernel picks a free one on loopback.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  SCTSetOpt(id, SCTOptMSS, 1500);
  // Connects to the relay's port, not the peer's, so that the traffic passes through the
  // configured loss.
  if (SCTBind(id, fd) != 1 || SCTConnectTimeOut(id, "127.0.0.1", relay.port(), 5000) != 1) {
    std::fprintf(stderr, "SCT connect failed\n");
    f.ok = false;
    return f;
  }

  // Goodput.
  {
    const SctTime start = sctNow();
    uint64_t sentBytes = 0;
    uint32_t n = 0;
    while (sctNow() - start < seconds * kSctSecond) {
      const auto m = message(n, kFrame);
      // A failed send ends the stage before its bytes are added, so the wait below does not expect
      // them.
      if (SCTSendTimeOut(id, m.data(), static_cast<int>(m.size()), 5000) <= 0) break;
      sentBytes += m.size();
      ++n;
    }
    uint64_t got = 0;
    SctTime last = start;
    const SctTime deadline = sctNow() + 20 * kSctSecond;
    while (got < sentBytes && sctNow() < deadline) {
      for (const auto& arr : peer.takeArrivals()) {
        got += arr.size;
        last = arr.at;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Divides by the time up to the last arrival, not the end of sending, so data still queued
    // when sending stops is paid for. 90 MB whose last message lands 3.6 s after the start gives
    // 25 MB/s.
    f.goodput = static_cast<double>(got) / 1e6 / (static_cast<double>(last - start) / kSctSecond);
  }

  // Video, phone -> device.
  {
    const size_t frames = static_cast<size_t>(videoSeconds) * 25;
    const SctTime start = sctNow();
    for (uint32_t i = 0; i < frames; ++i) {
      sleepUntil(start + i * kFramePeriod);
      const auto m = message(i, kFrame);
      SCTSendTimeOut(id, m.data(), static_cast<int>(m.size()), 5000);
    }
    std::vector<std::pair<uint32_t, SctTime>> arrivals;
    const SctTime deadline = sctNow() + 10 * kSctSecond;
    while (arrivals.size() < frames && sctNow() < deadline) {
      for (const auto& arr : peer.takeArrivals())
        arrivals.push_back({indexOf(arr.head.data()), arr.at - sentAtOf(arr.head.data())});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    f.up = summarise(frames, arrivals);
  }

  // Video, device -> phone.
  {
    const size_t frames = static_cast<size_t>(videoSeconds) * 25;
    // Pushing needs its own thread because this one must be receiving meanwhile: the delay is
    // taken when the receive call returns.
    std::thread pusher([&] {
      const SctTime start = sctNow();
      for (uint32_t i = 0; i < frames; ++i) {
        sleepUntil(start + i * kFramePeriod);
        peer.push(message(i, kFrame));
      }
    });
    std::vector<std::pair<uint32_t, SctTime>> arrivals;
    std::vector<uint8_t> buf(kFrame);
    // Set as pushing begins, so it covers the whole sending time plus 10 s for stragglers.
    const SctTime deadline = sctNow() + (videoSeconds + 10) * kSctSecond;
    while (arrivals.size() < frames && sctNow() < deadline) {
      const int n = SCTRecvTimeOut(id, buf.data(), static_cast<int>(buf.size()), 1000);
      // Zero ends the stage, while a negative result tries again until the deadline.
      if (n == 0) break;
      if (n > 0) arrivals.push_back({indexOf(buf.data()), sctNow() - sentAtOf(buf.data())});
    }
    // The thread uses frames and peer by reference, so it must finish before this block is left.
    pusher.join();
    f.down = summarise(frames, arrivals);
  }
  SCTClose(&id);
  return f;
}

// TCP on the same loopback: a reader of length-prefixed messages on its own thread.
Figures tcpRun(int seconds, int videoSeconds) {
  // Only goodput and up are filled in here; down keeps its zeros.
  Figures f;
  const int lsock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lsock, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(lsock, 1);
  // Reads back the port the kernel chose, and the connect below reuses the address.
  socklen_t al = sizeof a;
  ::getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &al);
  // Guards arrivals, which the server thread appends to and take() empties.
  std::mutex m;
  std::vector<Arrival> arrivals;
  std::thread server([&] {
    const int c = ::accept(lsock, nullptr, nullptr);
    std::vector<uint8_t> buf(kFrame + 4);
    for (;;) {
      uint32_t len = 0;
      // The length check keeps the body within buf. A short read, as after the shutdown at the
      // end, stops the loop.
      if (::recv(c, &len, 4, MSG_WAITALL) != 4 || len > kFrame) break;
      if (::recv(c, buf.data(), len, MSG_WAITALL) != static_cast<ssize_t>(len)) break;
      Arrival arr;
      arr.at = sctNow();
      arr.size = len;
      // 16 bytes are enough for the 12 that hold index and time.
      arr.head.assign(buf.begin(), buf.begin() + 16);
      std::lock_guard<std::mutex> l(m);
      arrivals.push_back(std::move(arr));
    }
    ::close(c);
  });
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Without this, Nagle's algorithm could hold back the tail of a message until earlier data is
  // acknowledged, and that would show up as delay.
  const int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  auto sendMsg = [&](uint32_t i) {
    auto msg = message(i, kFrame);
    const uint32_t len = static_cast<uint32_t>(msg.size());
    msg.insert(msg.begin(), reinterpret_cast<const uint8_t*>(&len), reinterpret_cast<const uint8_t*>(&len) + 4);
    ::send(s, msg.data(), msg.size(), MSG_NOSIGNAL);
  };
  auto take = [&] {
    std::lock_guard<std::mutex> l(m);
    std::vector<Arrival> out;
    // Swapping keeps the lock short and hands out each arrival once.
    out.swap(arrivals);
    return out;
  };
  {
    const SctTime start = sctNow();
    uint64_t sent = 0;
    uint32_t n = 0;
    while (sctNow() - start < seconds * kSctSecond) {
      sendMsg(n++);
      sent += kFrame;
    }
    uint64_t got = 0;
    SctTime last = start;
    while (got < sent) {
      for (const auto& arr : take()) {
        got += arr.size;
        last = arr.at;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    f.goodput = static_cast<double>(got) / 1e6 / (static_cast<double>(last - start) / kSctSecond);
  }
  {
    const size_t frames = static_cast<size_t>(videoSeconds) * 25;
    const SctTime start = sctNow();
    for (uint32_t i = 0; i < frames; ++i) {
      sleepUntil(start + i * kFramePeriod);
      sendMsg(i);
    }
    std::vector<std::pair<uint32_t, SctTime>> got;
    while (got.size() < frames) {
      for (const auto& arr : take()) got.push_back({indexOf(arr.head.data()), arr.at - sentAtOf(arr.head.data())});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    f.up = summarise(frames, got);
  }
  ::shutdown(s, SHUT_RDWR);
  ::close(s);
  // The shutdown above ends the server's blocking recv; without it this join would wait forever.
  server.join();
  ::close(lsock);
  return f;
}

void printVideo(const Video& v) {
  std::printf("  %4zu/%-4zu %-3s %7.1f %7.1f %7.1f", v.arrived, v.sent, v.inOrder ? "yes" : "NO", v.p50, v.p99, v.max);
}

}  // namespace
}  // namespace samblor::bench

int main(int argc, char** argv) {
  using namespace samblor;
  using namespace samblor::bench;
  int seconds = 3, video = 10;
  // Options are read in pairs, so a last one without a value is ignored. Text that atoi reads as 0
  // becomes 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--video")) video = std::max(1, std::atoi(argv[i + 1]));
  }
  setLogLevel(LogLevel::Warning);
  std::printf("SCT through the loopback impairment relay, beside TCP on the same loopback\n");
  std::printf("goodput: 40 KB messages for %d s; video: 25 x 40 KB a second for %d s each way\n\n", seconds, video);
  std::printf("%-14s %9s   %-34s   %-34s\n", "", "goodput", "video phone -> device", "video device -> phone");
  std::printf("%-14s %9s   %9s %-3s %7s %7s %7s   %9s %-3s %7s %7s %7s\n", "link", "MB/s", "complete", "ord",
              "p50 ms", "p99 ms", "max ms", "complete", "ord", "p50 ms", "p99 ms", "max ms");
  const Figures tcp = tcpRun(seconds, video);
  std::printf("%-14s %9.1f ", "TCP, direct", tcp.goodput);
  printVideo(tcp.up);
  std::printf("   %s\n", "(same as the other way on loopback)");
  double baseUp = 0, baseDown = 0;
  // The lossless run must come first, because the later rows are compared with its medians.
  for (double loss : {0.0, 0.02, 0.10}) {
    const Figures f = sctRun(loss, seconds, video);
    char name[32];
    std::snprintf(name, sizeof name, "SCT, %2.0f%% loss", loss * 100);
    std::printf("%-14s %9.1f ", name, f.goodput);
    printVideo(f.up);
    std::printf(" ");
    printVideo(f.down);
    if (loss == 0) {
      baseUp = f.up.p50;
      baseDown = f.down.p50;
      std::printf("\n");
    } else {
      // Extra delay is p99 under loss less the lossless median: a p99 of 95 ms over a base of 12
      // ms prints 83.
      std::printf("   extra p99: %.0f / %.0f ms\n", f.up.p99 - baseUp, f.down.p99 - baseDown);
    }
    std::fflush(stdout);
  }
  SCTCleanup();
  return 0;
}
