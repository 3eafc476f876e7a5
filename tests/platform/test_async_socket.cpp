// The asynchronous TCP socket against peers on loopback; time-outs on virtual time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AsyncSocket.h"
#include "support/Loopback.h"

using namespace samblor;

namespace {

using samblor::test::Listener;

// Records every event with the queue it arrived on.
struct Events : AsyncSocketDelegate {
  // The queue events are expected on. Left null, the check in note is skipped.
  DispatchQueue* queue = nullptr;
  // Recursive because waitFor evaluates its condition with the mutex held, and many conditions
  // call count, which locks it again. A plain mutex would deadlock there.
  std::recursive_mutex mutex;
  // The _any variant is needed because std::condition_variable works only with std::mutex.
  std::condition_variable_any changed;
  std::vector<std::string> log;
  std::string data;
  std::optional<Error> lastError;
  bool disconnected = false;
  // Stays true once a single event has arrived on another queue, so one check at the end of a test
  // covers the whole run.
  bool offQueue = false;
  // The two hooks let a test act from inside a callback. They run after the mutex is released, so
  // they may call the socket or even delete it.
  std::function<void(AsyncSocket&)> onDisconnect;
  std::function<void(AsyncSocket&)> onRead;

  // Call with the mutex held: it changes the log and wakes waitFor. Fields that belong to the
  // event must be set before it, under the same lock, so a waiter sees them together with the log
  // line.
  void note(const std::string& line) {
    if (queue && !queue->isCurrent()) offQueue = true;
    log.push_back(line);
    changed.notify_all();
  }
  void socketDidConnectToHost(AsyncSocket&, const std::string& host, uint16_t port) override {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    note("connect " + host + ":" + std::to_string(port));
  }
  void socketDidReadData(AsyncSocket& socket, const std::vector<uint8_t>& bytes, long tag) override {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex);
      data.append(bytes.begin(), bytes.end());
      note("read " + std::to_string(tag));
    }
    if (onRead) onRead(socket);
  }
  void socketDidWriteDataWithTag(AsyncSocket&, long tag) override {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    note("write " + std::to_string(tag));
  }
  void socketDidDisconnect(AsyncSocket& socket, const std::optional<Error>& error) override {
    {
      std::lock_guard<std::recursive_mutex> lock(mutex);
      lastError = error;
      disconnected = true;
      // The line starts with "disconnect", which does not match the prefix "connect", so count
      // keeps the two events apart.
      note(error ? "disconnect " + error->domain + " " + std::to_string(error->code) : "disconnect");
    }
    // The flag is already set and waiters are awake at this point, so a test can move on while the
    // hook is still running. A test that depends on the hook must also drain the queue.
    if (onDisconnect) onDisconnect(socket);
  }
  // Waits in real time even when the socket's queue runs on a manual clock. Returns the
  // condition's last value, so false means the limit passed without it becoming true.
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::recursive_mutex> lock(mutex);
    return changed.wait_for(lock, limit, condition);
  }
  size_t count(const std::string& prefix) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    size_t n = 0;
    // rfind with position 0 matches only at the start of the line. A prefix such as "read 1" would
    // also count "read 10", so tags within a test should not be prefixes of each other.
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(AsyncSocket, ConnectWriteReadOnTheOwnersQueue) {
  Listener server;
  SerialQueue queue("com.samblor.test.socket");
  Events events;
  events.queue = &queue;
  AsyncSocket socket(&events, queue);
  socket.readData(AsyncSocket::kNoTimeout, 7);  // queued before the connect: served after it
  ASSERT_TRUE(socket.connectToHost("127.0.0.1", server.port, 2s));
  Error error;
  // The refused second call reports its reason through the error argument and must not disturb the
  // attempt already under way, which completes below.
  EXPECT_FALSE(socket.connectToHost("127.0.0.1", server.port, &error));  // already connecting
  EXPECT_EQ(error.code, AsyncSocket::kBadConfigError);

  int peer = server.acceptOne();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(events.waitFor([&] { return !events.log.empty(); }));
  // The connect event is first in the log even though the read was requested earlier.
  EXPECT_EQ(events.log[0], "connect 127.0.0.1:" + std::to_string(server.port));
  EXPECT_TRUE(socket.isConnected());
  EXPECT_EQ(socket.connectedHost(), "127.0.0.1");

  socket.writeData(bytes("ping"), 5s, 3);
  socket.writeData({}, 5s, 4);  // empty: ignored, no event
  char buffer[16];
  ASSERT_EQ(read(peer, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  ASSERT_EQ(write(peer, "pong", 4), 4);
  ASSERT_TRUE(events.waitFor([&] { return events.data == "pong"; }));
  // Waits for three lines: connect, write 3 and read 7. The order of the last two is not fixed, so
  // they are counted rather than compared by position.
  ASSERT_TRUE(events.waitFor([&] { return events.log.size() >= 3; }));
  EXPECT_EQ(events.count("write 3"), 1u);
  EXPECT_EQ(events.count("write 4"), 0u);
  EXPECT_EQ(events.count("read 7"), 1u);

  // Two queued reads are served one after the other.
  socket.readData(AsyncSocket::kNoTimeout, 8);
  socket.readData(AsyncSocket::kNoTimeout, 9);
  // The second byte is sent only after the first has been delivered. Sent together, both could be
  // taken by read 8, and read 9 would never finish.
  ASSERT_EQ(write(peer, "a", 1), 1);
  ASSERT_TRUE(events.waitFor([&] { return events.count("read 8") == 1; }));
  ASSERT_EQ(write(peer, "b", 1), 1);
  ASSERT_TRUE(events.waitFor([&] { return events.count("read 9") == 1; }));
  EXPECT_EQ(events.data, "pongab");
  EXPECT_FALSE(events.offQueue);
  close(peer);
}

TEST(AsyncSocket, PeerCloseDeliversTheLastBytesThenAnError) {
  Listener server;
  SerialQueue queue("socket.close");
  Events events;
  AsyncSocket socket(&events, queue);
  ASSERT_TRUE(socket.connectToHost("127.0.0.1", server.port));
  int peer = server.acceptOne();
  // The bytes and the close are sent before a read is requested. The socket must hold back the
  // disconnect until the three bytes have been delivered.
  ASSERT_EQ(write(peer, "bye", 3), 3);
  close(peer);
  socket.readData(AsyncSocket::kNoTimeout, 1);
  ASSERT_TRUE(events.waitFor([&] { return events.disconnected; }));
  EXPECT_EQ(events.data, "bye");
  ASSERT_TRUE(events.lastError);
  EXPECT_EQ(events.lastError->domain, AsyncSocket::kErrorDomain);
  EXPECT_EQ(events.lastError->code, AsyncSocket::kClosedError);
  EXPECT_TRUE(socket.isDisconnected());
}

TEST(AsyncSocket, LargeStreamArrivesWholeAndInOrder) {
  Listener server;
  SerialQueue queue("socket.bulk");
  Events events;
  AsyncSocket socket(&events, queue);
  ASSERT_TRUE(socket.connectToHost("127.0.0.1", server.port));
  int peer = server.acceptOne();
  std::string sent(6 << 20, '\0');
  // i * 7 alone repeats every 256 bytes and would hide a lost or swapped block. The second term
  // shifts the pattern by one for each 4096 bytes: index 0 gives 0, index 4096 gives 1.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
  std::thread writer([&] {
    size_t off = 0;
    while (off < sent.size()) {
      ssize_t n = write(peer, sent.data() + off, sent.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // The close ends the test's chain of reads: once the data is used up, the socket reports the
    // disconnect that the main thread waits for.
    close(peer);
  });
  // The owner starts reading late, so bytes pile up inside the socket first; then each read
  // event asks for the next read.
  std::this_thread::sleep_for(200ms);
  // Set before the first readData, since no read event can come until a read is requested. From
  // then on each event requests its successor, which keeps one read pending until the disconnect.
  events.onRead = [](AsyncSocket& s) { s.readData(AsyncSocket::kNoTimeout, 0); };
  socket.readData(AsyncSocket::kNoTimeout, 0);
  ASSERT_TRUE(events.waitFor([&] { return events.disconnected; }, std::chrono::seconds(30)));
  writer.join();
  EXPECT_EQ(events.data.size(), sent.size());
  EXPECT_TRUE(events.data == sent);
  EXPECT_EQ(events.lastError->code, AsyncSocket::kClosedError);
}

TEST(AsyncSocket, RefusedAndBadRequests) {
  SerialQueue queue("socket.refused");
  Events events;
  AsyncSocket socket(&events, queue);
  uint16_t port;
  {
    // The listener lives just long enough to supply a port number; the connect below needs that
    // port without anyone listening.
    Listener gone;
    port = gone.port;
  }
  // True means that the attempt has started, not that it succeeded. The refusal comes later as a
  // disconnect event with a POSIX error.
  ASSERT_TRUE(socket.connectToHost("127.0.0.1", port, 5s));
  ASSERT_TRUE(events.waitFor([&] { return events.disconnected; }));
  ASSERT_TRUE(events.lastError);
  EXPECT_EQ(events.lastError->domain, AsyncSocket::kPosixDomain);
  EXPECT_EQ(events.lastError->code, AsyncSocket::kConnectionRefused);
  EXPECT_EQ(events.count("connect"), 0u);

  Error error;
  // Unusable parameters fail in the call itself, with the reason in error, and start no attempt.
  EXPECT_FALSE(socket.connectToHost("", 80, &error));
  EXPECT_EQ(error.code, AsyncSocket::kBadParamError);
  EXPECT_FALSE(socket.connectToHost("127.0.0.1", 0, &error));
}

TEST(AsyncSocket, OwnerDisconnectEndsQuietlyAndTheSocketCanConnectAgain) {
  Listener server;
  SerialQueue queue("socket.again");
  Events events;
  AsyncSocket socket(&events, queue);
  ASSERT_TRUE(socket.connectToHost("127.0.0.1", server.port));
  int first = server.acceptOne();
  // Waits for the connection first, so that disconnect acts on an established connection with a
  // read pending.
  ASSERT_TRUE(events.waitFor([&] { return events.count("connect") == 1; }));
  socket.readData(AsyncSocket::kNoTimeout, 1);
  socket.disconnect();
  socket.disconnect();  // a second call does nothing
  ASSERT_TRUE(events.waitFor([&] { return events.disconnected; }));
  // A disconnect requested by the owner is still reported, but without an error.
  EXPECT_FALSE(events.lastError);
  char c;
  EXPECT_EQ(read(first, &c, 1), 0);  // the peer sees the close
  close(first);

  // Reconnect on the same object: the queued read of the old connection is gone.
  {
    // The callbacks change this flag on the queue's thread, so the reset takes the same mutex.
    std::lock_guard<std::recursive_mutex> lock(events.mutex);
    events.disconnected = false;
  }
  ASSERT_TRUE(socket.connectToHost("127.0.0.1", server.port));
  int second = server.acceptOne();
  // The log still holds the first connection's line, so the second connect makes the count 2.
  ASSERT_TRUE(events.waitFor([&] { return events.count("connect") == 2; }));
  ASSERT_EQ(write(second, "x", 1), 1);
  // Leaves time for a wrong event to show up. If the old read with tag 1 had survived, it would
  // take the "x" now.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(events.count("read"), 0u);
  // The byte that arrived with no read pending was not lost: this read receives it.
  socket.readData(AsyncSocket::kNoTimeout, 2);
  ASSERT_TRUE(events.waitFor([&] { return events.count("read 2") == 1; }));
  EXPECT_EQ(events.data, "x");
  close(second);
}

TEST(AsyncSocket, TimeOutsRunOnTheQueuesClock) {
  // Time on this clock moves only through advance, so time-outs of many seconds are tested in a
  // short real time. The clock and queue are shared by the blocks below, and virtual time is not
  // reset between them.
  ManualClock clock;
  SerialQueue queue("socket.virtual", clock);
  // Advances virtual time in steps until `done`, giving the I/O thread a moment after each.
  auto advanceUntil = [&](Events& events, Duration limit, Duration step) {
    Duration advanced{};
    // Also ends at the limit, so callers must check disconnected before they use lastError.
    while (advanced < limit && !events.disconnected) {
      clock.advance(step);
      advanced += step;
      events.waitFor([&] { return events.disconnected; }, 20ms);
    }
    // The virtual time spent. Comparing it with the time-out shows that the socket did not give up
    // early: for 5s in steps of 100ms, at least 50 steps.
    return advanced;
  };

  {  // a silent peer: the read fails at its time-out, not before
    Listener server;
    Events events;
    AsyncSocket socket(&events, queue);
    ASSERT_TRUE(socket.connectToHost("127.0.0.1", server.port));
    int peer = server.acceptOne();
    ASSERT_TRUE(events.waitFor([&] { return events.count("connect") == 1; }));
    socket.readData(5s, 1);
    // Real time for the socket to take up the read before the clock starts to move.
    std::this_thread::sleep_for(20ms);
    const Duration advanced = advanceUntil(events, 60s, 100ms);
    EXPECT_GE(advanced, 5s);
    ASSERT_TRUE(events.disconnected);
    EXPECT_EQ(events.lastError->code, AsyncSocket::kReadTimeoutError);
    EXPECT_EQ(events.lastError->domain, AsyncSocket::kErrorDomain);
    close(peer);
  }
  {  // bytes in time re-arm nothing: each read has its own time-out
    Listener server;
    Events events;
    AsyncSocket socket(&events, queue);
    ASSERT_TRUE(socket.connectToHost("127.0.0.1", server.port));
    int peer = server.acceptOne();
    socket.readData(5s, 1);
    // 4s stays below the read's 5s. The later 10s brings the total to 14s, past the old deadline,
    // so a time-out left armed after the read had finished would disconnect the socket.
    clock.advance(4s);
    ASSERT_EQ(write(peer, "ok", 2), 2);
    ASSERT_TRUE(events.waitFor([&] { return events.count("read 1") == 1; }));
    clock.advance(10s);  // no read pending: silence is fine
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(events.disconnected);
    close(peer);
  }
  {  // a connect that never completes (the listener's backlog is full)
    Listener full(0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
      // Here socket is still the system function. The AsyncSocket variable of the same name hides
      // it from its declaration on, so the fillers have to be created first.
      int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sa.sin_port = htons(full.port);
      connect(f, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers.push_back(f);
    }
    std::this_thread::sleep_for(50ms);
    Events events;
    AsyncSocket socket(&events, queue);
    ASSERT_TRUE(socket.connectToHost("127.0.0.1", full.port, 15s));
    std::this_thread::sleep_for(20ms);
    // Steps of 1s are enough here: the 15s limit takes at least 15 of them, well below the 60s at
    // which the helper stops.
    const Duration advanced = advanceUntil(events, 60s, 1s);
    EXPECT_GE(advanced, 15s);
    ASSERT_TRUE(events.disconnected);
    EXPECT_EQ(events.lastError->code, AsyncSocket::kConnectTimeoutError);
    for (int f : fillers) close(f);
  }
  {  // a write the peer never takes
    Listener server;
    Events events;
    AsyncSocket socket(&events, queue);
    ASSERT_TRUE(socket.connectToHost("127.0.0.1", server.port));
    int peer = server.acceptOne();
    int small = 4096;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(events.waitFor([&] { return events.count("connect") == 1; }));
    // 64 MiB is far more than the kernel buffers hold, and the peer reads nothing, so the write
    // starts but cannot finish before its 10s are over.
    socket.writeData(std::vector<uint8_t>(64 << 20, 1), 10s, 5);
    std::this_thread::sleep_for(50ms);
    const Duration advanced = advanceUntil(events, 60s, 1s);
    EXPECT_GE(advanced, 10s);
    ASSERT_TRUE(events.disconnected);
    EXPECT_EQ(events.lastError->code, AsyncSocket::kWriteTimeoutError);
    close(peer);
  }
}

TEST(AsyncSocket, OwnerMayDestroyTheSocketInsideItsCallback) {
  Listener server;
  SerialQueue queue("socket.selfdestroy");
  Events events;
  // Allocated with new because the callback deletes it. Once the peer is closed, the test must not
  // use this pointer again.
  auto* socket = new AsyncSocket(&events, queue);
  // Atomic because the queue's thread sets it and the test's thread reads it.
  std::atomic<bool> destroyed{false};
  events.onDisconnect = [&](AsyncSocket& s) {
    delete &s;
    destroyed = true;
  };
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", server.port));
  int peer = server.acceptOne();
  socket->readData(AsyncSocket::kNoTimeout, 1);
  close(peer);
  ASSERT_TRUE(events.waitFor([&] { return events.disconnected; }));
  // disconnected is set before the hook runs, so the wait above can return before the delete. The
  // queue runs one block at a time, so this empty block runs only after the callback has finished.
  queue.sync([] {});
  EXPECT_TRUE(destroyed);
}

TEST(AsyncSocket, NoEventsAfterTheDelegateIsCleared) {
  Listener server;
  SerialQueue queue("socket.cleared");
  // Declared outside the inner block so that it outlives the socket and the log can be checked
  // after the socket's destruction.
  Events events;
  {
    AsyncSocket socket(&events, queue);
    ASSERT_TRUE(socket.connectToHost("127.0.0.1", server.port));
    int peer = server.acceptOne();
    ASSERT_TRUE(events.waitFor([&] { return events.count("connect") == 1; }));
    socket.readData(AsyncSocket::kNoTimeout, 1);
    // A read is still pending here, so the bytes and the close that follow would both cause events
    // if the delegate were still set.
    socket.setDelegate(nullptr);
    ASSERT_EQ(write(peer, "late", 4), 4);
    close(peer);
    std::this_thread::sleep_for(50ms);
    // Lets callbacks already waiting in the queue run, so that a late event would be in the log
    // before the check.
    queue.sync([] {});
  }  // destroyed while connected: no event either
  queue.sync([] {});
  // The one line is the connect event from before the delegate was cleared.
  EXPECT_EQ(events.log.size(), 1u);
}
