/*
 * Runs TCP connections on one shared asio thread while callers stay on threads of their own.
 * Public calls change the connection state under a mutex and post the remaining work to that
 * thread, where the pump methods serve two request queues from the front and send results back as
 * events on the owner's queue. Each connect makes a session object, which handlers compare with
 * the current one before they act, so late results of an earlier connection fall away. Both ways
 * of ending a connection change the state under the mutex first, so one end is reported once.
 */
#include "platform/AsyncSocket.h"

#include <pthread.h>

#include <asio.hpp>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Log.h"

namespace samblor {
namespace {

// The I/O thread every socket of the process shares. It lives until the process ends: sockets
// may still be finishing their last handlers while static objects are destroyed.
struct IoRuntime {
  asio::io_context io;
  // Keeps io.run() from returning while no socket has work pending; without it the thread would
  // end before the first connect.
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
  std::thread thread;
  IoRuntime() {
    thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "asyncsocket");
      io.run();
    });
    thread.detach();
  }
};

IoRuntime& runtime() {
  // Allocated and not deleted, so no static destructor takes the io_context away from the detached
  // thread. The local static also makes racing first calls agree on one runtime.
  static IoRuntime* shared = new IoRuntime();
  return *shared;
}

// Past this many unread bytes the socket stops reading until its owner asks for more.
constexpr size_t kMaxBuffered = 1 << 20;
// The limit above is tested before a read starts, so the buffer can end above it: 1,048,575
// waiting bytes plus a full chunk of 65,536 make 1,114,111.
constexpr size_t kReadChunk = 64 * 1024;

// Posix codes come from the header's own numbers and not from ec.value(), which differs between
// hosts: a refused connection is 61 here even where errno says 111.
Error errorFrom(const asio::error_code& ec) {
  const std::string text = ec.message();
  if (ec == asio::error::eof) return Error(AsyncSocket::kErrorDomain, AsyncSocket::kClosedError, "Socket closed by remote peer");
  if (ec == asio::error::connection_refused) return Error(AsyncSocket::kPosixDomain, AsyncSocket::kConnectionRefused, text);
  if (ec == asio::error::connection_reset) return Error(AsyncSocket::kPosixDomain, AsyncSocket::kConnectionReset, text);
  if (ec == asio::error::timed_out) return Error(AsyncSocket::kPosixDomain, AsyncSocket::kTimedOut, text);
  if (ec == asio::error::host_unreachable) return Error(AsyncSocket::kPosixDomain, AsyncSocket::kHostUnreachable, text);
  if (ec == asio::error::network_unreachable)
    return Error(AsyncSocket::kPosixDomain, AsyncSocket::kNetworkUnreachable, text);
  if (ec == asio::error::broken_pipe) return Error(AsyncSocket::kPosixDomain, AsyncSocket::kBrokenPipe, text);
  // Resolver failures of either asio category become the one host-not-found code; the text keeps
  // the difference.
  if (ec.category() == asio::error::get_netdb_category() || ec.category() == asio::error::get_addrinfo_category())
    return Error(AsyncSocket::kNetDBDomain, AsyncSocket::kHostNotFound, text);
  return Error(AsyncSocket::kErrorDomain, AsyncSocket::kOtherError, text);
}

}  // namespace

// Everything the I/O thread works on. Requests, buffers and the asio objects are touched only on
// the I/O thread; the connection state is shared with callers under `mutex`; the delegate and
// owner are read by event tasks under `callbackMutex`; the queue pointer under `queueMutex`.
struct AsyncSocket::Core : std::enable_shared_from_this<AsyncSocket::Core> {
  enum class State { Disconnected, Connecting, Connected };

  // One connection attempt and its life; events of a connection that the owner disconnected
  // are dropped.
  struct Session {
    uint64_t id = 0;
    // Read by event tasks on the owner's queue without the mutex, hence atomic.
    std::atomic<bool> closedByOwner{false};
  };

  struct Request {
    Request(std::shared_ptr<const std::vector<uint8_t>> d, Duration t, long g) : data(std::move(d)), timeout(t), tag(g) {}
    std::shared_ptr<const std::vector<uint8_t>> data;  // writes; kept alive by the write in flight
    Duration timeout;
    long tag;
    bool started = false;
    // Stays 0 while no time-out is armed. Armed ids start at 1, so a timer cannot match a request
    // that has none.
    uint64_t timerId = 0;
    TimerHandle timer;
  };

  explicit Core(DispatchQueue& q) : socket(runtime().io), resolver(runtime().io), queue(&q) {}

  asio::ip::tcp::socket socket;
  asio::ip::tcp::resolver resolver;

  mutable std::mutex mutex;
  State state = State::Disconnected;
  std::shared_ptr<Session> session;
  uint64_t nextSession = 0;
  std::string host;
  uint16_t port = 0;

  std::recursive_mutex callbackMutex;
  AsyncSocketDelegate* delegate = nullptr;
  AsyncSocket* owner = nullptr;

  std::mutex queueMutex;
  DispatchQueue* queue;

  std::atomic<size_t> readCount{0};  // mirrors reads.size() for other threads

  // I/O thread only.
  std::deque<Request> reads;
  std::deque<Request> writes;
  std::vector<uint8_t> buffered;
  std::vector<uint8_t> chunk = std::vector<uint8_t>(kReadChunk);
  bool reading = false;
  bool writing = false;
  bool peerClosed = false;
  uint64_t nextTimerId = 0;
  TimerHandle connectTimer;

  // ---- helpers

  void onIo(std::function<void()> fn) {
    // The captured self keeps Core alive until fn has run, even when the AsyncSocket is destroyed
    // in the meantime.
    asio::post(runtime().io, [self = shared_from_this(), fn = std::move(fn)] { fn(); });
  }

  // Also true while connecting, so code that needs an open connection checks for Connected as
  // well. For a disconnected session it turns false at once, before teardown() has run.
  bool isCurrent(const std::shared_ptr<Session>& s) {
    std::lock_guard<std::mutex> lock(mutex);
    return session == s && state != State::Disconnected;
  }

  // Runs `fn` on the I/O thread after `delay` of the owner queue's clock.
  TimerHandle afterOnIo(Duration delay, std::function<void()> fn) {
    // The lock keeps the destructor from clearing the queue while a timer is being added. The
    // timer fires on the owner's queue and then hops to the I/O thread, so a cancel can come too
    // late for a task already posted; the callbacks therefore check that they still apply.
    std::lock_guard<std::mutex> lock(queueMutex);
    if (!queue) return {};
    std::weak_ptr<Core> weak = weak_from_this();
    return queue->after(delay, [weak, fn = std::move(fn)]() mutable {
      if (auto self = weak.lock()) self->onIo(std::move(fn));
    });
  }

  // Posts an event to the owner's queue; it reaches the delegate unless the owner has since
  // disconnected this session (disconnect events always arrive).
  void deliver(const std::shared_ptr<Session>& s, bool always,
               std::function<void(AsyncSocketDelegate&, AsyncSocket&)> event) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (!queue) return;
    queue->async([self = shared_from_this(), s, always, event = std::move(event)] {
      if (!always && s && s->closedByOwner) return;
      // Held during the callback, which is how setDelegate() and the destructor wait for it. It is
      // recursive so that the delegate may call either from inside the callback.
      std::lock_guard<std::recursive_mutex> guard(self->callbackMutex);
      if (self->delegate && self->owner) event(*self->delegate, *self->owner);
    });
  }

  // ---- connection (I/O thread)

  void startConnect(std::shared_ptr<Session> s, std::string h, uint16_t p) {
    if (!isCurrent(s)) return;
    resolver.async_resolve(h, std::to_string(p),
                           [self = shared_from_this(), s](const asio::error_code& ec,
                                                          asio::ip::tcp::resolver::results_type results) {
                             if (!self->isCurrent(s)) return;
                             if (ec) return self->closeWithError(s, errorFrom(ec));
                             self->connectTo(s, results);
                           });
  }

  void connectTo(std::shared_ptr<Session> s, const asio::ip::tcp::resolver::results_type& results) {
    // Tries the resolved addresses in turn; the handler gets an error only when none of them could
    // be connected.
    asio::async_connect(socket, results,
                        [self = shared_from_this(), s](const asio::error_code& ec, const asio::ip::tcp::endpoint& ep) {
                          if (!self->isCurrent(s)) return;
                          if (ec) return self->closeWithError(s, errorFrom(ec));
                          self->didConnect(s, ep);
                        });
  }

  void didConnect(const std::shared_ptr<Session>& s, const asio::ip::tcp::endpoint& ep) {
    connectTimer.cancel();
    const std::string h = ep.address().to_string();
    const uint16_t p = ep.port();
    {
      std::lock_guard<std::mutex> lock(mutex);
      state = State::Connected;
      // The numeric address that answered, which may differ from the name the caller gave.
      host = h;
      port = p;
    }
    // Posted before the pumps run, so the connect event is queued ahead of any read or write
    // result. Reading then starts even with no read queued, which also lets a peer close be
    // noticed.
    deliver(s, false, [h, p](AsyncSocketDelegate& d, AsyncSocket& o) { d.socketDidConnectToHost(o, h, p); });
    readMore(s);
    pumpReads(s);
    pumpWrites(s);
  }

  // Ends the session `s` (when it is still the current one) and reports the end.
  void closeWithError(const std::shared_ptr<Session>& s, std::optional<Error> error) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Whoever leaves the live state first reports the end; after a disconnect() or an earlier
      // error this returns.
      if (session != s || state == State::Disconnected) return;
      state = State::Disconnected;
    }
    teardown();
    deliver(s, true, [error](AsyncSocketDelegate& d, AsyncSocket& o) { d.socketDidDisconnect(o, error); });
  }

  // Releases the connection's resources and pending requests.
  void teardown() {
    // Errors are ignored because the socket may not be open yet. Closing makes asio finish pending
    // operations with an error; their handlers still run and clear `reading` and `writing`, so
    // those flags are not reset here.
    asio::error_code ignored;
    resolver.cancel();
    socket.shutdown(asio::socket_base::shutdown_both, ignored);
    socket.close(ignored);
    connectTimer.cancel();
    for (auto& r : reads) r.timer.cancel();
    for (auto& w : writes) w.timer.cancel();
    reads.clear();
    readCount = 0;
    writes.clear();
    buffered.clear();
    buffered.shrink_to_fit();
    peerClosed = false;
  }

  std::shared_ptr<Session> currentSession() {
    std::lock_guard<std::mutex> lock(mutex);
    // Null while connecting, so readData() and writeData() only queue their request then and
    // didConnect() serves it later.
    return state == State::Connected ? session : nullptr;
  }

  // ---- reading (I/O thread)

  void readMore(const std::shared_ptr<Session>& s) {
    // One read at a time, because they all share `chunk`. At the limit reading stops, and TCP flow
    // control holds the peer back until a queued read empties the buffer.
    if (reading || peerClosed || buffered.size() >= kMaxBuffered || !isCurrent(s)) return;
    reading = true;
    socket.async_read_some(asio::buffer(chunk), [self = shared_from_this(), s](const asio::error_code& ec, size_t n) {
      self->reading = false;
      if (!self->isCurrent(s)) return;
      if (n > 0) self->buffered.insert(self->buffered.end(), self->chunk.begin(), self->chunk.begin() + n);
      if (ec == asio::error::eof) {
        // Does not end the session yet: buffered bytes still go to queued reads, and pumpReads()
        // closes once the buffer is empty.
        self->peerClosed = true;
      } else if (ec) {
        return self->closeWithError(s, errorFrom(ec));
      }
      self->pumpReads(s);
      self->readMore(s);
    });
  }

  // Gives the front read everything buffered: with 3000 bytes waiting and two reads queued, the
  // first gets all 3000 and the second waits. The session is checked on every round because
  // another thread may disconnect in between.
  void pumpReads(const std::shared_ptr<Session>& s) {
    while (isCurrent(s)) {
      if (buffered.empty() && peerClosed) {
        closeWithError(s, Error(AsyncSocket::kErrorDomain, AsyncSocket::kClosedError, "Socket closed by remote peer"));
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Connected) return;
      }
      if (reads.empty()) return;
      Request& current = reads.front();
      if (!current.started) {
        // Arms the time-out once, when the read reaches the front; later passes that find no bytes
        // leave the running timer alone.
        current.started = true;
        if (current.timeout >= Duration::zero()) {
          // Ids are not reused, so a timer that fires after its read was served does nothing: with
          // read 5 done and read 6 in front, timer 5 finds no match.
          const uint64_t id = current.timerId = ++nextTimerId;
          std::weak_ptr<Core> weak = weak_from_this();
          current.timer = afterOnIo(current.timeout, [weak, s, id] {
            auto self = weak.lock();
            if (!self || self->reads.empty() || self->reads.front().timerId != id) return;
            self->closeWithError(s, Error(AsyncSocket::kErrorDomain, AsyncSocket::kReadTimeoutError,
                                          "Read operation timed out"));
          });
        }
      }
      if (buffered.empty()) return;  // waits for bytes
      std::vector<uint8_t> data;
      data.swap(buffered);
      // Copied out because `current` refers to the element that pop_front() destroys.
      const long tag = current.tag;
      current.timer.cancel();
      reads.pop_front();
      readCount = reads.size();
      deliver(s, false, [data = std::move(data), tag](AsyncSocketDelegate& d, AsyncSocket& o) {
        d.socketDidReadData(o, data, tag);
      });
      // The buffer is empty again, so reading that had stopped at the limit resumes here.
      readMore(s);
    }
  }

  // ---- writing (I/O thread)

  void pumpWrites(const std::shared_ptr<Session>& s) {
    if (writing || writes.empty() || !isCurrent(s)) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (state != State::Connected) return;
    }
    Request& current = writes.front();
    current.started = true;
    // Stays set until the handler runs, so one asio::async_write is in progress at a time;
    // overlapping ones could mix their bytes.
    writing = true;
    if (current.timeout >= Duration::zero()) {
      const uint64_t id = current.timerId = ++nextTimerId;
      std::weak_ptr<Core> weak = weak_from_this();
      current.timer = afterOnIo(current.timeout, [weak, s, id] {
        auto self = weak.lock();
        if (!self || self->writes.empty() || self->writes.front().timerId != id) return;
        self->closeWithError(s, Error(AsyncSocket::kErrorDomain, AsyncSocket::kWriteTimeoutError,
                                      "Write operation timed out"));
      });
    }
    // A second owner of the bytes: teardown() may clear `writes` while asio still reads from them.
    auto data = current.data;
    asio::async_write(socket, asio::buffer(*data), [self = shared_from_this(), s, data](const asio::error_code& ec, size_t) {
      self->writing = false;
      if (!self->isCurrent(s)) return;
      if (ec) return self->closeWithError(s, errorFrom(ec));
      // The front is still the request just sent: `writing` kept others from starting, and after a
      // teardown the session check above would have returned.
      const long tag = self->writes.front().tag;
      self->writes.front().timer.cancel();
      self->writes.pop_front();
      self->deliver(s, false, [tag](AsyncSocketDelegate& d, AsyncSocket& o) { d.socketDidWriteDataWithTag(o, tag); });
      self->pumpWrites(s);
    });
  }
};

AsyncSocket::AsyncSocket(AsyncSocketDelegate* delegate, DispatchQueue& delegateQueue)
    : queue_(delegateQueue), core_(std::make_shared<Core>(delegateQueue)) {
  core_->delegate = delegate;
  core_->owner = this;
}

// Clearing the delegate first waits for a running callback and silences events still queued,
// including the one disconnect() posts next. The queue pointer goes last, under the lock that
// timers and events take before using it. Core may live on in pending handlers.
AsyncSocket::~AsyncSocket() {
  {
    std::lock_guard<std::recursive_mutex> guard(core_->callbackMutex);
    core_->delegate = nullptr;
    core_->owner = nullptr;
  }
  disconnect();
  std::lock_guard<std::mutex> lock(core_->queueMutex);
  core_->queue = nullptr;  // the queue may go away after the socket
}

AsyncSocketDelegate* AsyncSocket::delegate() const {
  std::lock_guard<std::recursive_mutex> guard(core_->callbackMutex);
  return core_->delegate;
}

void AsyncSocket::setDelegate(AsyncSocketDelegate* delegate) {
  std::lock_guard<std::recursive_mutex> guard(core_->callbackMutex);
  core_->delegate = delegate;
}

bool AsyncSocket::connectToHost(const std::string& host, uint16_t port, Error* error) {
  return connectToHost(host, port, kNoTimeout, error);
}

bool AsyncSocket::connectToHost(const std::string& host, uint16_t port, Duration timeout, Error* error) {
  if (host.empty() || port == 0) {
    if (error) *error = Error(kErrorDomain, kBadParamError, "Invalid host or port");
    return false;
  }
  std::shared_ptr<Core::Session> s;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Checked and claimed under one lock, so of two racing calls one gets the session and the
    // other fails.
    if (core_->state != Core::State::Disconnected) {
      if (error) *error = Error(kErrorDomain, kBadConfigError, "Attempting to connect while connected");
      return false;
    }
    s = std::make_shared<Core::Session>();
    s->id = ++core_->nextSession;
    core_->session = s;
    core_->state = Core::State::Connecting;
    core_->host.clear();
    core_->port = 0;
  }
  auto core = core_;
  core->onIo([core, s, host, port] { core->startConnect(s, host, port); });
  if (timeout >= Duration::zero()) {
    // Armed at the call, so name resolution and connecting both count against it. A negative
    // time-out arms nothing.
    TimerHandle timer = core->afterOnIo(timeout, [core, s] {
      {
        std::lock_guard<std::mutex> lock(core->mutex);
        // Runs on the I/O thread, as didConnect() does, so the state cannot become Connected
        // between this check and closeWithError().
        if (core->session != s || core->state != Core::State::Connecting) return;
      }
      core->closeWithError(s, Error(kErrorDomain, kConnectTimeoutError, "Attempt to connect to host timed out"));
    });
    // connectTimer belongs to the I/O thread, so the handle is stored there. If the connect
    // finished first, the timer later finds the state no longer Connecting and does nothing.
    core->onIo([core, s, timer] {
      if (core->isCurrent(s)) core->connectTimer = timer;
    });
  }
  return true;
}

// A write made while disconnected stays queued for the next connection, unless a teardown clears
// it first.
void AsyncSocket::writeData(std::vector<uint8_t> data, Duration timeout, long tag) {
  if (data.empty()) return;
  auto core = core_;
  core->onIo([core, data = std::move(data), timeout, tag]() mutable {
    core->writes.emplace_back(
        std::make_shared<const std::vector<uint8_t>>(std::move(data)), timeout, tag);
    if (auto s = core->currentSession()) core->pumpWrites(s);
  });
}

void AsyncSocket::readData(Duration timeout, long tag) {
  auto core = core_;
  core->onIo([core, timeout, tag] {
    core->reads.emplace_back(nullptr, timeout, tag);
    core->readCount = core->reads.size();
    if (auto s = core->currentSession()) core->pumpReads(s);
  });
}

// Returns before the socket is closed: the state changes at once, while teardown() is posted. It
// also ends a connect in progress, and does nothing when already disconnected.
void AsyncSocket::disconnect() {
  std::shared_ptr<Core::Session> s;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->state == Core::State::Disconnected) return;
    core_->state = Core::State::Disconnected;
    s = core_->session;
  }
  s->closedByOwner = true;
  auto core = core_;
  // Runs before anything queued after this call (a new connect, its reads and writes).
  core->onIo([core] { core->teardown(); });
  core->deliver(s, true, [](AsyncSocketDelegate& d, AsyncSocket& o) { d.socketDidDisconnect(o, std::nullopt); });
}

bool AsyncSocket::isConnected() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->state == Core::State::Connected;
}

// Not the opposite of isConnected(): both are false while connecting.
bool AsyncSocket::isDisconnected() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->state == Core::State::Disconnected;
}

// Updated on the I/O thread, so a read queued a moment ago may not be counted yet. The read now
// waiting for bytes is counted.
size_t AsyncSocket::queuedReadCount() const { return core_->readCount; }

std::string AsyncSocket::connectedHost() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->state == Core::State::Connected ? core_->host : std::string();
}

uint16_t AsyncSocket::connectedPort() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->state == Core::State::Connected ? core_->port : 0;
}

}  // namespace samblor
