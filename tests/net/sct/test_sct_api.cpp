// The SCT API with its threads, on real UDP sockets on loopback, against the device-side peer
// sim/sct.py (written separately from the wire format), directly and through an impairment
// relay.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/sct/ImpairmentRelay.h"
#include "net/sct/SCT.h"
#include "net/sct/SctWire.h"
#include "net/sct/SimNet.h"

extern char** environ;

namespace samblor::scttest {
namespace {

std::string sourceDir() {
  const char* env = std::getenv("SAMBLOR_SOURCE_DIR");
  return env ? env : SAMBLOR_SOURCE_DIR;
}

// python3 sim/sct.py on a free loopback port, stopped (SIGINT, then SIGKILL) at the end.
class SimPeer {
 public:
  // Starts the simulator with its standard output on a pipe and blocks until it prints a first
  // line such as "READY 40123", whose number becomes port_. If the pipe, the spawn or that line
  // fails, port_ stays 0, which is why tests check port() before they connect.
  explicit SimPeer(std::vector<std::string> extra = {"--echo"}) {
    int out[2];
    if (::pipe(out) != 0) return;
    std::vector<std::string> args = {"python3", sourceDir() + "/sim/sct.py", "--host", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    // argv points into the strings of args, so args must be complete here and must outlive the
    // spawn call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The parent has closed its own write end by now, so read() returns 0 if the child exits
    // without a word, and the loop ends instead of blocking.
    std::string line;
    char c;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.rfind("READY ", 0) == 0) port_ = static_cast<uint16_t>(std::atoi(line.c_str() + 6));
  }
  ~SimPeer() { stop(); }
  // The flag keeps stop() from sending a second SIGINT when a test has already interrupted the
  // simulator itself.
  void interrupt() {
    if (pid_ > 0 && !interrupted_) ::kill(pid_, SIGINT);
    interrupted_ = true;
  }
  // Gives the child 40 polls of 50 ms, about two seconds, to exit on SIGINT, then kills it and
  // reaps it with a blocking wait. pid_ becomes -1 once the child is reaped, so a further call,
  // for instance from the destructor, does nothing.
  void stop() {
    if (pid_ <= 0) return;
    interrupt();
    for (int i = 0; i < 40; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool interrupted_ = false;
};

// Port 0 lets the kernel choose a free port, so tests do not collide; localPort() reads the choice
// back.
int udpSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

uint16_t localPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A connected SCT socket to 127.0.0.1:port, or 0.
int connectTo(uint16_t port, uint32_t mss = 1500, int ms = 5000, int* fdOut = nullptr) {
  SCTStartup();
  int id = SCTSocket();
  const int fd = udpSocket();
  if (id == 0 || fd < 0 || !SCTSetOpt(id, SCTOptMSS, mss) || SCTBind(id, fd) != 1) return 0;
  if (fdOut) *fdOut = fd;
  // The descriptor now goes with the socket: the layer closes it when it frees the socket, so on
  // failure it is enough to close the id.
  if (SCTConnectTimeOut(id, "127.0.0.1", port, ms) != 1) {
    SCTClose(&id);
    return 0;
  }
  return id;
}

// Sends each message and reads its echo; counts mismatches.
size_t echoAll(int id, const std::vector<size_t>& sizes, size_t window = 8) {
  // Larger than the biggest message used here (500 KiB), so one receive returns a whole message
  // and its length can be compared directly.
  std::vector<uint8_t> buf(600 * 1024);
  size_t sent = 0, got = 0, bad = 0;
  while (got < sizes.size()) {
    // At most `window` messages are without their echo at a time; after that the loop must read
    // one before it sends more.
    while (sent < sizes.size() && sent - got < window) {
      const auto m = patternMessage(static_cast<uint32_t>(sent), sizes[sent]);
      // A failed send reports every message as bad. The list cannot be empty at this point, so the
      // result is nonzero and the caller's check fails.
      if (SCTSendTimeOut(id, m.data(), static_cast<int>(m.size()), 5000) != static_cast<int>(m.size())) return sizes.size();
      ++sent;
    }
    const int n = SCTRecvTimeOut(id, buf.data(), static_cast<int>(buf.size()), 10000);
    // Echoes that did not come count as bad too: with 10 messages, 4 received and 1 of them wrong,
    // the result is 10 - 4 + 1 = 7.
    if (n <= 0) return sizes.size() - got + bad;
    const auto want = patternMessage(static_cast<uint32_t>(got), sizes[got]);
    if (static_cast<size_t>(n) != want.size() || std::memcmp(want.data(), buf.data(), want.size()) != 0) ++bad;
    ++got;
  }
  return bad;
}

// Polls 20 times a second and checks once more after the last sleep, so a condition that comes
// true during that sleep still counts.
bool waitFor(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// For /proc/self/fd the count includes the descriptor opendir() itself holds. That adds the same
// one to each count, so two counts can still be compared.
size_t countEntries(const char* dir) {
  size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

TEST(SctApi, MessagesOfEverySizeComeBackIntactAgainstTheSimulatedDevice) {
  SimPeer sim;
  ASSERT_NE(sim.port(), 0);
  int id = connectTo(sim.port());
  ASSERT_NE(id, 0);
  // The sizes sit around the packet limit of 1442 bytes: just below, exact, one over, and exactly
  // two packets (2884). The 500 KiB message needs 356 packets, and the small ones after it show
  // that the boundaries between messages survive.
  EXPECT_EQ(echoAll(id, {1, 1441, 1442, 1443, 2884, 4000, 100000, 500 * 1024, 1, 1442}, 3), 0u);
  EXPECT_EQ(SCTClose(&id), 1);
  EXPECT_EQ(id, 0);
}

TEST(SctApi, CallsOutsideTheirStates) {
  SimPeer sim;
  ASSERT_NE(sim.port(), 0);
  SCTStartup();
  int id = SCTSocket();
  ASSERT_NE(id, 0);
  uint8_t buf[3000];
  EXPECT_EQ(SCTSend(id, buf, 10), -1);  // not connected yet
  EXPECT_EQ(SCTRecv(id, buf, sizeof buf), -1);
  EXPECT_FALSE(SCTSetOpt(id, SCTOptMSS, 200));
  EXPECT_FALSE(SCTSetOpt(id, 7, 1000));
  EXPECT_TRUE(SCTSetOpt(id, SCTOptMSS, 1500));

  const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(SCTBind(id, tcp), -1);  // not a datagram socket; the socket stays created
  ::close(tcp);
  const int unbound = ::socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(SCTBind(id, unbound), -1);  // no local port
  ::close(unbound);
  const int fd = udpSocket();
  ASSERT_EQ(SCTBind(id, fd), 1);
  EXPECT_EQ(SCTBind(id, fd), -1);  // bound already
  ASSERT_EQ(SCTConnectTimeOut(id, "127.0.0.1", sim.port(), 5000), 1);
  EXPECT_FALSE(SCTSetOpt(id, SCTOptMSS, 1000));  // connected

  // A 2500-byte message read through a 1000-byte buffer.
  const auto m = patternMessage(5, 2500);
  ASSERT_EQ(SCTSend(id, m.data(), 2500), 2500);
  std::vector<uint8_t> joined;
  std::vector<int> sizes;
  // A message longer than the buffer is handed out in pieces, and the rest waits for the next
  // call: 1000 + 1000 + 500 bytes.
  for (int i = 0; i < 3; ++i) {
    const int n = SCTRecvTimeOut(id, buf, 1000, 5000);
    sizes.push_back(n);
    if (n > 0) joined.insert(joined.end(), buf, buf + n);
  }
  EXPECT_EQ(sizes, (std::vector<int>{1000, 1000, 500}));
  EXPECT_EQ(joined, m);
  // On a live connection with nothing to read the result is -1; after a close it is 0, as checked
  // below. Callers tell the two cases apart by this.
  EXPECT_EQ(SCTRecv(id, buf, 1000), -1);

  // SCTClose() sets the caller's id to 0, so a copy is needed to try calls on the closed socket.
  const int keep = id;
  EXPECT_EQ(SCTClose(&id), 1);
  EXPECT_EQ(SCTSend(keep, m.data(), 10), 0);
  EXPECT_EQ(SCTRecv(keep, buf, 100), 0);
  EXPECT_TRUE(waitFor([&] { int k = keep; return SCTClose(&k) == 0; }, 3));  // in the trash: "close %x error!"
  // An id that belongs to no socket gives 0, the same answer as a closed one.
  EXPECT_EQ(SCTSend(0x3FFFFFF, m.data(), 10), 0);
  EXPECT_EQ(SCTRecv(0x3FFFFFF, buf, 10), 0);
  EXPECT_EQ(SCTConnectTimeOut(SCTSocket(), "not an address", 5, 100), -1);
}

TEST(SctApi, SendTimeOutWaitsForRoomAndGivesUpWithoutIt) {
  const std::vector<uint8_t> big(300 * 1024, 1), small(100, 2);
  {
    SimPeer sim({"--no-ack"});  // nothing is ever acknowledged: the queue stays full
    ASSERT_NE(sim.port(), 0);
    int id = connectTo(sim.port());
    ASSERT_NE(id, 0);
    // A message is taken whole or refused. This one needs 214 packets and leaves no room, so even
    // 100 bytes more are refused until acknowledgements free some space.
    ASSERT_EQ(SCTSend(id, big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    EXPECT_EQ(SCTSend(id, small.data(), 100), -1);
    EXPECT_EQ(SCTSendTimeOut(id, small.data(), 100, 300), -1);
    SCTClose(&id);
  }
  SimPeer sim;
  ASSERT_NE(sim.port(), 0);
  int id = connectTo(sim.port());
  ASSERT_NE(id, 0);
  ASSERT_EQ(SCTSend(id, big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
  EXPECT_EQ(SCTSendTimeOut(id, small.data(), 100, 5000), 100);  // once the big one is acknowledged
  SCTClose(&id);
}

TEST(SctApi, ConnectToADeviceThatNeverAnswersGivesUpAtTheDeadline) {
  SimPeer sim({"--silent"});
  ASSERT_NE(sim.port(), 0);
  SCTStartup();
  int id = SCTSocket();
  // The test holds on to the descriptor number to watch it: fcntl() fails with -1 once the layer
  // has closed it.
  const int fd = udpSocket();
  ASSERT_EQ(SCTBind(id, fd), 1);
  EXPECT_EQ(SCTConnectTimeOut(id, "127.0.0.1", sim.port(), 1200), -1);
  // Closed, in the trash, then freed with its descriptor.
  EXPECT_TRUE(waitFor([&] { return ::fcntl(fd, F_GETFD) == -1; }, 6));
}

TEST(SctApi, WrongInitialNumberAndSmallPacketClass) {
  {
    SimPeer sim({"--wrong-isn"});
    ASSERT_NE(sim.port(), 0);
    EXPECT_EQ(connectTo(sim.port(), 1500, 1500), 0);
  }
  SimPeer sim;
  int id = connectTo(sim.port(), 540);  // the public-address packet class: 482 bytes per packet
  ASSERT_NE(id, 0);
  // The message part of a packet is 58 bytes below the MSS option in both classes: 1500 gives 1442
  // and 540 gives 482. So 481 and 482 bytes take one packet, 483 take two and 10000 take 21.
  EXPECT_EQ(echoAll(id, {481, 482, 483, 10000}), 0u);
  SCTClose(&id);
}

TEST(SctApi, PeerShutdownEndsTheSocketAfterWhatArrived) {
  SimPeer sim({"--push", "3", "--push-size", "3000"});
  ASSERT_NE(sim.port(), 0);
  int id = connectTo(sim.port());
  ASSERT_NE(id, 0);
  std::vector<uint8_t> buf(10000);
  // All three pushed messages are read before the interrupt, so the 0 from the next receive can
  // only mean the end of the connection, not data still waiting.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SCTRecvTimeOut(id, buf.data(), static_cast<int>(buf.size()), 5000), 3000);
  sim.interrupt();  // the device closes: a shutdown arrives
  EXPECT_EQ(SCTRecvTimeOut(id, buf.data(), static_cast<int>(buf.size()), 5000), 0);
  EXPECT_EQ(SCTSend(id, buf.data(), 10), 0);
  SCTClose(&id);
}

TEST(SctApi, StrangersCannotTalkToAConnectedSocket) {
  SimPeer sim;
  ASSERT_NE(sim.port(), 0);
  int fd = -1;
  int id = connectTo(sim.port(), 1500, 5000, &fd);
  ASSERT_NE(id, 0);
  // A shutdown with the right destination id, from another port.
  uint8_t shutdown[20];
  // The id is the right one, so the sender's port is all that tells this shutdown from one sent by
  // the device.
  sctWriteControl(shutdown, sizeof shutdown, kSctShutdown, 0, static_cast<uint32_t>(id), nullptr, 0);
  const int stranger = udpSocket();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(localPort(fd));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 5; ++i) ::sendto(stranger, shutdown, sizeof shutdown, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(stranger);
  // Leaves the receiving side time to handle the strays before the echo shows that the connection
  // still works.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(echoAll(id, {100, 5000}), 0u);
  SCTClose(&id);
}

TEST(SctApi, IdleConnectionSendsKeepAlivesAndStaysUp) {
  SimPeer sim;
  ASSERT_NE(sim.port(), 0);
  // The relay impairs nothing here; it stands in the middle to count the control packets of each
  // type in each direction.
  ImpairmentRelay relay(sim.port());
  ASSERT_TRUE(relay.ok());
  int id = connectTo(relay.port());
  ASSERT_NE(id, 0);
  ASSERT_EQ(echoAll(id, {10}), 0u);
  // Somewhat longer than the three-second keep-alive interval, so both sides must have sent at
  // least one by the time the counters are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(3700));
  EXPECT_GE(relay.controlTypesToTarget()[kSctKeepAlive], 1u);
  EXPECT_GE(relay.controlTypesToClient()[kSctKeepAlive], 1u);
  EXPECT_EQ(echoAll(id, {10, 20}), 0u);
  SCTClose(&id);
  // The shutdown reaches the relay some time after SCTClose() returns, hence the polling.
  EXPECT_TRUE(waitFor([&] { return relay.controlTypesToTarget()[kSctShutdown] >= 1; }, 2));
}

// The name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
struct RelayCase {
  const char* name;
  ImpairmentConfig toDevice;
  ImpairmentConfig toPhone;
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class SctApiRelay : public ::testing::TestWithParam<RelayCase> {};

TEST_P(SctApiRelay, EchoThroughAnImpairedLink) {
  SimPeer sim;
  ASSERT_NE(sim.port(), 0);
  ImpairmentRelay relay(sim.port(), GetParam().toDevice, GetParam().toPhone);
  int id = connectTo(relay.port());
  ASSERT_NE(id, 0);
  std::vector<size_t> sizes;
  // A fixed seed gives the same list of sizes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const size_t menu[] = {1, 700, 1442, 1443, 5000, 30000};
  for (int i = 0; i < 120; ++i) sizes.push_back(menu[rng() % std::size(menu)]);
  EXPECT_EQ(echoAll(id, sizes), 0u);
  SCTClose(&id);
}

// The last two fields are how many matching packets to let through first and how many to drop
// after that: here none, then n. Later handshake packets pass, so the connection depends on the
// repeats.
ImpairmentConfig dropHandshakes(int n) {
  ImpairmentConfig c;
  c.rules.push_back({PacketKind::Control, kSctHandshake, {}, 0, n});
  return c;
}
// Besides the loss, 2 % of the packets are duplicated and 2 % held back 3 ms, longer than the 1 ms
// jitter. Each direction gets its own seed, so the two do not lose packets in step.
ImpairmentConfig lossy(double p, uint64_t seed) {
  ImpairmentConfig c;
  c.drop = p;
  c.duplicate = 0.02;
  c.reorder = 0.02;
  c.reorderDelay = 3 * kSctMs;
  c.jitter = 1 * kSctMs;
  c.seed = seed;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Impairments, SctApiRelay,
    ::testing::Values(RelayCase{"LostHandshakes", dropHandshakes(2), dropHandshakes(1)},
                      RelayCase{"TenPercentLossEachWay", lossy(0.10, 1), lossy(0.10, 2)}),
    [](const ::testing::TestParamInfo<RelayCase>& i) { return std::string(i.param.name); });

// A shorter soak on real sockets and threads; afterwards nothing of the layer is left.
TEST(SctApiSoak, LossyRelayThenNothingLeftBehind) {
  // Earlier tests leave the layer started. Without this cleanup its threads and descriptors would
  // be part of the baseline and the comparison at the end would fail.
  SCTCleanup();
  const size_t fdsBefore = countEntries("/proc/self/fd");
  const size_t threadsBefore = countEntries("/proc/self/task");
  {
    SimPeer sim;
    ASSERT_NE(sim.port(), 0);
    ImpairmentRelay relay(sim.port(), lossy(0.07, 3), lossy(0.07, 4));
    int id = connectTo(relay.port());
    ASSERT_NE(id, 0);
    EXPECT_EQ(SCTGetLayerStats().threads, 3);
    std::vector<size_t> sizes;
    std::mt19937 rng(9);
    const size_t menu[] = {1, 3, 100, 1441, 1442, 1443, 2884, 4000, 12000, 40000};
    for (int i = 0; i < 400; ++i) sizes.push_back(menu[rng() % std::size(menu)]);
    EXPECT_EQ(echoAll(id, sizes, 16), 0u);
    SCTClose(&id);
    // A closed socket stays in the trash for a while and holds its descriptor until it is freed,
    // so the counters reach zero with a delay.
    ASSERT_TRUE(waitFor([] {
      const SCTLayerStats st = SCTGetLayerStats();
      return st.sockets == 0 && st.trash == 0 && st.descriptors == 0;
    }, 10));
    const SCTLayerStats st = SCTGetLayerStats();
    EXPECT_EQ(st.ports, 0);
    EXPECT_EQ(st.descriptors, 0);
    EXPECT_EQ(st.packetsInUse, 0);
  }
  SCTCleanup();
  EXPECT_FALSE(SCTGetLayerStats().started);
  // A joined thread can stay listed for a moment while the kernel finishes its exit.
  EXPECT_TRUE(waitFor([&] { return countEntries("/proc/self/task") == threadsBefore; }, 10))
      << countEntries("/proc/self/task") << " threads, " << threadsBefore << " before";
  EXPECT_EQ(countEntries("/proc/self/fd"), fdsBefore);
}

}  // namespace
}  // namespace samblor::scttest
