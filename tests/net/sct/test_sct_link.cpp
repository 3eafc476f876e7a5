// The SCT core talking to an independent accepting peer over a simulated lossy link on virtual
// time: one table of impairment scenarios, idle and silent peers, and a seeded soak.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "net/sct/SctSeq.h"
#include "net/sct/SctWire.h"
#include "net/sct/SimNet.h"

namespace samblor::scttest {
namespace {

using Rule = ImpairmentRule;

// Sends messages of the given sizes in order and checks that the echo of each comes back once,
// whole and in order.
class EchoDriver {
 public:
  // The buffer holds the largest message, so one recv() takes any of them whole. An empty list has
  // no maximum to read, hence the 1.
  EchoDriver(SimNet& net, int id, std::vector<size_t> sizes) : net_(net), id_(id), sizes_(std::move(sizes)) {
    const size_t biggest = sizes_.empty() ? 1 : *std::max_element(sizes_.begin(), sizes_.end());
    buf_.resize(biggest);
  }
  // Runs after every event of the network. It sends until the engine refuses a message, which
  // stays next in line because sent_ has not moved, and then reads everything that is ready. The
  // message number is its index in sizes_, so the nth echo must match pattern n; a message lost or
  // repeated in the middle shifts the later ones and shows in bad_.
  void pump() {
    while (sent_ < sizes_.size()) {
      const auto m = patternMessage(static_cast<uint32_t>(sent_), sizes_[sent_]);
      if (net_.engine.send(id_, m.data(), static_cast<int>(m.size()), net_.now) <= 0) break;
      ++sent_;
    }
    for (;;) {
      const int n = net_.engine.recv(id_, buf_.data(), static_cast<int>(buf_.size()), net_.now);
      if (n <= 0) break;
      // Anything after the last expected echo is counted here, before the lookup below could index
      // past the end of sizes_.
      if (received_ >= sizes_.size()) {
        ++extra_;
        continue;
      }
      const auto want = patternMessage(static_cast<uint32_t>(received_), sizes_[received_]);
      if (static_cast<size_t>(n) != want.size() || !std::equal(want.begin(), want.end(), buf_.begin())) ++bad_;
      ++received_;
    }
  }
  // Counts arrivals, right or wrong, so a test must check bad() and extra() as well.
  bool done() const { return received_ == sizes_.size(); }
  size_t received() const { return received_; }
  size_t bad() const { return bad_; }
  size_t extra() const { return extra_; }

 private:
  SimNet& net_;
  int id_;
  std::vector<size_t> sizes_;
  std::vector<uint8_t> buf_;
  size_t sent_ = 0, received_ = 0, bad_ = 0, extra_ = 0;
};

// Ids and initial sequence numbers, in the order the engine asks for them.
std::function<uint32_t()> randoms(std::vector<uint32_t> values) {
  // The position is shared because std::function is copied along with the configuration; each copy
  // carries on where the others stopped. With kIds the first draw is 0x4242, the second 0x100, and
  // the third starts again at 0x4242.
  auto i = std::make_shared<size_t>(0);
  return [values, i] { return values[(*i)++ % values.size()]; };
}

// Closes the socket and checks that nothing stays behind.
void closeAndCheckClean(SimNet& net, int id) {
  net.engine.close(id, net.now);
  // A closed socket goes through the trash before it is freed, so the counters below need this
  // time to reach zero.
  net.runFor(3 * kSctSecond);
  EXPECT_EQ(net.engine.socketCount(), 0u);
  EXPECT_EQ(net.engine.trashCount(), 0u);
  EXPECT_EQ(net.engine.portCount(), 0u);
  EXPECT_EQ(net.engine.pool().inUse(), 0u);
  // The engine does not close descriptors itself; it hands them to its owner. Exactly one entry
  // shows that the descriptor was released, and released once.
  EXPECT_EQ(net.engine.takeFdsToClose(), std::vector<int>{SimNet::kFd});
}

// Lists data sequence numbers in sending order, repeats included. The top bit of the first byte
// marks a control packet; when it is clear, the first 32-bit word is the sequence number.
std::vector<uint32_t> dataSeqs(const std::vector<SentDatagram>& sent) {
  std::vector<uint32_t> r;
  for (const auto& d : sent)
    if (!(d.bytes[0] & 0x80)) r.push_back(sctGet32(d.bytes.data()));
  return r;
}

// setup changes the configuration before the network is built, and check runs after the traffic
// while the socket is still open. before may be null; setup and check are called without a test
// and must be set.
struct Scenario {
  std::string name;
  std::function<void(SimConfig&)> setup;
  std::vector<size_t> sizes;
  std::function<void(SimNet&, SctSocket&)> before;  // after the connect, before the traffic
  std::function<void(SimNet&, SctSocket&)> check;
};

std::vector<size_t> repeat(size_t size, size_t n) { return std::vector<size_t>(n, size); }

// The first data packet carries this number itself, so kIsn + 2 names the third one. The device
// numbers its data from the same value, which lets rules for either direction pick out single
// packets.
constexpr uint32_t kIsn = 0x100;
const std::vector<uint32_t> kIds = {0x4242, kIsn};

std::vector<Scenario> scenarios() {
  return {
      {"Clean", [](SimConfig&) {}, {1, 1441, 1442, 1443, 500 * 1024, 7}, nullptr,
       [](SimNet& net, SctSocket& s) {
         // With nothing lost, each packet is sent once. The 500 KiB message takes 356 packets, so
         // the total checked below is 1 + 1 + 1 + 2 + 356 + 1 = 362.
         EXPECT_EQ(s.stats().retransmitted + s.stats().timeouts, 0u);
         EXPECT_EQ(net.peer.stats().retransmits, 0u);
         // 1442 bytes fit one packet, 1443 take two.
         EXPECT_EQ(s.stats().dataSent, 1u + 1 + 1 + 2 + (500 * 1024 + 1441) / 1442 + 1);
       }},
      {"LostHandshakeRequests",
       [](SimConfig& c) { c.up.rules.push_back(Rule{PacketKind::Control, kSctHandshake, {}, 0, 3}); },
       {100}, nullptr, [](SimNet& net, SctSocket&) { EXPECT_EQ(net.peer.stats().handshakeRequests, 1u); }},
      {"LostCookieAnswerAndConfirmations",
       [](SimConfig& c) {
         // In a rule the last two numbers are packets to let through and then packets to drop.
         // With the first answer lost, the phone repeats its request, so two requests go up before
         // the confirmations; the rule below therefore skips two.
         c.down.rules.push_back(Rule{PacketKind::Control, kSctHandshake, {}, 0, 1});
         c.up.rules.push_back(Rule{PacketKind::Control, kSctHandshake, {}, 2, 2});  // the first two confirmations
       },
       {100}, nullptr, [](SimNet& net, SctSocket&) { EXPECT_GE(net.peer.stats().handshakeConfirmations, 1u); }},
      {"LostFinalAnswer",
       [](SimConfig& c) { c.down.rules.push_back(Rule{PacketKind::Control, kSctHandshake, {}, 1, 2}); }, {100},
       nullptr, [](SimNet& net, SctSocket&) { EXPECT_GE(net.peer.stats().handshakeConfirmations, 3u); }},
      {"LostSinglePacketEachWay",
       [](SimConfig& c) {
         // The rule drops one packet with this number, so the retransmission gets through.
         c.up.rules.push_back(Rule{PacketKind::Data, -1, kIsn + 2, 0, 1});
         c.down.rules.push_back(Rule{PacketKind::Data, -1, kIsn + 2, 0, 1});
       },
       repeat(1000, 10), nullptr,
       [](SimNet& net, SctSocket& s) {
         EXPECT_GE(s.stats().retransmitted, 1u);  // on the device's loss report
         EXPECT_GE(s.stats().lossReportsSent, 1u);
         const auto& lengths = net.peer.stats().lossReportLengths;
         ASSERT_FALSE(lengths.empty());
         EXPECT_EQ(lengths.front(), 20u);  // one lost number
       }},
      {"LostRunOfPackets",
       [](SimConfig& c) {
         // The two directions lose runs of different length, three packets down and five up. A run
         // is reported as one range of two numbers, four bytes longer than the report of a single
         // loss, and all five packets that the phone lost must be sent again.
         for (uint32_t k = 3; k <= 5; ++k) c.down.rules.push_back(Rule{PacketKind::Data, -1, kIsn + k, 0, 1});
         for (uint32_t k = 3; k <= 7; ++k) c.up.rules.push_back(Rule{PacketKind::Data, -1, kIsn + k, 0, 1});
       },
       repeat(1442, 12), nullptr,
       [](SimNet& net, SctSocket& s) {
         const auto& lengths = net.peer.stats().lossReportLengths;
         ASSERT_FALSE(lengths.empty());
         EXPECT_EQ(lengths.front(), 24u);  // one range
         EXPECT_GE(s.stats().retransmitted, 5u);
       }},
      {"LostRetransmission",
       [](SimConfig& c) { c.up.rules.push_back(Rule{PacketKind::Data, -1, kIsn + 1, 0, 3}); }, repeat(500, 5),
       nullptr, [](SimNet&, SctSocket& s) { EXPECT_GE(s.stats().retransmitted + s.stats().timeouts, 3u); }},
      {"DuplicatedPackets",
       [](SimConfig& c) {
         c.up.duplicate = c.down.duplicate = 0.3;
         c.up.seed = 3;
         c.down.seed = 4;
       },
       repeat(3000, 40), nullptr,
       [](SimNet& net, SctSocket& s) {
         // Each side must have noticed repeats and discarded them; the echo check alone would not
         // show that any had come.
         EXPECT_GT(s.stats().dataDropped, 0u);
         EXPECT_GT(net.peer.stats().duplicatesIn, 0u);
       }},
      {"ReorderedPackets",
       [](SimConfig& c) {
         // No loss is configured here, so the loss reports the check looks for come from packets
         // that were merely late.
         c.up.reorder = c.down.reorder = 0.2;
         c.up.reorderDelay = c.down.reorderDelay = 3 * kSctMs;
         c.up.seed = 5;
         c.down.seed = 6;
       },
       repeat(5000, 40), nullptr, [](SimNet&, SctSocket& s) { EXPECT_GT(s.stats().lossReportsSent, 0u); }},
      {"LostAcksMeanGoBackN",
       [](SimConfig& c) {
         // Every ACK of the first second or so, both ways.
         c.down.rules.push_back(Rule{PacketKind::Control, kSctAck, {}, 0, 40});
         c.up.rules.push_back(Rule{PacketKind::Control, kSctAck, {}, 0, 40});
       },
       repeat(2000, 30), nullptr,
       [](SimNet& net, SctSocket& s) {
         EXPECT_GE(s.stats().timeouts, 1u);
         EXPECT_GT(net.peer.stats().retransmits, 0u);
         EXPECT_GT(s.stats().dataDropped, 0u);  // what the device sent again had arrived
       }},
      {"SequenceWrap", [](SimConfig& c) { c.random = randoms({0x4242, 0x7FFFFFF0}); }, repeat(1442 * 2, 30), nullptr,
       [](SimNet& net, SctSocket& s) {
         // Sequence numbers have 31 bits. From 0x7FFFFFF0 the first 16 packets reach 0x7FFFFFFF
         // and the next is 0; 30 messages of two packets make 60, so the last one is number 43.
         const auto seqs = dataSeqs(net.phoneSent);
         EXPECT_NE(std::find(seqs.begin(), seqs.end(), 0x7FFFFFFFu), seqs.end());
         EXPECT_NE(std::find(seqs.begin(), seqs.end(), 0u), seqs.end());
         EXPECT_EQ(s.sendList().lastAssigned(), sctSeqAdd(0x7FFFFFF0, 59));
       }},
      {"MessageNumberWrap", [](SimConfig&) {}, repeat(10, 6),
       [](SimNet&, SctSocket& s) { s.sendList().setMessageNumber(0x1FFFFFFC); },
       [](SimNet& net, SctSocket&) {
         // Each message fits one packet and nothing is lost, so there is one entry per message.
         // Counting goes on from the number set before the traffic, ends at 0x1FFFFFFE and starts
         // again at 1, so neither 0x1FFFFFFF nor 0 is used.
         std::vector<uint32_t> numbers;
         for (const auto& d : net.phoneSent)
           if (!(d.bytes[0] & 0x80)) numbers.push_back(sctGet32(d.bytes.data() + 4) & kSctMsgNoMask);
         EXPECT_EQ(numbers, (std::vector<uint32_t>{0x1FFFFFFD, 0x1FFFFFFE, 1, 2, 3, 4}));
       }},
  };
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class SctLink : public ::testing::TestWithParam<Scenario> {};

TEST_P(SctLink, EchoArrivesWholeOnceAndInOrder) {
  const Scenario& sc = GetParam();
  SimConfig cfg;
  cfg.random = randoms(kIds);
  cfg.peer.echo = true;
  // Comes after the defaults, so a scenario can replace them, as SequenceWrap does with the random
  // source.
  sc.setup(cfg);
  SimNet net(cfg);
  const int id = net.connect(1500);
  ASSERT_NE(id, 0);
  SctSocket& s = *net.engine.find(id);
  if (sc.before) sc.before(net, s);
  EchoDriver driver(net, id, sc.sizes);
  net.onStep = [&] { driver.pump(); };
  ASSERT_TRUE(net.runUntil([&] { return driver.done(); }, 60 * kSctSecond))
      << driver.received() << " of " << sc.sizes.size();
  net.runFor(1 * kSctSecond);  // late duplicates, if any, would show now
  EXPECT_EQ(driver.bad(), 0u);
  EXPECT_EQ(driver.extra(), 0u);
  EXPECT_EQ(s.state(), SctState::Connected);
  sc.check(net, s);
  // The driver must stop before the close, or it would go on calling the engine for a closed
  // socket.
  net.onStep = nullptr;
  closeAndCheckClean(net, id);
  EXPECT_EQ(net.peer.stats().shutdownsIn, 1u);
}

INSTANTIATE_TEST_SUITE_P(Impairments, SctLink, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return i.param.name; });

TEST(SctLinkIdle, KeepAlivesHoldAnIdleConnection) {
  SimNet net;
  const int id = net.connect();
  ASSERT_NE(id, 0);
  net.runFor(3500 * kSctMs);
  // The interval is three seconds, so 3.5 s of silence hold exactly one keep-alive, and about 63.5
  // s in total leave room for 21.
  EXPECT_EQ(net.peer.stats().keepAlivesIn, 1u);
  net.runFor(60 * kSctSecond);
  EXPECT_GE(net.peer.stats().keepAlivesIn, 20u);
  ASSERT_NE(net.engine.find(id), nullptr);
  EXPECT_EQ(net.engine.find(id)->state(), SctState::Connected);
  EXPECT_TRUE(net.peer.connected());
}

TEST(SctLinkIdle, SilentPeerClosesAfterThirtySeconds) {
  SimNet net;
  const int id = net.connect();
  ASSERT_NE(id, 0);
  net.peer.options().mute = true;
  const SctTime heard = net.now;  // the final handshake answer
  std::vector<uint8_t> m(100, 1);
  net.engine.send(id, m.data(), 100, net.now);  // unacknowledged data must not keep it alive
  ASSERT_TRUE(net.runUntil([&] {
    SctSocket* s = net.engine.find(id);
    // The comparison relies on the order of SctState: Closing and the states after it all count as
    // ended.
    return s == nullptr || s->state() >= SctState::Closing;
  }, 40 * kSctSecond));
  const SctTime closedAfter = net.now - heard;
  EXPECT_GT(closedAfter, 30 * kSctSecond);
  // Timeouts are noticed by patrol(), which the network runs every 100 ms, so the close comes a
  // little after the 30 s and not on the dot.
  EXPECT_LE(closedAfter, 30 * kSctSecond + 200 * kSctMs);
  uint8_t buf[16];
  EXPECT_EQ(net.engine.recv(id, buf, sizeof buf, net.now), 0);
  net.runFor(3 * kSctSecond);
  EXPECT_EQ(net.engine.socketCount() + net.engine.trashCount(), 0u);
  EXPECT_EQ(net.engine.pool().inUse(), 0u);
}

TEST(SctLinkIdle, ConnectToASilentPeerFails) {
  SimConfig cfg;
  cfg.peer.silent = true;
  SimNet net(cfg);
  EXPECT_EQ(net.connect(), 0);
  EXPECT_GE(net.phoneSent.size(), 9u);  // a request every 400-500 ms for 5 s
}

TEST(SctLinkIdle, WrongInitialNumberNeverConnects) {
  SimConfig cfg;
  cfg.peer.wrongIsn = true;
  SimNet net(cfg);
  EXPECT_EQ(net.connect(), 0);
}

// 2000 messages of mixed sizes each way through 5-10 % loss, duplication, reordering and jitter.
TEST(SctSoak, SeededLossyLinkDeliversEverythingOnceInOrder) {
  for (uint64_t seed : {11u, 12u}) {
    SCOPED_TRACE(seed);
    // Loss rates, link seeds, the initial sequence number and the message sizes are all drawn from
    // this one generator, so the seed in the trace is enough to repeat a run. Adding or moving a
    // draw changes everything drawn after it.
    std::mt19937_64 rng(seed);
    SimConfig cfg;
    cfg.random = randoms({0x777, static_cast<uint32_t>(rng() & 0x7FFFFFFF)});
    cfg.peer.echo = true;
    for (ImpairmentConfig* c : {&cfg.up, &cfg.down}) {
      c->drop = std::uniform_real_distribution<double>(0.05, 0.10)(rng);
      c->duplicate = 0.02;
      c->reorder = 0.03;
      c->reorderDelay = 4 * kSctMs;
      c->jitter = 2 * kSctMs;
      c->seed = rng();
    }
    cfg.latency = 5 * kSctMs;
    SimNet net(cfg);
    // Otherwise phoneSent would keep a copy of every datagram the phone sends in this long run.
    net.recordPhone = false;
    const int id = net.connect(1500);
    ASSERT_NE(id, 0);
    std::vector<size_t> sizes;
    const size_t menu[] = {1, 3, 100, 1441, 1442, 1443, 2884, 4000, 12000, 40000};
    for (int i = 0; i < 2000; ++i) sizes.push_back(menu[rng() % std::size(menu)]);
    // One very large message in the middle, so that smaller ones queue up behind it.
    sizes[1000] = 500 * 1024;
    EchoDriver driver(net, id, sizes);
    net.onStep = [&] { driver.pump(); };
    ASSERT_TRUE(net.runUntil([&] { return driver.done(); }, 600 * kSctSecond))
        << driver.received() << " of " << sizes.size();
    net.runFor(2 * kSctSecond);
    EXPECT_EQ(driver.bad(), 0u);
    EXPECT_EQ(driver.extra(), 0u);
    SctSocket& s = *net.engine.find(id);
    EXPECT_EQ(s.state(), SctState::Connected);
    // These two make sure that the link really lost packets and that the phone had to repair it;
    // without them a link that drops nothing would pass as well.
    EXPECT_GT(s.stats().retransmitted, 0u);
    EXPECT_GT(net.up.stats().dropped, 0u);
    net.onStep = nullptr;
    closeAndCheckClean(net, id);
  }
}

}  // namespace
}  // namespace samblor::scttest
