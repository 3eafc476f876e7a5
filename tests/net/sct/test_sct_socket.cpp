// The SCT core against hand-made datagrams on virtual time: the handshake, the data and control
// handlers, the send step and the patrol's timers, one rule at a time.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "net/sct/SctEngine.h"
#include "net/sct/SctSeq.h"
#include "net/sct/SctWire.h"

namespace samblor {
namespace {

using Bytes = std::vector<uint8_t>;

// Merely a number: the tests open no socket. Capture accepts this value and feed() hands it back
// to the engine.
constexpr int kFd = 9;
// Our own socket id, which incoming datagrams carry as their destination. kDeviceId is learnt from
// the final handshake answer and is the destination of what we send afterwards.
constexpr uint32_t kId = 0x111;
constexpr uint32_t kDeviceId = 0xD00D;
constexpr uint32_t kIsn = 1000;

// Most significant byte first, the order sctGet32() reads: 0x111 becomes 00 00 01 11.
Bytes words(std::initializer_list<uint32_t> ws) {
  Bytes v;
  for (uint32_t w : ws)
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(w >> s));
  return v;
}

Bytes dataPacket(uint32_t seq, bool first, bool last, uint32_t msgNo, size_t n, uint8_t fill = 0xAB) {
  // Four header words: the sequence number, then the flags in bits 31 and 30 above the message
  // number, a zero, and the destination socket id.
  Bytes b = words({seq, (first ? 0x80000000u : 0) | (last ? 0x40000000u : 0) | msgNo, 0, kId});
  b.insert(b.end(), n, fill);
  return b;
}

Bytes handshakeAnswer(int32_t reqType, uint32_t isn, uint32_t mss, uint32_t socketId, uint32_t cookie) {
  // A 16-byte control header and 12 body words, 64 bytes in all. The request type travels as an
  // unsigned word, so -1 is sent as 0xFFFFFFFF.
  return words({0x80000000u, 0, 0, kId, 4, 1, isn, mss, 8000, static_cast<uint32_t>(reqType), socketId, cookie,
                0x0100007F, 0, 0, 0});
}

// ackSeq numbers the ACK itself and is what an ACK2 echoes. ackNo is the first data number not yet
// received, so acknowledging kIsn alone needs kIsn + 1.
Bytes ackPacket(uint32_t ackSeq, uint32_t ackNo, uint32_t capacity = 0, uint32_t rtt = 0) {
  return words({0x80020000u, ackSeq, 0, kId, ackNo, rtt, 0, 8000, 0, capacity});
}

Bytes control(uint16_t type, uint32_t info = 0, std::initializer_list<uint32_t> body = {0}) {
  // The type sits in bits 16 to 30 below the control bit. With the default body of one zero word
  // the packet is 20 bytes long.
  Bytes b = words({0x80000000u | (uint32_t{type} << 16), info, 0, kId});
  const Bytes w = words(body);
  b.insert(b.end(), w.begin(), w.end());
  return b;
}

struct Capture : SctOutput {
  std::vector<Bytes> sent;
  bool fail = false;
  bool sendDatagram(int fd, const sockaddr_in& to, const uint8_t* b, size_t n) override {
    // A datagram on another descriptor or to another port is refused and not recorded, so
    // misdirected output shows up as a missing packet. Setting fail refuses everything, as a dead
    // network would.
    if (fail || fd != kFd || ntohs(to.sin_port) != 50000) return false;
    sent.emplace_back(b, b + n);
    return true;
  }
};

// The size is checked before the word is read. The upper half must match the control bit and the
// type together, so data packets never match.
bool isControl(const Bytes& b, int type) { return b.size() >= 4 && (sctGet32(b.data()) >> 16) == (0x8000u | type); }
bool isData(const Bytes& b) { return b.size() >= 4 && !(b[0] & 0x80); }

class SctCore : public ::testing::Test {
 protected:
  SctCore() : engine(out, [this] { return nextRandom(); }) {
    device.sin_family = AF_INET;
    device.sin_port = htons(50000);
    device.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }

  uint32_t nextRandom() {
    // Scripted values are used up first; after that the fallback counts up from 0x5EED, so sockets
    // created without a script still get different ids.
    if (randoms.empty()) return 0x5EED + fallback++;
    const uint32_t r = randoms.front();
    randoms.pop_front();
    return r;
  }

  int makeBound(uint32_t mssOption = 0) {
    const int sid = engine.createSocket(now);
    // The option has to be set before connecting: a connected socket refuses it.
    if (mssOption) {
      EXPECT_TRUE(engine.setMss(sid, mssOption));
    }
    in_addr local{};
    local.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(engine.bind(sid, kFd, 40000, local));
    return sid;
  }

  // Runs the patrol every 100 ms and the send steps in between, for `d`.
  void run(SctTime d) {
    const SctTime end = now + d;
    while (now < end) {
      // Time jumps straight to the next event, whichever of the end, the patrol and the next send
      // comes first, so long spells cost little to simulate.
      const SctTime next = std::min({end, nextPatrol, engine.nextSendTime()});
      // A send time already in the past must not turn the clock back.
      now = std::max(now, next);
      // At an instant shared by both, sends go out before the patrol looks at the socket.
      engine.sendDue(now);
      if (now >= nextPatrol) {
        engine.patrol(now);
        // Counted from the current time, so after a test has moved the clock by hand there is one
        // patrol and not a burst of overdue ones.
        nextPatrol = now + 100 * kSctMs;
      }
    }
  }

  void feed(const Bytes& b) { engine.onDatagram(kFd, b.data(), b.size(), device, now); }

  // A connected socket with id kId and initial sequence number `isn`.
  SctSocket& connect(uint32_t isn = kIsn, uint32_t mss = 1486) {
    // Used in this order: creating the socket draws its id, and connecting draws the initial
    // sequence number.
    randoms = {kId, isn};
    const int sid = makeBound();
    EXPECT_EQ(sid, static_cast<int>(kId));
    EXPECT_TRUE(engine.connect(sid, device, now));
    run(100 * kSctMs);
    // The handshake takes two answers. The first brings the cookie, which our confirmation
    // returns; the second has request type -1 and brings the device's socket id and its MSS, and
    // that one completes the connection.
    feed(handshakeAnswer(1, isn, 1486, kId, 0xC0FFEE));
    feed(handshakeAnswer(-1, isn, mss, kDeviceId, 0xC0FFEE));
    SctSocket* s = engine.find(sid);
    EXPECT_EQ(s->state(), SctState::Connected);
    // Drops the handshake datagrams so that a test counts just what it causes itself.
    out.sent.clear();
    return *s;
  }

  std::vector<Bytes> sentControl(int type) const {
    // Returns copies, so a result stays usable after out.sent has been cleared.
    std::vector<Bytes> r;
    for (const auto& b : out.sent)
      if (isControl(b, type)) r.push_back(b);
    return r;
  }
  std::vector<uint32_t> sentDataSeqs() const {
    std::vector<uint32_t> r;
    for (const auto& b : out.sent)
      if (isData(b)) r.push_back(sctGet32(b.data()));
    return r;
  }
  int recv(std::vector<uint8_t>& into, int size = 100000) {
    into.assign(static_cast<size_t>(size), 0);
    const int n = engine.recv(static_cast<int>(kId), into.data(), size, now);
    // Both 0, from a closed socket, and -1, for nothing to read yet, leave the buffer empty. Only
    // the return value tells them apart.
    into.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n;
  }

  // The engine refers to this object, and its random source reads the two members below. They are
  // declared ahead of the engine so that they are constructed before it and destroyed after it.
  Capture out;
  std::deque<uint32_t> randoms;
  uint32_t fallback = 0;
  SctEngine engine;
  sockaddr_in device{};
  SctTime now = 1000 * kSctSecond;
  // Equal to the starting time, so the first run() patrols at once.
  SctTime nextPatrol = 1000 * kSctSecond;
};

// ---- Handshake --------------------------------------------------------------------------------

TEST_F(SctCore, HandshakeRequestConfirmationAndFinalAnswer) {
  randoms = {kId, 0x1234};
  const int sid = makeBound();
  ASSERT_TRUE(engine.connect(sid, device, now));
  run(1050 * kSctMs);
  auto req = sentControl(kSctHandshake);
  ASSERT_GE(req.size(), 2u);
  ASSERT_LE(req.size(), 3u);  // one every 400 ms or a little more (100 ms patrol)
  const Bytes& r = req.front();
  ASSERT_EQ(r.size(), 64u);
  EXPECT_EQ(sctGet32(r.data() + 12), 0u);   // destination 0
  // The handshake body follows the 16-byte header, and 16 + 48 gives the 64 bytes checked above.
  const SctHandshake hs = sctReadHandshake(r.data() + 16, 48);
  EXPECT_EQ(hs.version, 4u);
  EXPECT_EQ(hs.socketType, 1u);
  EXPECT_EQ(hs.isn, 0x1234u);
  EXPECT_EQ(hs.mss, 1486u);
  EXPECT_EQ(hs.flowWindow, 8000u);
  EXPECT_EQ(hs.reqType, 1);
  EXPECT_EQ(hs.socketId, kId);
  EXPECT_EQ(hs.cookie, 0u);
  EXPECT_EQ(hs.peerIp[0], 0x0100007Fu);  // 127.0.0.1, last byte first

  out.sent.clear();
  feed(handshakeAnswer(1, 0x1235, 1486, kId, 0xC0FFEE));  // another attempt's number: ignored
  EXPECT_TRUE(out.sent.empty());
  feed(handshakeAnswer(1, 0x1234, 1486, kId, 0xC0FFEE));
  ASSERT_EQ(out.sent.size(), 1u);  // the confirmation goes out at once
  const SctHandshake conf = sctReadHandshake(out.sent[0].data() + 16, 48);
  // The destination is still 0, since the device's id arrives with the final answer.
  EXPECT_EQ(sctGet32(out.sent[0].data() + 12), 0u);
  EXPECT_EQ(conf.reqType, -1);
  EXPECT_EQ(conf.cookie, 0xC0FFEEu);
  EXPECT_EQ(conf.isn, 0x1234u);
  out.sent.clear();
  run(500 * kSctMs);  // and is repeated instead of the request
  ASSERT_FALSE(sentControl(kSctHandshake).empty());
  EXPECT_EQ(sctReadHandshake(sentControl(kSctHandshake)[0].data() + 16, 48).reqType, -1);

  // The cases share one socket: a refused answer must leave it Connecting, so that the right one
  // can still succeed at the end. An MSS of 44 equals the overhead, 1486 - 1442, and would leave
  // no payload at all.
  struct Refused {
    const char* what;
    Bytes answer;
  } refused[] = {
      {"another initial number", handshakeAnswer(-1, 0x1235, 1486, kDeviceId, 0xC0FFEE)},
      {"larger MSS than asked", handshakeAnswer(-1, 0x1234, 1487, kDeviceId, 0xC0FFEE)},
      {"MSS too small for a packet", handshakeAnswer(-1, 0x1234, 44, kDeviceId, 0xC0FFEE)},
      {"socket id 0", handshakeAnswer(-1, 0x1234, 1486, 0, 0xC0FFEE)},
  };
  for (const auto& c : refused) {
    feed(c.answer);
    EXPECT_EQ(engine.find(sid)->state(), SctState::Connecting) << c.what;
  }
  // From anyone but the device, even a right answer is not heard.
  sockaddr_in stranger = device;
  // Just the port differs, which is enough to make the sender a stranger.
  stranger.sin_port = htons(50001);
  const Bytes good = handshakeAnswer(-1, 0x1234, 1400, kDeviceId, 0xC0FFEE);
  engine.onDatagram(kFd, good.data(), good.size(), stranger, now);
  EXPECT_EQ(engine.find(sid)->state(), SctState::Connecting);
  // One, not more: the refused answers above came from the device's address and do not count as
  // foreign.
  EXPECT_EQ(engine.foreignDatagrams(), 1u);

  feed(good);
  SctSocket& s = *engine.find(sid);
  EXPECT_EQ(s.state(), SctState::Connected);
  EXPECT_EQ(s.peerId(), kDeviceId);
  EXPECT_EQ(s.mss(), 1400u);  // the device's smaller MSS
  // Both directions number their data from the same initial value, so "last in order" and "last
  // sent" start one below it, at 0x1233.
  EXPECT_EQ(s.recvList().lastInOrder(), 0x1233u);
  EXPECT_EQ(s.sendList().currSend(), 0x1233u);
  EXPECT_EQ(s.lastAckReceived(), 0x1234u);
}

TEST_F(SctCore, ConnectGivesUpAfterThirtySeconds) {
  const int sid = makeBound();
  ASSERT_TRUE(engine.connect(sid, device, now));
  run(29 * kSctSecond);
  EXPECT_EQ(engine.find(sid)->state(), SctState::Connecting);
  // Passes 30 seconds and leaves a few patrols for the steps through closing into the trash.
  run(1200 * kSctMs);
  EXPECT_EQ(engine.find(sid), nullptr);  // closing, closed (no shutdown: no peer id), trash
  EXPECT_TRUE(sentControl(kSctShutdown).empty());
  EXPECT_EQ(engine.trashCount(), 1u);
  run(2200 * kSctMs);
  EXPECT_EQ(engine.trashCount(), 0u);
  // The engine does not close descriptors itself but hands over those whose last socket has been
  // freed.
  EXPECT_EQ(engine.takeFdsToClose(), std::vector<int>{kFd});
  EXPECT_EQ(engine.portCount(), 0u);
}

TEST_F(SctCore, SocketIdsAreRandomAndNeverZero) {
  // The first socket uses up three values and the second uses two, as each unusable id costs
  // another draw.
  randoms = {0, 0x40000000, 77, 77, 78};
  EXPECT_EQ(engine.createSocket(now), 77);  // 0 and 0x40000000 % 2^30 == 0 are skipped
  EXPECT_EQ(engine.createSocket(now), 78);  // 77 is taken
}

// ---- Options and sending ------------------------------------------------------------------------

TEST_F(SctCore, MssOption) {
  struct Case {
    uint32_t value;
    bool ok;
    uint32_t mss;
    // The default buffer of 142 packets of 1442 bytes is 204764 bytes, converted into packets of
    // the new payload size plus one. For 540 the payload is 482 bytes, giving 424 + 1 = 425; for
    // 201 it is 143 bytes, giving 1432, well under the cap of 7000. Even 1500, which keeps the
    // default MSS, moves the count from 142 to 143.
    uint32_t sendBuffer;
  } cases[] = {
      {1500, true, 1486, 142 * 1442 / 1442 + 1},
      {540, true, 526, 142 * 1442 / 482 + 1},
      {201, true, 187, std::min(142u * 1442 / 143 + 1, 7000u)},
      {200, false, 1486, 142},
      {1501, false, 1486, 142},  // packets would overflow the 1458 bytes read per datagram
      {4999, false, 1486, 142},
  };
  for (const auto& c : cases) {
    // A fresh socket per case, so a refused value is checked against untouched defaults.
    const int sid = engine.createSocket(now);
    EXPECT_EQ(engine.setMss(sid, c.value), c.ok) << c.value;
    EXPECT_EQ(engine.find(sid)->mss(), c.mss) << c.value;
    EXPECT_EQ(engine.find(sid)->sendBuffer(), c.sendBuffer) << c.value;
  }
  SctSocket& s = connect();
  EXPECT_FALSE(s.setMss(1000));
  EXPECT_EQ(s.payloadSize(), 1442u);
}

TEST_F(SctCore, SendQueuesWholeMessagesUntilTheBufferIsFull) {
  SctSocket& s = connect();
  const Bytes m(4000, 1);
  EXPECT_EQ(engine.send(kId, m.data(), 4000, now), 4000);
  EXPECT_EQ(s.sendList().size(), 3u);
  EXPECT_EQ(engine.send(kId, m.data(), 0, now), -1);
  // Three packets are queued, below the limit of 142, so the call is accepted and brings the list
  // to 3 + 141 = 144.
  const Bytes big(1442 * 141, 2);
  EXPECT_EQ(engine.send(kId, big.data(), static_cast<int>(big.size()), now), static_cast<int>(big.size()));
  EXPECT_EQ(s.sendList().size(), 144u);  // past the limit: a message is queued whole
  // -1 means nothing was queued but the socket lives on; 0 on the next line means there is no such
  // socket to send on.
  EXPECT_EQ(engine.send(kId, m.data(), 10, now), -1);
  EXPECT_EQ(engine.send(0x999, m.data(), 10, now), 0);

  // Pacing: one packet per step, at least 100 µs apart.
  out.sent.clear();
  const SctTime t0 = now;
  engine.sendDue(now);
  EXPECT_EQ(sentDataSeqs(), std::vector<uint32_t>{kIsn});
  EXPECT_EQ(engine.nextSendTime(), t0 + 100 * kSctUs);
  // Half the interval: the step must do nothing, and the packet follows at the full 100 µs.
  now += 50 * kSctUs;
  engine.sendDue(now);
  EXPECT_EQ(sentDataSeqs().size(), 1u);
  now += 50 * kSctUs;
  engine.sendDue(now);
  EXPECT_EQ(sentDataSeqs(), (std::vector<uint32_t>{kIsn, kIsn + 1}));
  const Bytes& first = out.sent.front();
  EXPECT_EQ(sctGet32(first.data() + 12), kDeviceId);
  EXPECT_EQ(first.size(), 16u + 1442u);
}

TEST_F(SctCore, ClosingAndClosedStatesRefuseSends) {
  connect();
  ASSERT_TRUE(engine.close(kId, now));
  const Bytes m(10, 1);
  EXPECT_EQ(engine.send(kId, m.data(), 10, now), 0);
  Bytes buf;
  // Closing takes effect at once for the caller, before a patrol has sent the shutdown.
  EXPECT_EQ(recv(buf), 0);
  run(200 * kSctMs);
  EXPECT_EQ(sentControl(kSctShutdown).size(), 1u);
  EXPECT_EQ(engine.find(kId), nullptr);
  EXPECT_FALSE(engine.close(kId, now));  // already in the trash
}

// ---- Receiving ----------------------------------------------------------------------------------

TEST_F(SctCore, OutOfOrderPairReportsLossThenAcksOnce) {
  connect();
  // The second half of message 1 arrives first, so the hole at kIsn is reported at once instead of
  // waiting for the scan.
  feed(dataPacket(kIsn + 1, false, true, 1, 100));
  auto loss = sentControl(kSctLossReport);
  ASSERT_EQ(loss.size(), 1u);
  EXPECT_EQ(loss[0], words({0x80030000u, 0, 0, kDeviceId, kIsn}));  // 20 bytes, one number
  Bytes buf;
  EXPECT_EQ(recv(buf), -1);
  out.sent.clear();
  // Fills the hole, and both packets become in order together. They hold one message end, which is
  // why a single ACK follows.
  feed(dataPacket(kIsn, true, false, 1, 1442));
  auto acks = sentControl(kSctAck);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].size(), 40u);
  const SctAck a = sctReadAck(acks[0].data() + 16, 24);
  EXPECT_EQ(a.ackNo, kIsn + 2);
  // The two packets are in order but unread, so they still take up window space.
  EXPECT_EQ(a.available, 8000u - 2);
  EXPECT_EQ(a.capacity, 1000u + 50);
  // The whole message: 1442 + 100 bytes.
  EXPECT_EQ(recv(buf), 1542);
}

TEST_F(SctCore, RunOfLostPacketsIsOneRangeEntry) {
  connect();
  feed(dataPacket(kIsn, true, true, 1, 10));
  out.sent.clear();
  feed(dataPacket(kIsn + 4, true, true, 5, 10));
  auto loss = sentControl(kSctLossReport);
  ASSERT_EQ(loss.size(), 1u);
  // The top bit on a number marks the start of a range, and the word after it is the inclusive
  // end.
  EXPECT_EQ(loss[0], words({0x80030000u, 0, 0, kDeviceId, (kIsn + 1) | 0x80000000u, kIsn + 3}));  // 24 bytes
  // A packet in the middle of the gap reports only what lies between it and its neighbour.
  out.sent.clear();
  feed(dataPacket(kIsn + 3, true, true, 4, 10));
  loss = sentControl(kSctLossReport);
  ASSERT_EQ(loss.size(), 1u);
  EXPECT_EQ(loss[0], words({0x80030000u, 0, 0, kDeviceId, (kIsn + 1) | 0x80000000u, kIsn + 2}));
  // The 300 ms scan repeats what is still missing.
  out.sent.clear();
  // Longer than the scan interval, so that at least one scan falls inside it.
  run(400 * kSctMs);
  loss = sentControl(kSctLossReport);
  ASSERT_FALSE(loss.empty());
  EXPECT_EQ(Bytes(loss[0].begin() + 16, loss[0].end()), words({(kIsn + 1) | 0x80000000u, kIsn + 2}));
}

TEST_F(SctCore, DuplicatesOldAndFarPacketsAreDropped) {
  SctSocket& s = connect();
  feed(dataPacket(kIsn, true, true, 1, 10));
  feed(dataPacket(kIsn + 2, true, true, 3, 10));
  const size_t held = s.recvList().held();
  const size_t complete = s.recvList().completeMessages();
  out.sent.clear();
  for (const Bytes& p : {dataPacket(kIsn + 2, true, true, 3, 10),             // duplicate
                         dataPacket(kIsn, true, true, 1, 10),                 // delivered already
                         dataPacket(sctSeqAdd(kIsn, 8001), true, true, 9, 10)})  // 8001 ahead
    feed(p);
  // Dropped silently: neither an ACK nor a loss report may answer them, and the counts below must
  // not move.
  EXPECT_TRUE(out.sent.empty());
  EXPECT_EQ(s.recvList().held(), held);
  EXPECT_EQ(s.recvList().completeMessages(), complete);
  EXPECT_EQ(s.recvList().lastInOrder(), kIsn);
}

TEST_F(SctCore, SequenceWrapsAfter0x7FFFFFFF) {
  SctSocket& s = connect(0x7FFFFFFE);
  // All four carry message number 5, yet they count as four messages because each has both the
  // first and the last flag.
  for (uint32_t seq : {0x7FFFFFFEu, 0x7FFFFFFFu, 0u, 1u}) feed(dataPacket(seq, true, true, 5, 8));
  EXPECT_EQ(s.recvList().lastInOrder(), 1u);
  EXPECT_EQ(s.recvList().completeMessages(), 4u);
  // Going from 0x7FFFFFFF to 0 is one step, not a gap.
  EXPECT_TRUE(sentControl(kSctLossReport).empty());
  const auto acks = sentControl(kSctAck);
  ASSERT_EQ(acks.size(), 4u);
  // The second ACK answers 0x7FFFFFFF, whose successor is 0.
  EXPECT_EQ(sctReadAck(acks[1].data() + 16, 24).ackNo, 0u);
  EXPECT_EQ(sctReadAck(acks[3].data() + 16, 24).ackNo, 2u);

  // Sending across the wrap too.
  const Bytes m(1442 * 3, 7);
  engine.send(kId, m.data(), static_cast<int>(m.size()), now);
  run(10 * kSctMs);
  EXPECT_EQ(sentDataSeqs(), (std::vector<uint32_t>{0x7FFFFFFE, 0x7FFFFFFF, 0}));
  // An acknowledgement of 1 covers everything up to and including 0, so all three packets are
  // freed.
  feed(ackPacket(1, 1));
  EXPECT_TRUE(s.sendList().empty());
  EXPECT_EQ(s.state(), SctState::Connected);
}

TEST_F(SctCore, TimedAckRepeatsUntilConfirmed) {
  connect();
  feed(dataPacket(kIsn, true, false, 1, 10));  // in order, but no message end: no ACK at once
  EXPECT_TRUE(sentControl(kSctAck).empty());
  run(350 * kSctMs);
  auto acks = sentControl(kSctAck);
  ASSERT_GE(acks.size(), 3u);
  const uint32_t ackSeq = sctGet32(acks.back().data() + 4);
  EXPECT_EQ(sctReadAck(acks.back().data() + 16, 24).ackNo, kIsn + 1);
  // The ACK2 echoes the sequence number of the latest ACK, and the repeats stop until new data
  // arrives.
  feed(control(kSctAck2, ackSeq));
  out.sent.clear();
  run(500 * kSctMs);
  EXPECT_TRUE(sentControl(kSctAck).empty());
}

TEST_F(SctCore, Ack2MeasuresRoundTripAndUnknownOnesAreIgnored) {
  SctSocket& s = connect();
  feed(dataPacket(kIsn, true, true, 1, 10));
  const uint32_t ackSeq = sctGet32(sentControl(kSctAck).at(0).data() + 4);
  now += 8 * kSctMs;
  // No ACK with this number was sent, so no round trip can be measured and the estimate stays 0.
  feed(control(kSctAck2, ackSeq + 100));
  EXPECT_EQ(s.rtt(), 0);
  feed(control(kSctAck2, ackSeq));
  // The estimate starts at 0 and keeps seven eighths of its old value, so one sample of 8 ms moves
  // it to 1 ms. The variation takes a quarter of the difference, 2 ms.
  EXPECT_EQ(s.rtt(), 1 * kSctMs);  // 8 ms / 8
  EXPECT_EQ(s.rttVar(), 2 * kSctMs);
  EXPECT_EQ(s.lastConfirmedAck(), kIsn + 1);
}

TEST_F(SctCore, MessagesReceivedBeforeThePeerShutsDownAreStillDelivered) {
  connect();
  feed(dataPacket(kIsn, true, true, 1, 30, 0x11));
  feed(control(kSctShutdown));
  EXPECT_EQ(engine.find(kId)->state(), SctState::Closing);
  run(200 * kSctMs);
  EXPECT_EQ(sentControl(kSctShutdown).size(), 1u);
  EXPECT_EQ(engine.find(kId), nullptr);  // in the trash
  Bytes buf;
  // recv() still reaches a socket in the trash although find() no longer does. Once the last
  // message has been read it returns 0.
  EXPECT_EQ(recv(buf), 30);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(recv(buf), 0);
}

// ---- Acknowledgements of our data ---------------------------------------------------------------

TEST_F(SctCore, AckFreesPacketsConfirmsAndSetsThePace) {
  SctSocket& s = connect();
  const Bytes m(1442 * 5, 3);
  engine.send(kId, m.data(), static_cast<int>(m.size()), now);
  run(2 * kSctMs);
  ASSERT_EQ(sentDataSeqs().size(), 5u);
  out.sent.clear();
  // Acknowledges kIsn to kIsn + 2. The round trip is in nanoseconds, so 4000000 is 4 ms.
  feed(ackPacket(7, kIsn + 3, 1000 + 50, 4000000));
  EXPECT_EQ(s.sendList().size(), 2u);
  EXPECT_EQ(s.sendList().firstSeq(), kIsn + 3);
  ASSERT_EQ(sentControl(kSctAck2).size(), 1u);
  EXPECT_EQ(sctGet32(sentControl(kSctAck2)[0].data() + 4), 7u);
  EXPECT_EQ(s.rtt(), 500000);  // (4 ms + 7 x 0) / 8
  // The new capacity counts for a quarter against the old 1000: 4050 / 4 = 1012 in integer
  // arithmetic, plus 4 gives 1016. The period on the next line is 500000000 / 1056 = 473484 ns.
  EXPECT_EQ(s.bandwidth(), (1050 + 3 * 1000) / 4 + 4);
  EXPECT_EQ(s.period(), 500000000 / ((1050 + 3 * 1000) / 4 + 44));
  // ACK2 at most every 100 ms.
  feed(ackPacket(8, kIsn + 4));
  EXPECT_EQ(sentControl(kSctAck2).size(), 1u);
  now += 101 * kSctMs;
  feed(ackPacket(9, kIsn + 5));
  EXPECT_EQ(sentControl(kSctAck2).size(), 2u);
  EXPECT_TRUE(s.sendList().empty());
}

TEST_F(SctCore, LostAcksMeanGoBackNAndASlowerPace) {
  SctSocket& s = connect();
  const Bytes m(1442 * 4, 3);
  engine.send(kId, m.data(), static_cast<int>(m.size()), now);
  // Each packet goes out once and nothing is repeated, because 150 ms is still inside the timeout.
  run(150 * kSctMs);
  EXPECT_EQ(sentDataSeqs(), (std::vector<uint32_t>{kIsn, kIsn + 1, kIsn + 2, kIsn + 3}));
  EXPECT_EQ(s.bandwidth(), 1000);
  out.sent.clear();
  run(200 * kSctMs);  // more than 200 ms without an ACK
  const auto again = sentDataSeqs();
  ASSERT_FALSE(again.empty());
  // The resend starts from the oldest unacknowledged number, not from where sending had stopped.
  EXPECT_EQ(again.front(), kIsn);
  // Two thirds of 1000, rounded down.
  EXPECT_EQ(s.bandwidth(), 666);
  EXPECT_EQ(s.stats().timeouts, 1u);
  // Not again within 600 ms.
  out.sent.clear();
  run(500 * kSctMs);
  EXPECT_TRUE(sentDataSeqs().empty());
}

TEST_F(SctCore, NoSpuriousRetransmissionAfterAnIdleSpell) {
  SctSocket& s = connect();
  // The last ACK, if there was one, is long past by now. The timeout has to be measured from the
  // new data, or the first packet would be sent twice.
  run(10 * kSctSecond);  // idle, keep-alives only
  const Bytes m(100, 1);
  engine.send(kId, m.data(), 100, now);
  out.sent.clear();
  run(150 * kSctMs);
  EXPECT_EQ(sentDataSeqs(), std::vector<uint32_t>{kIsn});
  EXPECT_EQ(s.stats().timeouts, 0u);
}

TEST_F(SctCore, LateAcksAndLossReportsOnAnIdleSocketKeepItOpen) {
  SctSocket& s = connect();
  const Bytes m(1442 * 2, 1);
  engine.send(kId, m.data(), static_cast<int>(m.size()), now);
  run(5 * kSctMs);
  feed(ackPacket(1, kIsn + 2));
  ASSERT_TRUE(s.sendList().empty());
  // Arriving late, after everything was acknowledged and freed.
  feed(ackPacket(2, kIsn + 1));
  feed(ackPacket(3, kIsn + 2));
  feed(control(kSctLossReport, 0, {kIsn}));
  EXPECT_EQ(s.state(), SctState::Connected);
  // The packet has been freed, so there is nothing to resend and the number must not be listed.
  EXPECT_TRUE(s.lossList().empty());
}

struct NeverSent {
  const char* what;
  Bytes packet;
};

// Makes GoogleTest print the case's name in its messages instead of a dump of the struct's bytes.
void PrintTo(const NeverSent& c, std::ostream* os) { *os << c.what; }

class SctCoreNeverSent : public SctCore, public ::testing::WithParamInterface<NeverSent> {};

TEST_P(SctCoreNeverSent, AckOrLossReportOfDataNeverSentCloses) {
  SctSocket& s = connect();
  const Bytes m(1442 * 2, 1);
  engine.send(kId, m.data(), static_cast<int>(m.size()), now);
  run(5 * kSctMs);
  // The two packets are kIsn and kIsn + 1, so kIsn + 2 is the highest acknowledgement that makes
  // sense.
  feed(ackPacket(1, kIsn + 2));  // the last number plus one is fine
  EXPECT_EQ(s.state(), SctState::Connected);
  feed(GetParam().packet);
  // The state changes while the datagram is being handled, without waiting for a patrol.
  EXPECT_EQ(s.state(), SctState::Closing);
}

// The last argument turns each description into part of the test's name, so descriptions must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SctCoreNeverSent,
    ::testing::Values(NeverSent{"AckTwoBeyondTheLastNumber", ackPacket(1, kIsn + 3)},
                      NeverSent{"LossBeyondTheLastNumber", control(kSctLossReport, 0, {kIsn + 2})},
                      NeverSent{"RangeUpsideDown", control(kSctLossReport, 0, {kIsn | 0x80000000u, kIsn - 5})},
                      NeverSent{"RangeWithoutItsEnd", control(kSctLossReport, 0, {kIsn | 0x80000000u})}),
    [](const ::testing::TestParamInfo<NeverSent>& i) { return std::string(i.param.what); });

TEST_F(SctCore, LossReportResendsThoseNumbersFirst) {
  SctSocket& s = connect();
  const Bytes m(1442 * 6, 1);
  engine.send(kId, m.data(), static_cast<int>(m.size()), now);
  run(2 * kSctMs);
  feed(ackPacket(1, kIsn + 2));
  out.sent.clear();
  // kIsn + 1 is acknowledged already: skipped; the range is clipped there.
  feed(control(kSctLossReport, 0, {kIsn + 1, (kIsn + 3) | 0x80000000u, kIsn + 4, kIsn + 4}));
  EXPECT_EQ(s.lossList().size(), 2u);
  run(2 * kSctMs);
  // Just the reported numbers go out again; kIsn + 5 was sent before and is not repeated.
  EXPECT_EQ(sentDataSeqs(), (std::vector<uint32_t>{kIsn + 3, kIsn + 4}));
  EXPECT_EQ(s.stats().retransmitted, 2u);
}

// ---- Keep-alive, silence, shutdown, descriptors ----------------------------------------------------

TEST_F(SctCore, KeepAliveAfterThreeIdleSecondsAndCloseAfterThirtySilent) {
  connect();
  run(2900 * kSctMs);
  EXPECT_TRUE(sentControl(kSctKeepAlive).empty());
  run(200 * kSctMs);
  ASSERT_EQ(sentControl(kSctKeepAlive).size(), 1u);
  EXPECT_EQ(sentControl(kSctKeepAlive)[0], words({0x80010000u, 0, 0, kDeviceId, 0}));
  run(26 * kSctSecond);
  EXPECT_EQ(engine.find(kId)->state(), SctState::Connected);
  // Nothing was cleared in between, so this is the total: one every 3 seconds from 3 to 27, within
  // 29.1 seconds.
  EXPECT_EQ(sentControl(kSctKeepAlive).size(), 9u);
  run(1200 * kSctMs);  // 30 s after the last control packet from the device: closing, then closed
  EXPECT_EQ(engine.find(kId), nullptr);
  EXPECT_EQ(sentControl(kSctShutdown).size(), 1u);
}

TEST_F(SctCore, KeepAliveFromThePeerKeepsTheSocket) {
  connect();
  // Forty seconds in all, more than the 30 of silence that would close the socket.
  for (int i = 0; i < 20; ++i) {
    run(2 * kSctSecond);
    feed(control(kSctKeepAlive));
    feed(control(4));  // accepted and ignored
  }
  ASSERT_NE(engine.find(kId), nullptr);
  EXPECT_EQ(engine.find(kId)->state(), SctState::Connected);
}

TEST_F(SctCore, DataFromAStrangerIsIgnored) {
  SctSocket& s = connect();
  sockaddr_in stranger = device;
  // Here the address differs and the port matches, the reverse of the stranger in the handshake
  // test.
  stranger.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
  // From the device, the shutdown or the ACK far past the sent data would close the socket, so
  // staying Connected shows they were never processed.
  for (const Bytes& b : {dataPacket(kIsn, true, true, 1, 10), control(kSctShutdown), ackPacket(1, kIsn + 99)})
    engine.onDatagram(kFd, b.data(), b.size(), stranger, now);
  EXPECT_EQ(s.state(), SctState::Connected);
  EXPECT_EQ(s.recvList().held(), 0u);
  EXPECT_EQ(engine.foreignDatagrams(), 3u);
  // Nor on another descriptor.
  const Bytes b = dataPacket(kIsn, true, true, 1, 10);
  engine.onDatagram(kFd + 1, b.data(), b.size(), device, now);
  EXPECT_EQ(s.recvList().held(), 0u);
}

TEST_F(SctCore, ClosingEndsEvenWhenTheNetworkRefusesEverything) {
  connect();
  const Bytes m(1442 * 10, 1);
  engine.send(kId, m.data(), static_cast<int>(m.size()), now);
  // Set before closing, so neither the ten queued packets nor the shutdown can leave.
  out.fail = true;
  engine.close(kId, now);
  run(2 * kSctSecond);
  EXPECT_NE(engine.find(kId), nullptr);
  run(1500 * kSctMs);
  // The wait for the network is bounded: after 3.5 seconds the socket has moved on without a
  // successful send.
  EXPECT_EQ(engine.find(kId), nullptr);
  run(2500 * kSctMs);
  EXPECT_EQ(engine.trashCount(), 0u);
  // Freeing the socket has to return its unsent packets to the pool.
  EXPECT_EQ(engine.pool().inUse(), 0u);
}

TEST_F(SctCore, DescriptorIsClosedWhenItsLastSocketIsFreed) {
  const int a = makeBound();
  // Bound to the same descriptor and port as a, so two sockets share one descriptor entry.
  const int b = makeBound();
  EXPECT_EQ(engine.descriptorCount(), 1u);
  engine.close(a, now);
  // Long enough for both the closing and the stay in the trash, since the descriptor is released
  // when the socket is freed and not when it is closed.
  run(2500 * kSctMs);
  EXPECT_TRUE(engine.takeFdsToClose().empty());  // b still uses it
  engine.close(b, now);
  run(2500 * kSctMs);
  EXPECT_EQ(engine.takeFdsToClose(), std::vector<int>{kFd});
  EXPECT_EQ(engine.descriptorCount(), 0u);
}

}  // namespace
}  // namespace samblor
