// Hole punching against a cloud UDP server and a device written in the test, on loopback; and
// the cutting of cloud messages out of a TCP stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/utilities/NETStatusObj.h"
#include "net/cloud/QCMessageStream.h"
#include "net/cloud/QCMessages.h"
#include "net/cloud/ServerUdp.h"
#include "net/sct/SocketUtil.h"

using namespace samblor;

namespace {

// Builds a message with a four-byte header, type then declared length, low byte first, followed by
// a zeroed body. The declared length leaves the header out and need not match the real body, so
// message(0xA002, 4, 80) is 84 bytes that claim a body of 4.
std::vector<uint8_t> message(uint16_t type, uint16_t declared, size_t body) {
  std::vector<uint8_t> m(4 + body, 0);
  m[0] = type & 0xFF;
  m[1] = type >> 8;
  m[2] = declared & 0xFF;
  m[3] = declared >> 8;
  return m;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(QCMessageStream, CutsEveryWholeMessageAndKeepsThePartialOne) {
  const auto open = message(0xA002, 80, 80);
  const auto extended = message(0xA01E, 148, 148);
  const auto status = message(0xA006, 36, 36);
  const auto unknown = message(0x5555, 10, 10);
  const auto lying = message(0xA002, 4, 80);  // the fixed size wins over the declared length
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t split;  // the stream arrives in two reads cut here
    std::vector<uint16_t> types;
  };
  // In the second-message case status takes 40 bytes and open 84, so a cut at 50 leaves 10 bytes
  // of open in the first read: its header and 6 bytes of body.
  const Case cases[] = {
      {"extended before the answer", cat({extended, open}), 0, {0xA01E, 0xA002}},
      {"status before the answer", cat({status, open}), 0, {0xA006, 0xA002}},
      {"answer cut in the header", open, 2, {0xA002}},
      {"answer cut in the body", open, 30, {0xA002}},
      {"second message cut", cat({status, open}), 50, {0xA006, 0xA002}},
      {"unknown type costs only itself", cat({unknown, open}), 0, {0x5555, 0xA002}},
      {"declared length ignored for fixed types", cat({lying, status}), 0, {0xA002, 0xA006}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QCMessageStream stream;
    std::vector<uint16_t> got;
    auto drain = [&] {
      while (auto m = stream.next()) got.push_back(static_cast<uint16_t>((*m)[0] | ((*m)[1] << 8)));
    };
    // A split of 0 means one read: cut becomes the full size and the second append adds zero
    // bytes.
    const size_t cut = c.split ? c.split : c.bytes.size();
    stream.append(c.bytes.data(), cut);
    // In the cut cases, draining between the reads makes next() come up empty on a partial
    // message, which must stay buffered for the second read to complete.
    drain();
    stream.append(c.bytes.data() + cut, c.bytes.size() - cut);
    drain();
    EXPECT_EQ(got, c.types);
    EXPECT_EQ(stream.buffered(), 0u);
  }
}

// The cloud UDP server and the device's translation, on loopback.
struct Peers {
  // Same and SamePort0 report one public address for both sides, with LAN port 4321 or 0. Punch
  // and AckOnly report differing addresses, so the client has to punch; both acknowledge relay
  // requests, but with AckOnly the device sends no punch. Silent counts address requests without
  // answering them, and Wrong answers them with 0x3002.
  enum class Kind { Same, SamePort0, Punch, AckOnly, Silent, Wrong };
  // A stranger that answers ahead of the server or punches instead of the device.
  enum class Stranger { None, AnswerFromOtherPort, PunchWithOtherId, PunchFromOtherAddress };
  Stranger stranger = Stranger::None;
  int server = -1, device = -1;
  uint16_t serverPort = 0, devicePort = 0;
  Kind kind;
  bool devicePunches;  // the device punches back after the server's acknowledgement
  std::atomic<bool> stop{false};
  std::atomic<int> addressRequests{0}, relayRequests{0}, punchesAtDevice{0};
  std::thread serverThread, deviceThread;

  static int bindUdp(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    // The 50ms receive timeout lets the thread loops look at stop again; without it a quiet socket
    // would keep the receive blocked and the join in the destructor would hang.
    timeval tv{0, 50000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }

  Peers(Kind k, bool punchBack, Stranger s = Stranger::None) : stranger(s), kind(k), devicePunches(punchBack) {
    server = bindUdp(&serverPort);
    device = bindUdp(&devicePort);
    // The threads start after both sockets are bound and the kind is set, since their loops use
    // these at once.
    serverThread = std::thread([this] { serve(); });
    deviceThread = std::thread([this] {
      uint8_t b[256];
      while (!stop) {
        if (recv(device, b, sizeof b, 0) == 36 && b[0] == 0x08 && b[1] == 0x10) ++punchesAtDevice;
      }
    });
  }
  ~Peers() {
    stop = true;
    // Both threads must end before the sockets close, or a loop could receive on a closed or
    // reused descriptor.
    serverThread.join();
    deviceThread.join();
    close(server);
    close(device);
  }

  static void strangerSend(const std::vector<uint8_t>& m, const sockaddr_in& to, const char* fromAddress);

  void serve() {
    uint8_t b[256];
    while (!stop) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(server, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Skips timeouts, where n is -1, and datagrams too short to hold the header.
      if (n < 4) continue;
      const uint16_t type = static_cast<uint16_t>(b[0] | (b[1] << 8));
      const auto reply = [&](const std::vector<uint8_t>& m) {
        sendto(server, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      };
      // The 36 bytes are the four-byte header and the 32-byte device id that the answers echo.
      if (type == 0x2010 && n == 36) {
        ++addressRequests;
        if (stranger == Stranger::AnswerFromOtherPort) {
          // Same translation, and a LAN port of its own choosing, sent before the real answer.
          QelCUdpGetTermAddrRes forged{};
          std::memcpy(&forged.deviceId, b + 4, 32);
          // Equal self and peer addresses make this look like a same-translation answer, so
          // accepting it would end the run in success with port 9999 instead of 4321.
          forged.selfAddress.set("127.0.0.1");
          forged.peerAddress.set("127.0.0.1");
          forged.innerAddress.set("127.0.0.1");
          forged.innerPort.set(9999);
          strangerSend(encodeQCMessage(0x2011, forged), from, "127.0.0.1");
        }
        if (kind == Kind::Silent) continue;
        if (kind == Kind::Wrong) {
          reply(message(0x3002, 0, 0));
          continue;
        }
        QelCUdpGetTermAddrRes r{};
        std::memcpy(&r.deviceId, b + 4, 32);
        const bool same = kind == Kind::Same || kind == Kind::SamePort0;
        // The second address differs from the peer's, so the two sides appear to sit behind
        // different translations and the client goes on to punching.
        r.selfAddress.set(same ? "127.0.0.1" : "127.0.0.254");
        r.peerAddress.set("127.0.0.1");
        r.innerAddress.set("127.0.0.1");
        r.selfPort.set(ntohs(from.sin_port));
        r.peerPort.set(devicePort);
        r.innerPort.set(kind == Kind::SamePort0 ? 0 : 4321);
        reply(encodeQCMessage(0x2011, r));
      } else if (type == 0x3001 && n == 76) {
        ++relayRequests;
        // The acknowledgement is sent before any punch, so the client can expect them in that
        // order; a resent request is acknowledged again.
        if (kind == Kind::AckOnly || kind == Kind::Punch) reply(message(0x3002, 0, 0));
        if (stranger == Stranger::PunchWithOtherId)
          strangerSend(QCMessages::punch(*makeQCDeviceId("OTHER")), from, "127.0.0.1");
        // Here the id is the right one and the source address is wrong; the case above reverses
        // that.
        if (stranger == Stranger::PunchFromOtherAddress)
          strangerSend(QCMessages::punch(*makeQCDeviceId("HOLE1")), from, "127.0.0.2");
        if (kind == Kind::Punch && devicePunches) {
          auto id = makeQCDeviceId("HOLE1");
          auto p = QCMessages::punch(*id);
          // Sent from the device's socket, so the source port is devicePort, which the test
          // expects in the report.
          sendto(device, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
      }
    }
  }
};

// Sends from a new socket bound to port 0. Even on the server's own address this gives a different
// source port, because the server still holds its own.
void Peers::strangerSend(const std::vector<uint8_t>& m, const sockaddr_in& to, const char* fromAddress) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, fromAddress, &sa.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  sendto(fd, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(fd);
}

struct Result : HoleDelegate {
  int reports = 0;
  bool ok = false, inner = false;
  int fd = 0, port = 0;
  std::optional<std::string> ip;
  void didHole(bool o, int f, const std::optional<std::string>& i, int p, bool in) override {
    ++reports;
    ok = o;
    fd = f;
    ip = i;
    port = p;
    inner = in;
  }
  // A reported descriptor belongs to the delegate and is closed here; 0 stands for a failed run
  // with nothing to close.
  ~Result() override {
    if (fd > 0) close(fd);
  }
};

class ServerUdpTest : public ::testing::Test {
 protected:
  // Short waits keep the failing runs quick, and the network flag has to be set or startHole fails
  // without sending.
  void SetUp() override {
    NETStatusObj::sharedInstance().reset();
    NETStatusObj::sharedInstance().setIsHaveNet(true);
    ServerUdp::Limits l;
    l.addressWaitMs = 100;
    l.punchWaitMs = 200;
    hole.setLimits(l);
    hole.setDelegate(&result);
  }
  void TearDown() override { NETStatusObj::sharedInstance().reset(); }
  ServerUdp hole;
  Result result;
};

// Both sides share a public address, so the answer's LAN address and port are reported as inner,
// and neither a relay request nor a punch is sent.
TEST_F(ServerUdpTest, SameTranslationTakesTheLanAddressWithoutPunching) {
  Peers peers(Peers::Kind::Same, false);
  EXPECT_EQ(hole.startHole("HOLE1", "127.0.0.1", peers.serverPort), 1);
  EXPECT_EQ(result.reports, 1);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.inner);
  EXPECT_EQ(result.ip, std::optional<std::string>("127.0.0.1"));
  EXPECT_EQ(result.port, 4321);
  EXPECT_GT(result.fd, 0);
  EXPECT_EQ(peers.relayRequests, 0);
  EXPECT_EQ(peers.punchesAtDevice, 0);
}

// A LAN port of 0 cannot be connected to, and the run fails there rather than trying to punch.
TEST_F(ServerUdpTest, SameTranslationWithoutLanPortFails) {
  Peers peers(Peers::Kind::SamePort0, false);
  EXPECT_EQ(hole.startHole("HOLE1", "127.0.0.1", peers.serverPort), 0);
  EXPECT_EQ(result.reports, 1);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.fd, 0);
  EXPECT_EQ(peers.relayRequests, 0);
  EXPECT_EQ(peers.punchesAtDevice, 0);
}

TEST_F(ServerUdpTest, AcknowledgementThenPunchSucceedsWithThePunchesPort) {
  Peers peers(Peers::Kind::Punch, true);
  EXPECT_EQ(hole.startHole("HOLE1", "127.0.0.1", peers.serverPort), 1);
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.inner);
  EXPECT_EQ(result.port, peers.devicePort);
  EXPECT_EQ(result.ip, std::optional<std::string>("127.0.0.1"));
  // The device's socket saw this side's punches (UDP on loopback: allow none lost, wait a bit).
  for (int i = 0; i < 40 && peers.punchesAtDevice < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(peers.punchesAtDevice, 20);
}

TEST_F(ServerUdpTest, ReverseRunSendsNoPunches) {
  Peers peers(Peers::Kind::Punch, true);
  EXPECT_EQ(hole.startHole2("HOLE1", "127.0.0.1", peers.serverPort), 1);
  EXPECT_TRUE(result.ok);
  // Gives stray punches time to arrive, so that a count of 0 means none were sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(peers.punchesAtDevice, 0);
}

TEST_F(ServerUdpTest, Failures) {
  struct Case {
    const char* name;
    Peers::Kind kind;
    int addressRequests;  // expected 0x2010 requests
    int relayRequests;    // expected 0x3001 requests
  };
  const Case cases[] = {
      {"server silent: seven requests", Peers::Kind::Silent, 7, 0},
      {"first answer of another type", Peers::Kind::Wrong, 1, 0},
      // Two waits after the request, each resending it when empty; the ack used one.
      {"acknowledged, device never punches", Peers::Kind::AckOnly, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r;
    // One ServerUdp serves all the cases, so a failed run must leave it usable; each case gets a
    // new Result so its count starts at 0.
    hole.setDelegate(&r);
    Peers peers(c.kind, false);
    EXPECT_EQ(hole.startHole("HOLE1", "127.0.0.1", peers.serverPort), 0);
    EXPECT_EQ(r.reports, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.fd, 0);
    EXPECT_EQ(peers.addressRequests, c.addressRequests);
    EXPECT_EQ(peers.relayRequests, c.relayRequests);
  }
}

TEST_F(ServerUdpTest, DatagramsFromStrangersAreDropped) {
  struct Case {
    const char* name;
    Peers::Kind kind;
    Peers::Stranger stranger;
    bool ok;
    int port;  // the peer port of a success
  };
  const Case cases[] = {
      // The real answer follows the forged one: its LAN port is taken.
      {"address answer from another port", Peers::Kind::Same, Peers::Stranger::AnswerFromOtherPort, true, 4321},
      // The server acknowledges, the device never punches: a stranger's punch is no success.
      {"punch carrying another device's id", Peers::Kind::AckOnly, Peers::Stranger::PunchWithOtherId, false, 0},
      {"punch from another address", Peers::Kind::AckOnly, Peers::Stranger::PunchFromOtherAddress, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r;
    hole.setDelegate(&r);
    Peers peers(c.kind, false, c.stranger);
    EXPECT_EQ(hole.startHole("HOLE1", "127.0.0.1", peers.serverPort), c.ok ? 1 : 0);
    EXPECT_EQ(r.reports, 1);
    EXPECT_EQ(r.ok, c.ok);
    // A port of 9999 would mean the forged answer was taken; failed runs report 0.
    EXPECT_EQ(r.port, c.port);
  }
}

TEST_F(ServerUdpTest, NoNetworkAndStoppedRunsFailAtOnce) {
  Peers peers(Peers::Kind::Silent, false);
  NETStatusObj::sharedInstance().reset();
  EXPECT_EQ(hole.startHole("HOLE1", "127.0.0.1", peers.serverPort), 0);
  EXPECT_EQ(result.reports, 1);
  EXPECT_EQ(peers.addressRequests, 0);
  // With the network back, the abort predicate alone stops the second run; without it the silent
  // server would see requests.
  NETStatusObj::sharedInstance().setIsHaveNet(true);
  hole.setShouldAbort([] { return true; });
  EXPECT_EQ(hole.startHole("HOLE1", "127.0.0.1", peers.serverPort), 0);
  EXPECT_EQ(result.reports, 2);
  EXPECT_EQ(peers.addressRequests, 0);
}

TEST(ServerUdpRecords, TermAddressNeedsAWholeRecordAndDottedAddresses) {
  QelCUdpGetTermAddrRes r{};
  r.selfAddress.set("10.0.0.2");
  r.peerAddress.set("203.0.113.9");
  r.innerAddress.set("192.168.1.20");
  r.innerPort.set(4000);
  const auto good = encodeQCMessage(0x2011, r);
  ASSERT_TRUE(ServerUdp::readTermAddress(good.data(), good.size()));
  EXPECT_EQ(ServerUdp::readTermAddress(good.data(), good.size())->innerAddress, "192.168.1.20");
  EXPECT_FALSE(ServerUdp::readTermAddress(good.data(), good.size() - 1));
  // Only this field changes from the accepted record, so the refusal comes from 999 not fitting an
  // octet.
  r.peerAddress.set("999.1.2.3");
  const auto bad = encodeQCMessage(0x2011, r);
  EXPECT_FALSE(ServerUdp::readTermAddress(bad.data(), bad.size()));
}

}  // namespace
