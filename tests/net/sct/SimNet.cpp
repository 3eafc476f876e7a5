/*
 * Runs a phone-side engine and a device-side peer against each other on one virtual clock. What
 * either side sends goes through schedule(), which asks that direction's impairment for delivery
 * delays and queues a copy for each. runUntil() moves the clock to the next due event, delivers
 * the datagrams that are due and then runs the timers of both sides. connect() drives that loop
 * until the handshake settles. The pattern functions build and check payloads that carry their own
 * message number.
 */
#include "net/sct/SimNet.h"

#include <arpa/inet.h>

#include <algorithm>

namespace samblor::scttest {

namespace {
// The state is static, so networks in one process share a single sequence and the values a test
// gets depend on the draws before it.
uint32_t fixedRandom() {
  static uint32_t x = 0x2545F491;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}
sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace

SimNet::SimNet(SimConfig config)
    : engine(*this, config.random ? config.random : fixedRandom),
      peer(config.peer,
           [this](const uint8_t* b, size_t n, const sockaddr_in&) { schedule(false, b, n); }),
      up(config.up),
      down(config.down),
      latency_(config.latency) {
  phoneAddr = loopback(40000);
  deviceAddr = loopback(50000);
  nextPatrol_ = now;
}

bool SimNet::sendDatagram(int fd, const sockaddr_in& to, const uint8_t* bytes, size_t length) {
  if (fd != kFd || to.sin_port != deviceAddr.sin_port) return false;
  if (recordPhone) phoneSent.push_back({now, std::vector<uint8_t>(bytes, bytes + length)});
  schedule(true, bytes, length);
  return true;
}

void SimNet::schedule(bool toDevice, const uint8_t* bytes, size_t length) {
  // Each delay returned makes one delivery, so an empty result is a loss and two entries are a
  // duplicate. The order number keeps datagrams due at the same instant in sending order.
  for (SctTime d : (toDevice ? up : down).fate(bytes, length))
    flights_.emplace(std::make_pair(now + latency_ + d, order_++), Flight{toDevice, std::vector<uint8_t>(bytes, bytes + length)});
}

void SimNet::inject(const std::vector<uint8_t>& bytes, const sockaddr_in* from) {
  engine.onDatagram(kFd, bytes.data(), bytes.size(), from ? *from : deviceAddr, now);
}

bool SimNet::runUntil(const std::function<bool()>& done, SctTime limit) {
  const SctTime end = now + limit;
  for (;;) {
    if (done()) return true;
    SctTime t = std::min({end, nextPatrol_, engine.nextSendTime(), peer.nextDeadline()});
    if (!flights_.empty()) t = std::min(t, flights_.begin()->first.first);
    if (t >= end && now >= end) return done();
    // A deadline may already have passed; the clock must not run backwards for it.
    now = std::max(now, t);
    while (!flights_.empty() && flights_.begin()->first.first <= now) {
      // Taken out of the queue before delivery, because the receiver may answer at once and
      // schedule() then adds to the same queue.
      Flight f = std::move(flights_.begin()->second);
      flights_.erase(flights_.begin());
      if (f.toDevice) {
        peer.onDatagram(f.bytes.data(), f.bytes.size(), phoneAddr, now);
      } else {
        engine.onDatagram(kFd, f.bytes.data(), f.bytes.size(), deviceAddr, now);
      }
    }
    engine.sendDue(now);
    if (now >= nextPatrol_) {
      engine.patrol(now);
      nextPatrol_ = now + 100 * kSctMs;
    }
    if (now >= peer.nextDeadline()) peer.tick(now);
    if (onStep) onStep();
    if (now >= end) return done();
  }
}

int SimNet::connect(uint32_t mssOption) {
  const int id = engine.createSocket(now);
  if (id == 0) return 0;
  if (mssOption && !engine.setMss(id, mssOption)) return 0;
  in_addr local{};
  local.s_addr = htonl(INADDR_LOOPBACK);
  if (!engine.bind(id, kFd, 40000, local) || !engine.connect(id, deviceAddr, now)) return 0;
  // This also holds when the socket has failed or is gone, so the state is checked again below.
  const bool ok = runUntil([&] {
    SctSocket* s = engine.find(id);
    return s == nullptr || s->state() != SctState::Connecting;
  }, 5 * kSctSecond);
  SctSocket* s = engine.find(id);
  return ok && s && s->state() == SctState::Connected ? id : 0;
}

// Message 1 of 6 bytes is 1, 0, 0, 0, 11, 12: the number, low byte first, then 7 + 4 and 7 + 5.
std::vector<uint8_t> patternMessage(uint32_t n, size_t size) {
  std::vector<uint8_t> m(size);
  for (size_t i = 0; i < size; ++i) m[i] = static_cast<uint8_t>((n * 7 + i) & 0xFF);
  for (size_t i = 0; i < 4 && i < size; ++i) m[i] = static_cast<uint8_t>(n >> (8 * i));
  return m;
}

int64_t checkPattern(const std::vector<uint8_t>& m) {
  if (m.size() < 4) return -1;
  uint32_t n = 0;
  for (size_t i = 0; i < 4; ++i) n |= uint32_t{m[i]} << (8 * i);
  for (size_t i = 4; i < m.size(); ++i)
    if (m[i] != static_cast<uint8_t>((n * 7 + i) & 0xFF)) return -1;
  return n;
}

}  // namespace samblor::scttest
