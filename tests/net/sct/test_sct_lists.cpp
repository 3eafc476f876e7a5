// The SCT building blocks: send list, receive list, loss list, ACK history, rate estimates and
// the packet pool.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "net/sct/SctAckHistory.h"
#include "net/sct/SctLossList.h"
#include "net/sct/SctPacketPool.h"
#include "net/sct/SctRateHistory.h"
#include "net/sct/SctRecvList.h"
#include "net/sct/SctSendList.h"
#include "net/sct/SctSeq.h"

namespace samblor {
namespace {

// Byte i is i * 13 + 1 modulo 256. Since 13 is odd, the pattern repeats only after 256 bytes, and
// the second 1442-byte piece starts 162 steps into it, so swapped or repeated pieces show up when
// the payloads are joined and compared.
std::vector<uint8_t> bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 1);
  return v;
}

// A received packet of `n` payload bytes.
SctPacketPtr packet(SctPacketPool& pool, uint32_t seq, bool first, bool last, size_t n, uint8_t fill = 0) {
  SctPacketPtr p = pool.acquire();
  p->seq = seq;
  p->first = first;
  p->last = last;
  // The length counts the header as well; payloadLength() and read() deal in payload bytes.
  p->length = static_cast<uint16_t>(kSctHeaderSize + n);
  // The counter wraps modulo 256, so a fill value marks where a packet's payload starts rather
  // than giving each byte a unique value.
  for (size_t i = 0; i < n; ++i) p->payload()[i] = static_cast<uint8_t>(fill + i);
  return p;
}

TEST(SctSendList, CutsMessagesIntoPackets) {
  struct Case {
    size_t length;
    std::vector<size_t> payloads;
  } cases[] = {
      {1, {1}}, {1442, {1442}}, {1443, {1442, 1}}, {4000, {1442, 1442, 1116}}, {2884, {1442, 1442}},
  };
  for (const auto& c : cases) {
    SctPacketPool pool;
    SctSendList list;
    // The number passed to reset() is the first one assigned, which is why find() below starts at
    // 100.
    list.reset(100, pool, 0);
    const auto msg = bytes(c.length);
    ASSERT_EQ(list.queueMessage(msg.data(), msg.size(), 1442, 0x55, pool), c.length);
    ASSERT_EQ(list.size(), c.payloads.size()) << c.length;
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < c.payloads.size(); ++i) {
      SctPacket* p = list.find(100 + static_cast<uint32_t>(i));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->payloadLength(), c.payloads[i]);
      const uint32_t w1 = sctGet32(p->bytes.data() + 4);
      // The first and last flags share the second header word with the message number. A
      // one-packet message carries both flags; for 1443 bytes the first packet has just the first
      // flag and the 1-byte packet just the last flag.
      EXPECT_EQ((w1 & kSctFirstBit) != 0, i == 0) << c.length << " packet " << i;
      EXPECT_EQ((w1 & kSctLastBit) != 0, i + 1 == c.payloads.size()) << c.length << " packet " << i;
      EXPECT_EQ(w1 & kSctMsgNoMask, 1u);
      EXPECT_EQ(sctGet32(p->bytes.data() + 12), 0x55u);
      joined.insert(joined.end(), p->payload(), p->payload() + p->payloadLength());
    }
    EXPECT_EQ(joined, msg);
  }
}

TEST(SctSendList, NumbersWrapAndTrimFreesToThePool) {
  SctPacketPool pool;
  SctSendList list;
  // Two below the wrap, so the three packets take 0x7FFFFFFE, 0x7FFFFFFF and 0.
  list.reset(0x7FFFFFFE, pool, 0);
  list.setMessageNumber(0x1FFFFFFE);
  const auto msg = bytes(1442 * 3);
  list.queueMessage(msg.data(), msg.size(), 1442, 1, pool);
  EXPECT_EQ(list.messageNumber(), 1u);  // 0x1FFFFFFE wraps to 1, never 0
  ASSERT_NE(list.find(0), nullptr);
  EXPECT_EQ(sctGet32(list.find(0)->bytes.data()), 0u);
  EXPECT_EQ(list.lastAssigned(), 0u);
  EXPECT_EQ(pool.inUse(), 3u);
  // The argument itself is kept. The two freed numbers are larger than 0 as plain integers, so the
  // comparison has to be circular.
  EXPECT_EQ(list.trimBefore(0, pool, 0), 2u);
  EXPECT_EQ(list.firstSeq(), 0u);
  EXPECT_EQ(pool.inUse(), 1u);
  EXPECT_EQ(pool.freeCount(), 2u);
  // Once everything is acknowledged the next message continues the numbering.
  list.trimBefore(1, pool, 0);
  EXPECT_TRUE(list.empty());
  list.queueMessage(msg.data(), 10, 1442, 1, pool);
  // An empty list still remembers its position: 0 was the last number assigned, so 1 follows.
  EXPECT_EQ(list.firstSeq(), 1u);
}

TEST(SctRecvList, LongMessageOverSeveralReads) {
  SctPacketPool pool;
  SctRecvList r;
  r.reset(10, pool, 0);
  r.insert(packet(pool, 10, true, false, 1442, 0));
  r.insert(packet(pool, 11, false, true, 1058, 0x42));
  // Messages count as complete once advance() has moved the in-order point over them; the
  // callback's message ends are not needed here.
  r.advance([](uint32_t) {});
  ASSERT_EQ(r.completeMessages(), 1u);
  uint8_t buf[1000];
  std::vector<int> sizes;
  std::vector<uint8_t> all;
  for (int i = 0; i < 3; ++i) {
    const int n = r.read(buf, sizeof buf, pool, 0);
    sizes.push_back(n);
    // read() returns -1 when there is nothing to deliver, and the max() keeps that from forming a
    // range that ends before the buffer.
    all.insert(all.end(), buf, buf + std::max(n, 0));
  }
  // The message has 1442 + 1058 = 2500 bytes. The second read takes the last 442 bytes of packet
  // 10 and the first 558 of packet 11, so a read may cross packets but keeps its place inside one.
  EXPECT_EQ(sizes, (std::vector<int>{1000, 1000, 500}));
  EXPECT_EQ(r.read(buf, sizeof buf, pool, 0), -1);
  EXPECT_EQ(r.completeMessages(), 0u);
  EXPECT_EQ(r.held(), 0u);
  EXPECT_EQ(pool.inUse(), 0u);
  ASSERT_EQ(all.size(), 2500u);
  EXPECT_EQ(all[1442], 0x42);
}

TEST(SctRecvList, ReadStopsAtTheEndOfAMessage) {
  SctPacketPool pool;
  SctRecvList r;
  r.reset(1, pool, 0);
  r.insert(packet(pool, 1, true, true, 5, 10));
  r.insert(packet(pool, 2, true, true, 7, 20));
  r.advance([](uint32_t) {});
  uint8_t buf[100];
  // The buffer has room for both messages, 12 bytes together, yet the read ends where the first
  // one does.
  EXPECT_EQ(r.read(buf, sizeof buf, pool, 0), 5);
  EXPECT_EQ(buf[0], 10);
  EXPECT_EQ(r.read(buf, sizeof buf, pool, 0), 7);
  EXPECT_EQ(buf[0], 20);
}

TEST(SctRecvList, WindowDuplicatesAndGapsAcrossTheWrap) {
  SctPacketPool pool;
  SctRecvList r;
  r.reset(0x7FFFFFFE, pool, 0);  // last in order 0x7FFFFFFD
  struct Case {
    uint32_t seq;
    bool ok;
  } cases[] = {
      {0x7FFFFFFD, false},                    // already delivered
      {0x7FFFFFFE, true},                     // next
      {sctSeqAdd(0x7FFFFFFD, 8000), true},    // last number of the window
      {sctSeqAdd(0x7FFFFFFD, 8001), false},   // beyond it
  };
  for (const auto& c : cases) EXPECT_EQ(r.acceptable(c.seq), c.ok) << std::hex << c.seq;

  std::vector<uint32_t> ends;
  // Leaves two holes: 0x7FFFFFFF with 0, and 2 alone. Only 0x7FFFFFFE is in order, so it is the
  // only end reported inside this loop.
  for (uint32_t s : {0x7FFFFFFEu, 1u, 3u, 4u}) {
    r.insert(packet(pool, s, true, true, 1));
    r.advance([&](uint32_t e) { ends.push_back(e); });
  }
  EXPECT_FALSE(r.acceptable(3));  // duplicate
  // The predecessor is the nearest number that did arrive, here 1 because 2 is missing. The next
  // line does the same across the wrap.
  EXPECT_EQ(r.predecessor(3), 1u);
  EXPECT_EQ(r.predecessor(1), 0x7FFFFFFEu);
  // Both ends of a range are inclusive, so a single missing number has equal ends, and a range may
  // start above its end where the numbers wrap.
  EXPECT_EQ(r.gaps(), (std::vector<SctLossRange>{{0x7FFFFFFF, 0}, {2, 2}}));
  r.insert(packet(pool, 0x7FFFFFFF, true, true, 1));
  r.insert(packet(pool, 0, true, true, 1));
  r.advance([&](uint32_t e) { ends.push_back(e); });
  // Filling the first hole releases message 1, which had been waiting behind it. Messages 3 and 4
  // stay unreported because 2 is still missing.
  EXPECT_EQ(ends, (std::vector<uint32_t>{0x7FFFFFFE, 0x7FFFFFFF, 0, 1}));
  EXPECT_EQ(r.lastInOrder(), 1u);
  // A held packet narrows the window: 8000 minus the packets held.
  EXPECT_EQ(r.freeWindow(), 8000u - r.held());
  // Six unread packets are held, so the window is 7994 and reaches up to number 7995. The number
  // tried here is 7996, one past it.
  EXPECT_FALSE(r.acceptable(sctSeqAdd(1, 8000 - static_cast<int64_t>(r.held()) + 1)));
  r.clear(pool, 0);
  EXPECT_EQ(pool.inUse(), 0u);
}

TEST(SctLossList, OncePerNumberAndAtMost7000) {
  SctLossList l;
  EXPECT_TRUE(l.insert(5));
  EXPECT_FALSE(l.insert(5));
  EXPECT_TRUE(l.insert(3));
  EXPECT_EQ(l.front(), 5u);  // oldest first, not smallest
  // insert() returns false for a duplicate and for a full list alike. The numbers from 100 on are
  // new to the list, so the loop can end only at the capacity.
  for (uint32_t s = 100; l.insert(s); ++s) {}
  EXPECT_EQ(l.size(), SctLossList::kCapacity);
  l.popFront();
  EXPECT_FALSE(l.contains(5));
  // Popping must also clear the membership record, or a number lost a second time could not be
  // listed again.
  EXPECT_TRUE(l.insert(5));
}

TEST(SctAckHistory, TakeDropsOlderEntriesAndOverwritesOldest) {
  SctAckHistory h;
  for (uint32_t i = 1; i <= 5; ++i) h.add(i, 100 + i, i * 10);
  auto e = h.take(3);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ackNo, 103u);
  // Taking entry 3 removes 1 and 2 along with it, leaving 4 and 5.
  EXPECT_EQ(h.size(), 2u);
  EXPECT_FALSE(h.take(2));  // dropped with the match
  EXPECT_TRUE(h.take(5));
  // Ten more than fit: 1000 to 1009 are overwritten and 1010 becomes the oldest entry left.
  for (uint32_t i = 0; i < SctAckHistory::kCapacity + 10; ++i) h.add(1000 + i, i, 0);
  EXPECT_EQ(h.size(), SctAckHistory::kCapacity);
  EXPECT_FALSE(h.take(1000));  // overwritten
  EXPECT_TRUE(h.take(1010));
}

TEST(SctRateHistory, EstimatesAndLoopbackBursts) {
  SctRateHistory r;
  EXPECT_EQ(r.arrivalRate(), 1u);    // 16 intervals of 1 s
  EXPECT_EQ(r.capacity(), 1000u);    // 16 probes of 1000 µs
  // Packets every 100 µs, probe pairs 50 µs apart.
  SctTime t = 0;
  for (uint32_t seq = 0; seq < 64; ++seq) {
    // The packet after a multiple of 16 closes a probe pair, so 0 and 1, 16 and 17 and so on are
    // 50 µs apart.
    t += (seq & 0xF) == 1 ? 50 * kSctUs : 100 * kSctUs;
    r.onArrival(seq, t);
  }
  // A range rather than an exact value, because one interval in 16 is the short probe gap.
  EXPECT_GE(r.arrivalRate(), 9000u);
  EXPECT_LE(r.arrivalRate(), 11000u);
  // 4 new probes of 50 µs, 12 old ones of 1000 µs: all below 8 x median count, ceil(1e6 / 762).
  EXPECT_EQ(r.capacity(), 1313u);
  for (uint32_t seq = 64; seq < 64 + 16 * 16; ++seq) {
    t += (seq & 0xF) == 1 ? 50 * kSctUs : 100 * kSctUs;
    r.onArrival(seq, t);
  }
  // Sixteen further pairs have pushed out the 1000 µs starting values, leaving 1000000 / 50.
  EXPECT_EQ(r.capacity(), 20000u);
  // Everything in the same microsecond (loopback): no division by zero, a finite rate.
  SctRateHistory burst;
  for (uint32_t seq = 0; seq < 400; ++seq) burst.onArrival(seq, 5 * kSctSecond);
  // Intervals of 0 µs give the same result as 1 µs would.
  EXPECT_EQ(burst.capacity(), 1000000u);
  EXPECT_EQ(burst.arrivalRate(), 0u);  // no interval lies strictly above median / 8 = 0
}

TEST(SctPacketPool, BlocksLeaveAfterThirtySecondsUnused) {
  SctPacketPool pool;
  SctPacketPtr a = pool.acquire(), b = pool.acquire();
  EXPECT_EQ(pool.inUse(), 2u);
  pool.release(std::move(a), 100);
  pool.release(std::move(b), 120);
  // Packet a has been unused for exactly 30 seconds here, which is not yet enough. At 131 it goes,
  // while b has waited just 11 seconds.
  pool.trim(130);
  EXPECT_EQ(pool.freeCount(), 2u);
  pool.trim(131);
  EXPECT_EQ(pool.freeCount(), 1u);
  SctPacketPtr c = pool.acquire();  // reused, not allocated
  EXPECT_EQ(pool.freeCount(), 0u);
  EXPECT_EQ(c->length, 0u);
}

}  // namespace
}  // namespace samblor
