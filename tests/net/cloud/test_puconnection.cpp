// The connection object over TCP (peers on loopback) and over SCT (the simulated device side).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/cloud/PUConnection.h"
#include "net/sct/SCT.h"
#include "net/sct/SocketUtil.h"
#include "support/Loopback.h"

using namespace samblor;

namespace {

using samblor::test::Listener;

// The simulated SCT accepting side, started for one test.
struct SctPeer {
  // Stays -1 if the pipe or the fork fails, and the destructor then has nothing to kill. In the
  // same way a port of 0 means that the peer never became ready, which the tests assert against.
  pid_t pid = -1;
  uint16_t port = 0;
  // Starts the script in a child process with its standard output on a pipe, and blocks until the
  // child prints the port it is listening on. The default argument makes the peer echo; passing a
  // list replaces that default and does not add to it.
  explicit SctPeer(std::vector<std::string> extra = {"--echo"}) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::string script = std::string(SAMBLOR_SOURCE_DIR) + "/sim/sct.py";
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<std::string> args = {"python3", script, "--port", "0", "--lifetime", "120"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      // These pointers lead into the strings of `args`, so `args` must not change or go away
      // before execvp. The list has to end with a null pointer.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      // Reached only when execvp fails. _exit leaves without running the exit handlers and stream
      // flushes that the child copied from the test process.
      _exit(127);
    }
    // The parent must drop its copy of the write end. Otherwise fgets would never see the end of
    // the pipe if the child died before printing READY, and the constructor would hang.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[128];
    while (f && fgets(line, sizeof line, f)) {
      // Other lines are skipped. "READY 40123" gives port 40123, since the number starts after the
      // six characters of the prefix.
      if (std::strncmp(line, "READY ", 6) == 0) {
        port = static_cast<uint16_t>(std::atoi(line + 6));
        break;
      }
    }
    // Keep the pipe open (the peer may print more) without reading it.
    std::thread([f] {
      // The thread owns the stream from here on. It ends at end of file, once the child's side of
      // the pipe is closed, and closes the stream itself, so it may outlive the SctPeer.
      char sink[256];
      while (f && fgets(sink, sizeof sink, f)) {}
      if (f) fclose(f);
    }).detach();
  }
  // Freezes the process without closing its sockets, so the other side sees silence instead of a
  // disconnect. The SIGKILL in the destructor works on a stopped process too.
  void pause() { kill(pid, SIGSTOP); }
  ~SctPeer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      // Collects the child's exit status so that no zombie process is left behind for the rest of
      // the run.
      waitpid(pid, nullptr, 0);
    }
  }
};

// Written by the connection's threads and read by the test thread, with `mutex` guarding the
// fields and `changed` waking the waiter. The two hooks let a test act as an owner that does work
// inside a callback.
struct Events : PUConnectionDelegate {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;
  std::string data;
  std::optional<Error> error;
  std::thread::id callbackThread;
  std::function<void(PUConnection&)> onFailed, onDisconnect;

  // The caller must hold `mutex`. The entries are short texts such as "disconnect nil", which the
  // tests match by prefix.
  void note(const std::string& s) {
    log.push_back(s);
    callbackThread = std::this_thread::get_id();
    changed.notify_all();
  }
  void connectionDidConnectToHost(PUConnection&, const std::string& host, uint16_t port) override {
    std::lock_guard<std::mutex> lock(mutex);
    note("connect " + host + ":" + std::to_string(port));
  }
  void connectionDidReceiveMessage(PUConnection&, const std::vector<uint8_t>& bytes) override {
    std::lock_guard<std::mutex> lock(mutex);
    data.append(bytes.begin(), bytes.end());
    note("data");
  }
  void connectionDidDisconnect(PUConnection& c, const std::optional<Error>& e) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      error = e;
      note(e ? "disconnect " + std::to_string(e->code) : "disconnect nil");
    }
    // Runs after the lock is released, because a hook may lock `mutex` again, as the one in
    // CloseAndDestroyFromInsideACallback does. With the lock still held, that would deadlock.
    if (onDisconnect) onDisconnect(c);
  }
  void connectiondidFailedUDT(PUConnection& c) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      note("failedUDT");
    }
    if (onFailed) onFailed(c);
  }
  // The condition is evaluated with `mutex` held. It may read the fields or call has(), but not
  // count(), which would lock the same mutex a second time.
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, condition);
  }
  // Takes no lock, so that it can be used inside a waitFor condition. It matches at the start of
  // an entry only, so "connect" does not find "disconnect nil".
  bool has(const std::string& prefix) {
    for (const auto& l : log)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Locks by itself, unlike has(), and is therefore for use outside waitFor conditions.
  size_t count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Reading the descriptor flags changes nothing and fails once the number no longer names an open
// descriptor.
bool descriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Polls a state that another thread sets, with a generous bound for a busy machine.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // Measured on the system's steady clock, so the limit is real time even where a test installs a
  // ManualClock.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(PUConnectionAddresses, PrivateAddressesChooseTheLargePacketSize) {
  struct Case {
    const char* host;
    bool inner;
  } cases[] = {
      {"192.168.1.20", true}, {"127.0.0.1", true},     {"10.0.0.0", true},        {"10.255.255.255", true},
      {"172.16.0.0", true},   {"172.31.255.255", true}, {"172.32.0.1", false},     {"192.169.0.1", false},
      {"8.8.4.4", false},     {"camera.example", false}, {"127.0.0.2", false},     {"1.2.3", false},
      {"1.2.3.4.5", false},   {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(PUConnection::isInnerIP(c.host), c.inner);
  }
  // The first part of the address lands in the highest byte: 192, 168, 1 and 20 are C0, A8, 01 and
  // 14. Text that is not numeric gives 0.
  EXPECT_EQ(PUConnection::GetIpNum("192.168.1.20"), 0xC0A80114u);
  EXPECT_EQ(PUConnection::GetIpNum("a.b.c.d"), 0u);
}

// Follows one TCP connection from open to the peer's close, and checks that callbacks arrive on
// another thread than the one that opened it.
TEST(PUConnectionTcp, ConnectReceiveAndPeerClose) {
  Listener server;
  Events events;
  PUConnection connection(PUConnection::kTypeTCP, &events);
  EXPECT_EQ(connection.type(), 0);
  EXPECT_FALSE(connection.open("127.0.0.1", 0));  // port 0
  ASSERT_TRUE(connection.open("127.0.0.1", server.port));
  EXPECT_TRUE(connection.connected());
  EXPECT_FALSE(connection.open("127.0.0.1", server.port));  // already connected: nothing started
  int peer = server.acceptOne();
  ASSERT_TRUE(events.waitFor([&] { return events.has("connect"); }));
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.log[0], "connect 127.0.0.1:" + std::to_string(server.port));
  }
  // The connection sets its read time-out after it tells the delegate, on its own thread.
  EXPECT_TRUE(eventually([&] { return connection.tcptimeout() == 15; })) << connection.tcptimeout();

  connection.sendMessage(bytes("login"));
  char buffer[16];
  ASSERT_EQ(read(peer, buffer, sizeof buffer), 5);
  ASSERT_EQ(write(peer, "answer", 6), 6);
  ASSERT_TRUE(events.waitFor([&] { return events.data == "answer"; }));
  ASSERT_EQ(write(peer, "more", 4), 4);
  // Nothing was sent between the two answers, so the connection must have queued its next read by
  // itself after the first one.
  ASSERT_TRUE(events.waitFor([&] { return events.data == "answermore"; }));
  close(peer);
  ASSERT_TRUE(events.waitFor([&] { return events.has("disconnect"); }));
  // A close by the peer carries an error value. A close by the owner is reported without one, as
  // "disconnect nil".
  ASSERT_TRUE(events.error);
  EXPECT_EQ(events.error->code, AsyncSocket::kClosedError);
  EXPECT_NE(events.callbackThread, std::this_thread::get_id());
}

// Sends fifty commands and checks that the number of waiting reads does not grow with them.
TEST(PUConnectionTcp, ReadsDoNotPileUpOnePerWrite) {
  Listener server;
  Events events;
  PUConnection connection(PUConnection::kTypeTCP, &events);
  ASSERT_TRUE(connection.open("127.0.0.1", server.port));
  int peer = server.acceptOne();
  ASSERT_TRUE(events.waitFor([&] { return events.has("connect"); }));
  for (int i = 0; i < 50; ++i) connection.sendMessage(bytes("cmd"));
  std::string got;
  // TCP may join or split the writes, so the loop counts bytes and not reads: 50 times the 3 bytes
  // of "cmd" make 150. It leaves early on an error or end of stream, and the assertion below then
  // fails instead of the loop spinning.
  while (got.size() < 150) {
    char buffer[256];
    ssize_t n = read(peer, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_EQ(got.size(), 150u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the write events run
  EXPECT_LE(connection.socket()->queuedReadCount(), 1u);
  ASSERT_EQ(write(peer, "x", 1), 1);
  ASSERT_TRUE(events.waitFor([&] { return events.data == "x"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(connection.socket()->queuedReadCount(), 1u);  // the next read, and only one
  close(peer);
}

// open() returns true because it only starts the attempt. The refusal arrives later through
// connectionDidDisconnect, with no connect report before it.
TEST(PUConnectionTcp, RefusedConnectArrivesAsDisconnect) {
  uint16_t port;
  {
    // The inner scope closes the listener before the connection is opened, which leaves a port
    // number that refuses.
    Listener gone;
    port = gone.port;
  }
  Events events;
  PUConnection connection(PUConnection::kTypeTCP, &events);
  ASSERT_TRUE(connection.open("127.0.0.1", port));  // the attempt starts; the outcome comes later
  ASSERT_TRUE(events.waitFor([&] { return events.has("disconnect"); }));
  EXPECT_EQ(events.error->code, AsyncSocket::kConnectionRefused);
  EXPECT_FALSE(events.has("connect"));
  EXPECT_FALSE(connection.connected());
}

// The read time-out is counted on the manual clock, so five seconds pass without a real wait. The
// clock is installed before the connection exists and stays in place until the connection is gone.
TEST(PUConnectionTcp, SilentPeerFailsAtTheReadTimeOutOnVirtualTime) {
  ManualClock clock;
  ScopedClock scoped(clock);
  Listener server;
  Events events;
  PUConnection connection(PUConnection::kTypeTCP, &events);
  connection.setTcptimeout(5);
  ASSERT_TRUE(connection.open("127.0.0.1", server.port));
  int peer = server.acceptOne();
  ASSERT_TRUE(events.waitFor([&] { return events.has("connect"); }));
  // Leaves the socket's thread real time to queue its first read after it reported the connect. A
  // read queued after the clock had moved would get a later deadline.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  clock.advance(std::chrono::milliseconds(4900));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(events.has("disconnect"));
  Duration advanced = std::chrono::milliseconds(4900);
  // Steps the clock by 100 ms and gives the socket's thread 20 ms of real time after each step.
  // The deadline is due near 5 s; the 30 s bound ends the loop if no time-out comes.
  while (advanced < std::chrono::seconds(30) && !events.waitFor([&] { return events.has("disconnect"); },
                                                                  std::chrono::milliseconds(20))) {
    clock.advance(std::chrono::milliseconds(100));
    advanced += std::chrono::milliseconds(100);
  }
  ASSERT_TRUE(events.has("disconnect"));
  EXPECT_EQ(events.error->code, AsyncSocket::kReadTimeoutError);
  close(peer);
}

// The owner closes the connection and then deletes it from within its own disconnect callback. The
// test checks that this neither hangs nor leaves the socket open.
TEST(PUConnectionTcp, CloseAndDestroyFromInsideACallback) {
  Listener server;
  Events events;
  auto* connection = new PUConnection(PUConnection::kTypeTCP, &events);
  std::atomic<bool> destroyed{false};
  std::atomic<bool> ownerDone{false};
  events.onDisconnect = [&](PUConnection& c) {
    // The drop arrives on the socket's thread; the test thread still uses the connection
    // until it says it is done, as an owner on one queue would.
    std::unique_lock<std::mutex> lock(events.mutex);
    // Waiting releases `mutex`, so the test thread can set its flag meanwhile. The lock is held
    // again during the delete, so the destructor must not report through Events, which would lock
    // it a second time.
    events.changed.wait(lock, [&] { return ownerDone.load(); });
    delete &c;  // the owner releases the connection while handling its drop
    destroyed = true;
    events.changed.notify_all();
  };
  ASSERT_TRUE(connection->open("127.0.0.1", server.port));
  int peer = server.acceptOne();
  ASSERT_TRUE(events.waitFor([&] { return events.has("connect"); }));
  connection->close();
  EXPECT_FALSE(connection->connected());
  connection->sendMessage(bytes("late"));  // released socket: only logged
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    // Set under the mutex so that the change cannot fall between the callback's check of the flag
    // and its going to sleep, which would lose the wake-up.
    ownerDone = true;
    events.changed.notify_all();
  }
  ASSERT_TRUE(events.waitFor([&] { return destroyed.load(); }));
  EXPECT_EQ(events.log.back(), "disconnect nil");
  char c;
  // A read of 0 bytes is the end of the stream, so the peer sees that the socket is really closed.
  EXPECT_EQ(read(peer, &c, 1), 0);
  close(peer);
}

// ---- SCT

TEST(PUConnectionSct, EchoThroughTheSimulatedDevice) {
  // Uses the default "--echo", so whatever the connection sends comes back as received data.
  SctPeer peer;
  ASSERT_GT(peer.port, 0);
  Events events;
  PUConnection connection(PUConnection::kTypeSCT, &events);
  EXPECT_EQ(connection.type(), 2);
  ASSERT_TRUE(connection.open("127.0.0.1", peer.port));
  EXPECT_TRUE(connection.connected());
  EXPECT_EQ(connection.udtmsstype(), 2);
  EXPECT_FALSE(connection.UDTflag());  // the receive loop starts with the first message sent

  std::string big(4000, 'b');
  connection.sendMessage(bytes("hello"));
  connection.sendMessage(bytes(big));
  // Waits for 5 + 4000 bytes in total. Only the joined text is compared, so the test does not
  // depend on how many callbacks the data is spread over.
  ASSERT_TRUE(events.waitFor([&] { return events.data.size() == 5 + big.size(); }));
  EXPECT_EQ(events.data, "hello" + big);
  EXPECT_TRUE(connection.UDTflag());
  EXPECT_FALSE(events.has("failedUDT"));
  EXPECT_NE(events.callbackThread, std::this_thread::get_id());

  // close while the loop waits: no failure report.
  connection.close();
  EXPECT_FALSE(connection.connected());
  // The receive loop can still be inside its wait when close() returns. The pause outlasts that
  // wait, so a wrong failure report would be in the log by now and the descriptor is due to be
  // closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  EXPECT_FALSE(events.has("failedUDT"));
  EXPECT_EQ(connection.serv(), 0);  // closed on the receive queue after the wait ended
}

// The message goes out and nothing comes back. When the receive wait ends, the owner gets a single
// failedUDT and the connection has already put itself into the closed state.
TEST(PUConnectionSct, SilentPeerIsReportedAfterTheReceiveWait) {
  SctPeer peer(std::vector<std::string>{});  // accepts, never sends
  ASSERT_GT(peer.port, 0);
  Events events;
  PUConnection connection(PUConnection::kTypeSCT, &events);
  ASSERT_TRUE(connection.open("127.0.0.1", peer.port));
  connection.sendMessage(bytes("anyone?"));
  ASSERT_TRUE(events.waitFor([&] { return events.has("failedUDT"); }, std::chrono::seconds(30)));
  EXPECT_EQ(events.count("failedUDT"), 1u);
  EXPECT_FALSE(connection.connected());
  EXPECT_FALSE(connection.UDTflag());
}

// Sending is queued, so the caller gets no result from it. The failure has to come through the
// delegate, on a thread other than the caller's, and once even though several sends are waiting.
TEST(PUConnectionSct, AFailedSendIsReportedOffTheCallersThread) {
  SctPeer peer;
  ASSERT_GT(peer.port, 0);
  Events events;
  std::thread::id failedOn;
  events.onFailed = [&](PUConnection&) {
    failedOn = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // an owner's blocking relay request
  };
  PUConnection connection(PUConnection::kTypeSCT, &events);
  ASSERT_TRUE(connection.open("127.0.0.1", peer.port));
  peer.pause();  // the device stops acknowledging: the send buffer fills and stays full
  // 1 << 20 is 1,048,576 bytes, so the four sends queue 4 MiB for a peer that has stopped reading.
  const std::vector<uint8_t> chunk(1 << 20, 'z');
  for (int i = 0; i < 4; ++i) connection.sendMessage(chunk);  // returns at once, every time
  {
    // has() does not lock, and the sending thread may be adding to the log at this moment.
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_FALSE(events.has("failedUDT"));  // still trying when the caller is long done
  }
  ASSERT_TRUE(events.waitFor([&] { return events.has("failedUDT"); }, std::chrono::seconds(60)));
  EXPECT_NE(failedOn, std::this_thread::get_id());
  // Longer than the 200 ms the hook blocks its thread, so sends still queued behind the failure
  // get their turn before the reports are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events.count("failedUDT"), 1u);  // queued sends after the failure report nothing
}

// The handshake runs inside open(), so its failure is the return value and the delegate hears
// nothing. The 100 ms wait would let a stray late report reach the log.
TEST(PUConnectionSct, FailedHandshakeOnlyReturnsNo) {
  SctPeer peer({"--silent"});
  ASSERT_GT(peer.port, 0);
  Events events;
  PUConnection connection(PUConnection::kTypeSCT, &events);
  EXPECT_FALSE(connection.open("127.0.0.1", peer.port));
  EXPECT_FALSE(connection.connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(events.log.empty());
}

// Covers two owners of a UDP descriptor: the connection that was handed a punched socket, and the
// SCT layer for a socket made during open(). In both cases the release comes after the destructor
// has returned, so the test polls for it.
TEST(PUConnectionSct, UdpDescriptorsAreClosedWhenTheOwnerIsFreed) {
  // A punched socket handed over but never used.
  int punched = UdpOpenAndBind(0);
  ASSERT_GT(punched, 0);
  {
    PUConnection connection(PUConnection::kTypeSCT, nullptr);
    // Hands the descriptor over: the test does not close it, and the connection has to, even if it
    // was never opened.
    connection.setTempudpsocket(punched);
    EXPECT_EQ(connection.tempudpsocket(), punched);
  }
  // Freed with the connection's shared state, once its receive queue has run the close.
  for (int i = 0; i < 200 && descriptorOpen(punched); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(descriptorOpen(punched));

  // A fresh socket under a connection whose handshake failed: the SCT layer frees it with the
  // SCT socket.
  SctPeer silent({"--silent"});
  ASSERT_GT(silent.port, 0);
  // The count covers the whole layer, so sockets of earlier tests may still be in it. It therefore
  // serves as a baseline, and the check below accepts any value that is not above it.
  const int before = SCTGetLayerStats().descriptors;
  {
    PUConnection connection(PUConnection::kTypeSCT, nullptr);
    EXPECT_FALSE(connection.open("127.0.0.1", silent.port));
  }
  bool released = false;
  // Polls for at most 10 s, 100 times 100 ms, since the layer frees the socket some time after the
  // connection is gone.
  for (int i = 0; i < 100 && !released; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = SCTGetLayerStats().descriptors <= before;
  }
  EXPECT_TRUE(released);
}
