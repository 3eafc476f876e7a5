// The pooled cloud-server links: retry timing on virtual time, whole messages out of the stream,
// the pool's reuse of a link, sending without network. Peers are loopback listeners of the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/utilities/NETStatusObj.h"
#include "net/cloud/ConnetQelServer.h"
#include "net/cloud/GLConManager.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

using namespace samblor;

namespace {

// A TCP listener on a loopback address. Asking for port 0 lets the kernel choose a free one, and
// getsockname reads the number back into `port`. Because the socket listens with a backlog, a
// client's connect can complete before the test calls accept().
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(uint16_t wanted = 0, const char* host = "127.0.0.1") {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Lets a test bind a port that was in use a moment ago, as the retry tests do when they put a
    // server on a port that first refused the link.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(wanted);
    inet_pton(AF_INET, host, &sa.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, 8);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  // A connection waiting to be accepted, within `ms` of real time; -1 when none.
  int accept(int ms = 0) const {
    // Polling first keeps ::accept from blocking. With 0 ms the call only asks whether a
    // connection is already waiting, which is how the tests show that no retry came too early.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    return ::accept(fd, nullptr, nullptr);
  }
  // Closes the listening descriptor alone. A descriptor returned by accept() belongs to the
  // caller, who must close it.
  ~Listener() { close(fd); }
};

// Binds a kernel-chosen port and releases it at once, so a connect to the returned number is
// refused until a test puts its own Listener there.
uint16_t unusedPort() {
  Listener l;
  return l.port;  // closed again when l goes
}

// Lingering switched on with a time of zero makes close() send a reset instead of the normal end
// of stream, so the link sees an abrupt drop.
void resetClose(int fd) {
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(fd);
}

// Builds a message as a 4-byte header, type then body length, both low byte first, followed by a
// body of zeros. message(0xA017, 32) starts 17 A0 20 00 and is 36 bytes long. The length field has
// 16 bits, so a body must stay below 65536 bytes.
std::vector<uint8_t> message(uint16_t type, size_t body) {
  std::vector<uint8_t> m(4 + body, 0);
  m[0] = type & 0xFF;
  m[1] = type >> 8;
  m[2] = body & 0xFF;
  m[3] = (body >> 8) & 0xFF;
  return m;
}

// Records what a link reports. The fields have no lock, so the callbacks must run on the thread
// that reads them, which is the test thread while it runs the queue.
struct Events : ConnectQelServerDelegate {
  int connects = 0;
  std::vector<uint16_t> messages;
  std::vector<Error> errors;
  size_t bytes = 0;
  void connectQelServerDidConnectToHost(ConnetQelServer&, const std::string&, uint16_t) override { ++connects; }
  // Counts raw stream bytes, headers included, independently of how they are later cut into
  // messages.
  void connectQelServerDidReadData(ConnetQelServer&, const std::vector<uint8_t>& data, long tag) override {
    EXPECT_EQ(tag, ConnetQelServer::kTag);
    bytes += data.size();
  }
  // Keeps just the type, put together from the low and high header bytes. It reads m[0] and m[1]
  // unchecked, so it relies on the link delivering messages with a header.
  void connectQelServerDidReadMessage(ConnetQelServer&, const std::vector<uint8_t>& m) override {
    messages.push_back(static_cast<uint16_t>(m[0] | (m[1] << 8)));
  }
  void connectQelServerWithError(ConnetQelServer&, const Error& e) override { errors.push_back(e); }
};

class LinkTest : public ::testing::Test {
 protected:
  // Binding the queue to the test thread means posted work runs while a test is inside runUntil.
  // The network status is a process-wide object, so it is reset before being set to "has network".
  void SetUp() override {
    queue.bindToCurrentThread();
    NETStatusObj::sharedInstance().reset();
    NETStatusObj::sharedInstance().setIsHaveNet(true);
  }
  void TearDown() override { NETStatusObj::sharedInstance().reset(); }
  // Runs the queue until `done`, advancing no virtual time (bounded real wait).
  bool runUntil(const std::function<bool()>& done) { return queue.runUntil(done, std::chrono::seconds(10)); }
  ManualClock clock;
  // Must stay below `clock`: members are built in declaration order and destroyed in reverse, and
  // the queue is constructed from the clock.
  MainQueue queue{clock};
};

// The refusal happens in real time but the retry waits on virtual time. The test moves the clock
// to 59 s, finds no connection, then adds the last second and expects one.
TEST_F(LinkTest, RefusedConnectionIsRetriedAMinuteLater) {
  const uint16_t port = unusedPort();
  Events events;
  ConnetQelServer link(queue);
  link.setDelegate(&events);
  ASSERT_TRUE(link.connectToHost("127.0.0.1", port));
  // Let the refusal arrive, then put a server on the port.
  queue.runUntil([] { return false; }, std::chrono::milliseconds(300));
  Listener server(port);
  clock.advance(std::chrono::seconds(59));
  // The condition is never true, so this runs the queue for the full 200 ms of real time and gives
  // a premature retry the chance to show itself.
  queue.runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(server.accept(0), -1) << "retried before the minute was up";
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(runUntil([&] { return events.connects == 1; }));
  EXPECT_TRUE(link.connected());
  link.setDelegate(nullptr);
}

// A reset of an established link is retried after kQuickRetry, not after the minute a refused
// connect waits. The 100 ms of queue time before the clock moves shows that the pause is really
// kept.
TEST_F(LinkTest, OtherDropsReconnectAfterAShortPause) {
  Listener server;
  Events events;
  ConnetQelServer link(queue);
  link.setDelegate(&events);
  link.connectToHost("127.0.0.1", server.port);
  ASSERT_TRUE(runUntil([&] { return events.connects == 1; }));
  int peer = server.accept(5000);
  ASSERT_GE(peer, 0);
  resetClose(peer);
  ASSERT_TRUE(runUntil([&] { return !link.connected(); }));
  queue.runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(server.accept(0), -1) << "reconnected without the pause";
  clock.advance(ConnetQelServer::kQuickRetry);
  EXPECT_TRUE(runUntil([&] { return events.connects == 2; }));
  peer = server.accept(5000);
  EXPECT_GE(peer, 0);
  if (peer >= 0) close(peer);
  link.setDelegate(nullptr);
}

// Queues ten times the limit while the link is waiting to reconnect, then lets it connect and
// checks on the wire which messages survived and in what order.
TEST_F(LinkTest, ALinkThatIsNotConnectedKeepsABoundedWriteQueue) {
  const uint16_t port = unusedPort();
  Events events;
  ConnetQelServer link(queue);
  link.setDelegate(&events);
  ASSERT_TRUE(link.connectToHost("127.0.0.1", port));
  queue.runUntil([] { return false; }, std::chrono::milliseconds(300));  // refused
  // Many questions while it waits to reconnect: only the newest are kept.
  const size_t sent = 10 * ConnetQelServer::kMaxPendingWrites;
  for (size_t i = 0; i < sent; ++i) {
    auto m = message(0xA017, 32);
    // The index goes into the first two body bytes, low byte first, so the receiving side can tell
    // which message it got. Index 300 becomes 2C 01.
    m[4] = static_cast<uint8_t>(i);
    m[5] = static_cast<uint8_t>(i >> 8);
    link.sendMessage(m);
  }
  EXPECT_EQ(link.pendingWrites(), ConnetQelServer::kMaxPendingWrites);
  Listener server(port);
  clock.advance(ConnetQelServer::kSlowRetry);
  ASSERT_TRUE(runUntil([&] { return events.connects == 1; }));
  const int peer = server.accept(5000);
  ASSERT_GE(peer, 0);
  link.sendMessage(message(0xA0FF, 32));  // a marker after the kept ones
  std::vector<uint8_t> got;
  // Collects bytes until the last 36 begin with FF A0, the marker's type. The marker was sent
  // last, so once it is at the end the kept messages have all arrived.
  ASSERT_TRUE(runUntil([&] {
    uint8_t b[4096];
    pollfd p{peer, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = recv(peer, b, sizeof b, 0);
      if (n <= 0) break;
      got.insert(got.end(), b, b + n);
    }
    return got.size() >= 36 && got[got.size() - 36] == 0xFF && got[got.size() - 35] == 0xA0;
  }));
  ASSERT_EQ(got.size() % 36, 0u);
  // Each message takes 36 bytes, 4 of header and 32 of body. One is subtracted for the marker.
  const size_t kept = got.size() / 36 - 1;
  EXPECT_EQ(kept, ConnetQelServer::kMaxPendingWrites);
  // The newest ones, in order.
  const size_t first = got[4] | (got[5] << 8);
  // With a limit of N, 10N messages are sent and the first survivor must be number 9N. The index
  // travels in 16 bits, so this comparison holds while 10N stays within 65536.
  EXPECT_EQ(first, sent - ConnetQelServer::kMaxPendingWrites);
  EXPECT_EQ(link.pendingWrites(), 0u);
  close(peer);
  link.setDelegate(nullptr);
}

// Checks three stages: repeated refusals end in one error, no second error follows later, and a
// new message starts connecting again.
TEST_F(LinkTest, ALinkThatKeepsFailingGivesUpAndTellsItsDelegate) {
  const uint16_t port = unusedPort();
  Events events;
  ConnetQelServer link(queue);
  link.setDelegate(&events);
  ASSERT_TRUE(link.connectToHost("127.0.0.1", port));
  // Every refusal waits its pause; after the last one the delegate hears the error once.
  for (int i = 0; i < 40 && events.errors.empty(); ++i) {
    // Each round leaves up to 200 ms of real time for a refusal to arrive, then jumps 15 virtual
    // minutes to get past the pause before the next try. The limit of 40 rounds keeps a link that
    // never gives up from hanging the test.
    queue.runUntil([&] { return !events.errors.empty(); }, std::chrono::milliseconds(200));
    clock.advance(std::chrono::minutes(15));
  }
  ASSERT_EQ(events.errors.size(), 1u);
  EXPECT_EQ(events.errors[0].code, 61);
  clock.advance(std::chrono::hours(1));
  queue.runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(events.errors.size(), 1u);
  // A new question tries again.
  Listener server(port);
  // There is no second connectToHost here: sending on a link that gave up has to start the connect
  // by itself, using the address it already has.
  link.sendMessage(message(0xA017, 32));
  EXPECT_TRUE(runUntil([&] { return events.connects == 1; }));
  link.setDelegate(nullptr);
}

// The four messages take 40, 84, 16 and 84 bytes, 224 in all. Cutting 50 bytes from the end puts
// the first 174 on the wire, which is three whole messages and 34 bytes of the fourth.
TEST_F(LinkTest, EveryWholeMessageReachesTheDelegate) {
  Listener server;
  Events events;
  ConnetQelServer link(queue);
  link.setDelegate(&events);
  link.connectToHost("127.0.0.1", server.port);
  ASSERT_TRUE(runUntil([&] { return events.connects == 1; }));
  const int peer = server.accept(5000);
  ASSERT_GE(peer, 0);
  // A status answer ahead of the open answer, an unknown message, then an answer in two pieces.
  std::vector<uint8_t> stream;
  for (const auto& m : {message(0xA006, 36), message(0xA002, 80), message(0x5555, 12), message(0xA002, 80)})
    stream.insert(stream.end(), m.begin(), m.end());
  const size_t cut = stream.size() - 50;
  ASSERT_EQ(send(peer, stream.data(), cut, 0), static_cast<ssize_t>(cut));
  // The fourth message must not show up yet, since its last 50 bytes have not been sent.
  ASSERT_TRUE(runUntil([&] { return events.messages.size() == 3; }));
  ASSERT_EQ(send(peer, stream.data() + cut, stream.size() - cut, 0), static_cast<ssize_t>(stream.size() - cut));
  ASSERT_TRUE(runUntil([&] { return events.messages.size() == 4; }));
  EXPECT_EQ(events.messages, (std::vector<uint16_t>{0xA006, 0xA002, 0x5555, 0xA002}));
  EXPECT_EQ(events.bytes, stream.size());
  close(peer);
  link.setDelegate(nullptr);
}

// The same send behaves in two ways without network: with a delegate it reports an error, and
// without one it writes the bytes.
TEST_F(LinkTest, SendingWithoutNetwork) {
  Listener server;
  Events events;
  ConnetQelServer link(queue);
  link.connectToHost("127.0.0.1", server.port);
  const int peer = server.accept(5000);
  ASSERT_GE(peer, 0);
  NETStatusObj::sharedInstance().reset();
  link.setDelegate(&events);
  link.sendMessage(message(0xA017, 32));
  // Checked without running the queue in between, so the error has to be reported from within
  // sendMessage itself.
  ASSERT_EQ(events.errors.size(), 1u);
  EXPECT_EQ(events.errors[0], Error("NetErr", 1003));
  // Without a delegate the bytes still go out.
  link.setDelegate(nullptr);
  link.sendMessage(message(0xA017, 32));
  std::vector<uint8_t> got(64);
  ssize_t n = 0;
  // The queue has to run here for the link to finish connecting and write its bytes. The buffer
  // holds 64 bytes, so a read of exactly 36 also shows that the message refused earlier was not
  // sent along.
  runUntil([&] {
    pollfd p{peer, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) n = recv(peer, got.data(), got.size(), 0);
    return n > 0;
  });
  EXPECT_EQ(n, 36);
  close(peer);
}

// Two requests for one address return the same link, and the second delegate replaces the first,
// so only `second` hears of the connection. A lookup by an address that was not requested gives
// null.
TEST_F(LinkTest, PoolReusesTheLinkOfAnAddressWithTheLastDelegate) {
  GLConManager pool(queue);
  Listener server(0, "127.0.0.3");
  Events first, second;
  ConnetQelServer* a = pool.createConQelSer("127.0.0.3", server.port, &first);
  ConnetQelServer* b = pool.createConQelSer("127.0.0.3", server.port, &second);
  EXPECT_EQ(a, b);
  EXPECT_EQ(pool.getConServerWithserverIP("127.0.0.3"), a);
  EXPECT_EQ(pool.getConServerWithserverIP("127.0.0.4"), nullptr);
  ASSERT_TRUE(runUntil([&] { return second.connects == 1; }));
  EXPECT_EQ(first.connects, 0);
  EXPECT_EQ(a->qelServerIP(), "127.0.0.3");
  EXPECT_EQ(a->qelserverport(), server.port);
  // The pool is declared before the two Events and so outlives them. Without this, the pooled link
  // would keep a pointer to a destroyed delegate.
  a->setDelegate(nullptr);
}

}  // namespace
