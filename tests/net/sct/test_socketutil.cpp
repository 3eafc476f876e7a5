// Socket utilities against peers on loopback.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/sct/SocketUtil.h"
#include "support/Loopback.h"

using namespace samblor;

namespace {

// The count includes the entries "." and ".." and the descriptor opendir itself holds, so three
// open descriptors give 6. That surplus is the same in each call, so compare two results rather
// than reading one as an absolute number.
int openDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

// Tests bind to port 0 to let the kernel choose a free port; this asks which one it chose, in host
// byte order.
uint16_t boundPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

using samblor::test::Listener;

}  // namespace

TEST(SocketUtilUdp, BindToABusyPortFailsAndLeavesNoDescriptor) {
  int first = UdpOpenAndBind(0);
  ASSERT_GT(first, 0);
  const uint16_t port = boundPort(first);
  // Counted after the first socket is open, so a difference can come only from the failed bind
  // below, which has to close the descriptor it created.
  const int before = openDescriptors();
  EXPECT_EQ(UdpOpenAndBind(port), 0);
  EXPECT_EQ(openDescriptors(), before);
  // SockClose takes a pointer because it also resets the variable to 0, the value that stands for
  // no socket in these utilities.
  SockClose(&first);
  EXPECT_EQ(first, 0);
  int negative = -4;
  EXPECT_EQ(SockClose(&negative), -4);  // nothing to close: the value comes back as it was
}

TEST(SocketUtilUdp, DatagramRoundTripReportsTheSender) {
  int receiver = UdpOpenAndBind(0);
  int sender = UdpOpenAndBind(0);
  ASSERT_GT(receiver, 0);
  ASSERT_GT(sender, 0);
  const char payload[] = "punch";
  // The length 5 leaves out the terminating zero of the array, which is why the received bytes are
  // compared through a string of explicit length.
  EXPECT_EQ(UdpSendTo(sender, "127.0.0.1", boundPort(receiver), payload, 5), 5);
  char address[kSockAddrTextSize] = "untouched";
  uint16_t port = 0;
  char buffer[64] = {0};
  EXPECT_EQ(UdpRecvFromTimeOut(receiver, address, &port, buffer, sizeof buffer, 2000), 5);
  EXPECT_STREQ(address, "127.0.0.1");
  // The sender is bound too, so its port is known and can be compared with the reported one.
  EXPECT_EQ(port, boundPort(sender));
  EXPECT_EQ(std::string(buffer, 5), "punch");
  EXPECT_EQ(UdpSendTo(sender, "127.0.0.1", 9, payload, 0), 0);
  EXPECT_EQ(UdpSendTo(sender, "not-an-address", 9, payload, 5), -1);
  SockClose(&receiver);
  SockClose(&sender);
}

TEST(SocketUtilUdp, NothingArrivingLeavesTheOutputsAlone) {
  int fd = UdpOpenAndBind(0);
  ASSERT_GT(fd, 0);
  char address[kSockAddrTextSize] = "1.2.3.4";
  uint16_t port = 77;
  char buffer[16];
  EXPECT_EQ(UdpRecvFromTimeOut(fd, address, &port, buffer, sizeof buffer, 50), 0);
  // A buffer of size 0 gives the same result as silence. The outputs are checked after both calls,
  // so neither may write to them.
  EXPECT_EQ(UdpRecvFromTimeOut(fd, address, &port, buffer, 0, 50), 0);
  EXPECT_STREQ(address, "1.2.3.4");
  EXPECT_EQ(port, 77);
  SockClose(&fd);
}

// The receive results are: a positive count for bytes, -1 for a time-out, 0 once the peer has
// closed. The caller needs the last two apart, because after a time-out the connection is still
// usable, as the reads that follow show.
TEST(SocketUtilTcp, ReadsTellTimeOutFromClose) {
  Listener server;
  int client = TcpOpenConnectTimeOut("127.0.0.1", server.port, 2000);
  ASSERT_GT(client, 0);
  int peer = server.acceptOne();
  ASSERT_GE(peer, 0);
  char buffer[32];
  EXPECT_EQ(TcpRecvTimeOut(client, buffer, sizeof buffer, 50), -1);  // silence: time-out
  ASSERT_EQ(write(peer, "hello", 5), 5);
  EXPECT_EQ(TcpRecvTimeOut(client, buffer, sizeof buffer, 2000), 5);
  EXPECT_EQ(TcpSendTimeOut(client, "ab", 2, 2000), 2);
  EXPECT_EQ(TcpSendTimeOut(client, "ab", 0, 2000), 0);
  EXPECT_EQ(TcpSendTimeOut(-1, "ab", 0, 2000), 0);  // length 0 never touches the socket
  // Exactly two bytes arrive, so the sends of length 0 put nothing on the stream.
  EXPECT_EQ(read(peer, buffer, sizeof buffer), 2);
  close(peer);
  EXPECT_EQ(TcpRecvTimeOut(client, buffer, sizeof buffer, 2000), 0);  // peer closed
  // Writing to a closed peer fails with 0 and does not raise SIGPIPE.
  int result = 1;
  // The first write after the close can still succeed, because the kernel accepts the byte before
  // the peer's reset comes back. The loop goes on until a send reports the broken connection.
  for (int i = 0; i < 50 && result > 0; ++i) result = TcpSendTimeOut(client, "x", 1, 200);
  EXPECT_EQ(result, 0);
  SockClose(&client);
}

TEST(SocketUtilTcp, SendGivesEverythingOrFails) {
  // Small buffers on both sides, so one send call never takes a large message at once.
  struct Case {
    const char* name;
    bool peerReads;
    int ms;
    int expected;  // 0: the whole length
  };
  // 2 MiB is far more than the 16 KiB requested for each buffer, so the send has to continue over
  // many partial writes, or time out when nobody reads.
  const int length = 2 * 1024 * 1024;
  const Case cases[] = {
      {"a reading peer gets every byte", true, 20000, 0},
      {"a peer that never reads: time-out", false, 300, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener server;
    int client = TcpOpenConnectTimeOut("127.0.0.1", server.port, 2000);
    ASSERT_GT(client, 0);
    int peer = server.acceptOne();
    ASSERT_GE(peer, 0);
    int small = 16 * 1024;
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::vector<uint8_t> message(length);
    // Since 7 is odd, the pattern runs through 256 different byte values before it repeats, so a
    // shift by a few bytes shows in the comparison.
    for (int i = 0; i < length; ++i) message[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> received;
    std::thread reader;
    if (c.peerReads) {
      reader = std::thread([&] {
        uint8_t buffer[4096];
        while (received.size() < message.size()) {
          const ssize_t n = read(peer, buffer, sizeof buffer);
          // Ends the thread on end of stream or error, so a send that falls short fails the
          // comparison instead of hanging the test.
          if (n <= 0) break;
          received.insert(received.end(), buffer, buffer + n);
        }
      });
    }
    const int result = TcpSendTimeOut(client, message.data(), length, c.ms);
    if (c.expected == 0) {
      EXPECT_EQ(result, length);
    } else {
      EXPECT_EQ(result, c.expected);
    }
    shutdown(client, SHUT_WR);  // a short send must not leave the reader waiting for the rest
    // The join comes before received is compared and before peer is closed, as the thread uses
    // both.
    if (reader.joinable()) reader.join();
    if (c.peerReads) {
      EXPECT_TRUE(received == message);
    }
    close(peer);
    SockClose(&client);
  }
}

TEST(SocketUtilTcp, ConnectFailures) {
  {
    // A closed port is refused at once (the deadline is far away).
    Listener closed;
    const uint16_t port = closed.port;
    close(closed.fd);
    // Puts a fresh socket into the listener, so the object does not keep the number of a closed
    // descriptor, which a later open could reuse. The new socket is neither bound nor listening,
    // so the port stays closed.
    closed.fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(TcpOpenConnectTimeOut("127.0.0.1", port, 30000), 0);
  }
  {
    // A listener whose backlog is full drops the handshake: the attempt ends at its deadline.
    Listener full(0);
    std::vector<int> fillers;
    int fd = 0;
    // The fillers occupy the listener's queue, as nothing accepts them. They are non-blocking
    // because some of these connects may never finish; their results don't matter.
    for (int i = 0; i < 8; ++i) {
      int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sa.sin_port = htons(full.port);
      connect(f, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers.push_back(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Taken with the fillers already open, so the comparison shows whether the timed-out attempt
    // closed its own descriptor.
    const int before = openDescriptors();
    fd = TcpOpenConnectTimeOut("127.0.0.1", full.port, 300);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(openDescriptors(), before);
    for (int f : fillers) close(f);
  }
}

TEST(SocketUtilTcp, ResolvesToDottedText) {
  char address[kSockAddrTextSize] = {0};
  sockaddr_in sa{};
  ASSERT_EQ(GetDomainnameInfo("localhost", 4321, address, &sa), 1);
  EXPECT_STREQ(address, "127.0.0.1");
  // The port is stored in network byte order, ready for connect.
  EXPECT_EQ(ntohs(sa.sin_port), 4321);
  EXPECT_EQ(sa.sin_family, AF_INET);
  EXPECT_EQ(GetDomainnameInfo("", 1, address, &sa), 0);
}

TEST(SocketUtilDescriptors, ADescriptorLandingOnZeroIsMovedNotLost) {
  // A new descriptor gets the lowest free number, so after close(0) the next socket would be 0,
  // which callers read as failure. Both functions must therefore return a different, positive
  // number. The check runs in a child process, which leaves the test program's own standard input
  // open; the exit code carries the result.
  EXPECT_EXIT(
      {
        close(0);
        int udp = UdpOpen();
        int tcp = TcpOpen();
        std::_Exit(udp > 0 && tcp > 0 && udp != tcp ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SocketUtilThreads, RegistryNamesEachThread) {
  const std::string longName(60, 'n');
  ThreadNameRegister("main-test");
  std::string other, afterUnregister;
  std::thread t([&] {
    ThreadNameRegister(longName.c_str());
    other = ThreadNameFind();
    ThreadNameUnregister();
    afterUnregister = ThreadNameFind();
  });
  // The strings written by the thread may be read only after the join.
  t.join();
  // Names belong to threads: registering and unregistering in the other thread leaves this one's
  // name in place.
  EXPECT_EQ(ThreadNameFind(), "main-test");
  // A long name is cut, not refused: 43 of the 60 characters remain.
  EXPECT_EQ(other, std::string(43, 'n'));
  EXPECT_EQ(afterUnregister, "");
  EXPECT_NE(LogPrefix().find("[main-test]"), std::string::npos);
  ThreadNameUnregister();
  EXPECT_EQ(ThreadNameFind(), "");
}
