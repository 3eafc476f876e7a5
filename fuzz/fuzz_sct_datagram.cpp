// SCT datagram handling: a connected (or connecting) socket of the core fed with whatever the
// input says: datagrams from its peer or a stranger, time passing, sends and reads.
//
// Input: a first byte of set-up flags, then records of [op][u16 length, big-endian][bytes].

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/sct/SctEngine.h"
#include "net/sct/SctWire.h"
#include "platform/Log.h"

namespace {

using namespace samblor;

constexpr int kFd = 5;
constexpr uint32_t kId = 0x21;
constexpr uint32_t kIsn = 0x7FFFFF00;  // close to the wrap
constexpr uint32_t kPeerId = 0x99;

struct NullOutput : SctOutput {
  size_t sent = 0;
  bool sendDatagram(int, const sockaddr_in&, const uint8_t* b, size_t n) override {
    if (n <= kSctHeaderSize || n > SctPacket::kCapacity) std::abort();  // never a malformed datagram
    (void)b;
    ++sent;
    return true;
  }
};

sockaddr_in address(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::vector<uint8_t> handshake(int32_t reqType) {
  SctHandshake hs;
  hs.version = 4;
  hs.socketType = 1;
  hs.isn = kIsn;
  hs.mss = 1486;
  hs.flowWindow = 8000;
  hs.reqType = reqType;
  hs.socketId = reqType == 1 ? kId : kPeerId;
  hs.cookie = 0xABCD;
  std::vector<uint8_t> b(kSctHandshakeSize);
  sctWriteHandshake(b.data(), b.size(), kId, hs);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    setLogLevel(LogLevel::Error);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  NullOutput out;
  int randomCall = 0;
  SctEngine engine(out, [&] { return randomCall++ == 0 ? kId : kIsn; });
  SctTime now = 1000 * kSctSecond;
  const sockaddr_in peer = address(50000);
  const sockaddr_in stranger = address(50001);

  const int id = engine.createSocket(now);
  if (flags & 1) engine.setMss(id, 201 + (flags >> 1) * 10);
  in_addr local{};
  engine.bind(id, kFd, 40000, local);
  engine.connect(id, peer, now);
  engine.patrol(now);
  if (!(flags & 0x80)) {
    const auto a = handshake(1), b = handshake(-1);
    engine.onDatagram(kFd, a.data(), a.size(), peer, now);
    engine.onDatagram(kFd, b.data(), b.size(), peer, now);
  }

  static std::vector<uint8_t> buf(600 * 1024);
  size_t pos = 1;
  while (pos + 3 <= size) {
    const uint8_t op = data[pos];
    const size_t len = std::min<size_t>((size_t{data[pos + 1]} << 8) | data[pos + 2], size - pos - 3);
    const uint8_t* body = data + pos + 3;
    pos += 3 + len;
    switch (op % 6) {
      case 0:  // a datagram from the peer, addressed to the socket
      case 1: {
        std::vector<uint8_t> d(body, body + len);
        if (op % 6 == 0 && d.size() >= 16) sctPut32(d.data() + 12, kId);
        engine.onDatagram(kFd, d.data(), d.size(), peer, now);
        break;
      }
      case 2:  // from a stranger
        engine.onDatagram(kFd, body, len, stranger, now);
        break;
      case 3: {  // time passes
        const SctTime step = (len > 0 ? body[0] : 1) * 10 * kSctMs;
        for (SctTime t = 0; t < step; t += 100 * kSctMs) {
          now += std::min<SctTime>(100 * kSctMs, step - t);
          engine.sendDue(now, 4096);
          engine.patrol(now);
        }
        break;
      }
      case 4: {  // the application sends
        const size_t n = len > 0 ? size_t{body[0]} * 700 + 1 : 1;
        std::vector<uint8_t> m(n, 0x5A);
        engine.send(id, m.data(), static_cast<int>(n), now);
        engine.sendDue(now, 64);
        break;
      }
      case 5: {  // the application reads
        const int cap = len > 0 ? 1 + body[0] * 2000 : static_cast<int>(buf.size());
        const int n = engine.recv(id, buf.data(), cap, now);
        if (n > cap) std::abort();
        break;
      }
    }
  }
  // Whatever happened, closing frees everything.
  engine.close(id, now);
  for (int i = 0; i < 80; ++i) {
    now += 100 * kSctMs;
    engine.sendDue(now, 100000);
    engine.patrol(now);
  }
  if (engine.socketCount() != 0 || engine.trashCount() != 0 || engine.pool().inUse() != 0) std::abort();
  return 0;
}
