/*
 * Carries bytes to and from a peer over an AsyncSocket or an SCT socket, chosen once by the type
 * given to the constructor. For SCT, open() blocks while it creates, binds and connects a socket;
 * sendMessage() queues onto sendQueue, and the first send to complete starts the receive loop on
 * udtQueue. For TCP, socket events and sends call ensureRead(), which posts the next read. The SCT
 * tasks hold Shared by shared_ptr and never the connection itself, so they may outlive it. Both
 * transports reach the delegate through Shared::notify.
 */
#include "net/cloud/PUConnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "net/sct/SCT.h"
#include "net/sct/SocketUtil.h"
#include "platform/Log.h"

namespace samblor {
namespace {

std::atomic<int>& tagCounter() {
  static std::atomic<int> counter{0};
  return counter;
}

// Yields 1023 (remainder 0) to 65534 (remainder 64511), so the sum fits 16 bits. The generator is
// shared by all connections and is not thread-safe, hence the lock.
uint16_t randomUdpPort() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<uint16_t>(1023 + generator() % 64512);
}

// The host as a dotted IPv4 address, resolved as a passive IPv4 stream address.
bool resolvePassive(const char* host, const char* service, std::string* dotted) {
  addrinfo hints{};
  // The flag matters only for a null host, where the result is the wildcard address; with a host
  // given it is ignored.
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, service, &hints, &result) != 0 || !result) return false;
  if (dotted) {
    char text[INET_ADDRSTRLEN] = {0};
    // The cast holds because the hints admit only AF_INET results; just the first one is used.
    const auto* sa = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
    *dotted = text;
  }
  freeaddrinfo(result);
  return true;
}

}  // namespace

// Held jointly by the connection and by each queued SCT task; the last holder to let go runs the
// destructor. The flags are atomic because the caller's thread and both SCT queues touch them.
struct PUConnection::Shared {
  std::atomic<bool> connected{false};
  std::atomic<bool> UDTflag{false};
  std::atomic<bool> closed{false};
  std::atomic<int> serv{0};
  std::atomic<int> tempudpsocket{0};
  std::atomic<int> udtmsstype{0};
  std::atomic<int> tcptimeout{0};
  // UDP descriptors that are still ours (not taken over by an SCT socket).
  std::atomic<int> freshUdp{0};
  // True while the descriptor in tempudpsocket is still ours to close; connect() clears it once
  // SCTBind has taken the descriptor.
  std::atomic<bool> ownsTemp{false};

  // Recursive, so that a callback can call setDelegate() or destroy the connection on its own
  // thread without deadlock.
  std::recursive_mutex callbackMutex;
  PUConnectionDelegate* delegate = nullptr;
  PUConnection* owner = nullptr;

  std::unique_ptr<SerialQueue> udtQueue;
  std::unique_ptr<SerialQueue> sendQueue;

  ~Shared() {
    int fd = freshUdp.exchange(0);
    SockClose(&fd);
    if (ownsTemp) {
      int temp = tempudpsocket.exchange(0);
      SockClose(&temp);
    }
  }

  // Holds the lock for the whole callback, so a destructor on another thread waits for it. Once
  // delegate or owner is null the event is dropped.
  template <class F>
  void notify(F&& f) {
    std::lock_guard<std::recursive_mutex> guard(callbackMutex);
    if (delegate && owner) f(*delegate, *owner);
  }

  // On "com.mirvo.udt": never under a running read.
  void closeSctNow() {
    // The exchange hands the id to one caller only, so a second call finds 0 and does not close
    // the socket twice.
    int id = serv.exchange(0);
    if (id) SCTClose(&id);
  }

  // The flags are set first so that a running recvLoop ends after its current wait. The socket
  // close is queued behind that loop on the same serial queue, so it can lag by up to the 5000 ms
  // receive time-out.
  void close(const std::shared_ptr<Shared>& self) {
    UDTflag = false;
    closed = true;
    connected = false;
    if (udtQueue) udtQueue->async([self] { self->closeSctNow(); });
  }

  // Occupies udtQueue until it ends, so any close queued meanwhile runs only after it.
  static void recvLoop(const std::shared_ptr<Shared>& self) {
    std::vector<uint8_t> buffer(kSctRecvBufferSize);
    while (self->UDTflag) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const int n = SCTRecvTimeOut(self->serv, buffer.data(), static_cast<int>(buffer.size()), kSctRecvTimeoutMs);
      if (n > 0) {
        if (!self->UDTflag) break;  // closed meanwhile: the bytes are dropped
        std::vector<uint8_t> chunk(buffer.begin(), buffer.begin() + n);
        self->notify([&](PUConnectionDelegate& d, PUConnection& c) { d.connectionDidReceiveMessage(c, chunk); });
        continue;
      }
      // Closing, gone, or no complete message within the wait.
      SLOG_INFO("recv====%d", n);
      // Whoever flips UDTflag decides the outcome: if close() cleared it first, the loop ends
      // silently and leaves the socket to the queued close. Otherwise this is a real failure, and
      // the socket is closed directly, since this already is udtQueue.
      if (self->UDTflag.exchange(false)) {
        self->closed = true;
        self->connected = false;
        self->closeSctNow();
        self->notify([](PUConnectionDelegate& d, PUConnection& c) { d.connectiondidFailedUDT(c); });
      }
      break;
    }
  }

  static void sendAll(const std::shared_ptr<Shared>& self, const std::vector<uint8_t>& data) {
    if (self->closed) return;  // the owner closed the connection: nothing to report
    // A send may take only part of the data: if 1200 of 3000 bytes go first, the next call offers
    // 1800 from offset 1200.
    size_t sent = 0;
    while (sent < data.size()) {
      const int n = SCTSendTimeOut(self->serv, data.data() + sent, static_cast<int>(data.size() - sent),
                                   kSctSendTimeoutMs);
      if (n <= 0) {
        if (self->closed) return;
        // Closed before the delegate is told, so it already sees connected() false.
        self->close(self);
        self->notify([](PUConnectionDelegate& d, PUConnection& c) { d.connectiondidFailedUDT(c); });
        return;
      }
      sent += static_cast<size_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    // The receive loop starts with the first message sent.
    if (!self->closed && !self->UDTflag.exchange(true)) {
      self->udtQueue->async([self] { recvLoop(self); });
    }
  }
};

PUConnection::PUConnection(int type, PUConnectionDelegate* delegate)
    : tag_(++tagCounter()), type_(type), shared_(std::make_shared<Shared>()) {
  shared_->delegate = delegate;
  shared_->owner = this;
  // Any type other than kTypeSCT gets the TCP socket and its queue.
  if (type_ == kTypeSCT) {
    shared_->udtQueue = std::make_unique<SerialQueue>("com.mirvo.udt");
    shared_->sendQueue = std::make_unique<SerialQueue>("com.mirvo.udt.send");
  } else {
    socketQueue_ = std::make_unique<SerialQueue>("com.mirvo.socket");
    socket_ = std::make_unique<AsyncSocket>(static_cast<AsyncSocketDelegate*>(this), *socketQueue_);
  }
}

PUConnection::~PUConnection() {
  {
    // Cleared first: from here on notify() does nothing, whatever the queues still run.
    std::lock_guard<std::recursive_mutex> guard(shared_->callbackMutex);
    shared_->delegate = nullptr;
    shared_->owner = nullptr;
  }
  if (socket_) {
    socket_->setDelegate(nullptr);  // waits for a socket callback in progress
    // Flipped on the socket queue, so it cannot change midway through an ensureRead task from
    // sendMessage(); a later task sees false and leaves this object alone.
    socketQueue_->sync([this] { *alive_ = false; });
    socket_.reset();
    socketQueue_.reset();
  }
  *alive_ = false;
  if (type_ == kTypeSCT) shared_->close(shared_);
  // The SCT queues finish their last wait on their own and free the shared state.
  shared_.reset();
}

bool PUConnection::connected() const { return shared_->connected; }
void PUConnection::setConnected(bool connected) { shared_->connected = connected; }
int PUConnection::tempudpsocket() const { return shared_->tempudpsocket; }
int PUConnection::udtmsstype() const { return shared_->udtmsstype; }
void PUConnection::setUdtmsstype(int type) { shared_->udtmsstype = type; }
int PUConnection::tcptimeout() const { return shared_->tcptimeout; }
void PUConnection::setTcptimeout(int seconds) { shared_->tcptimeout = seconds; }
int PUConnection::serv() const { return shared_->serv; }
bool PUConnection::UDTflag() const { return shared_->UDTflag; }

PUConnectionDelegate* PUConnection::delegate() const {
  std::lock_guard<std::recursive_mutex> guard(shared_->callbackMutex);
  return shared_->delegate;
}

void PUConnection::setDelegate(PUConnectionDelegate* delegate) {
  std::lock_guard<std::recursive_mutex> guard(shared_->callbackMutex);
  shared_->delegate = delegate;
}

// Replacing a descriptor closes the former one only if it is still ours, and passing the same one
// again keeps it open. Zero means createUDTSocket() makes its own.
void PUConnection::setTempudpsocket(int fd) {
  int previous = shared_->tempudpsocket.exchange(fd);
  if (previous > 0 && previous != fd && shared_->ownsTemp) SockClose(&previous);
  shared_->ownsTemp = fd > 0;
}

bool PUConnection::open(const std::string& host, uint32_t port) {
  if (type_ != kTypeSCT) {
    if (shared_->connected || port == 0 || port > 65535 || tcpClosed_) return false;
    // Marked before the attempt: its failure may be reported on the socket queue before the call returns.
    shared_->connected = true;
    const bool started = socket_->connectToHost(host, static_cast<uint16_t>(port), kTcpConnectTimeout);
    if (!started) shared_->connected = false;
    return started;
  }
  if (shared_->connected || shared_->closed || port == 0 || port > 65535) return false;
  shared_->udtmsstype = isInnerIP(host) ? 2 : 0;
  int id = 0;
  if (createUDTSocket(&id, 0, false) != 0) return false;
  return connect(&id, host, static_cast<int>(port));
}

int PUConnection::createUDTSocket(int* socketId, int /*port*/, bool /*rendezvous*/) {
  SCTStartup();
  if (!resolvePassive(nullptr, "0", nullptr)) {
    SLOG_ERROR("illegal port number or port is busy.");
    return -1;
  }
  int fd = 0;
  if (shared_->tempudpsocket == 0) {
    fd = UdpOpenAndBind(randomUdpPort());
    // One retry on another random port, in case the first was taken.
    if (fd == 0) fd = UdpOpenAndBind(randomUdpPort());
    if (fd == 0) SLOG_ERROR("no UDP socket for the SCT connection");
    shared_->freshUdp = fd;
  }
  // A socket left by an earlier attempt is closed first (no receive loop runs before a send).
  if (!shared_->UDTflag) shared_->closeSctNow();
  const int id = SCTSocket();
  if (id == 0) return -1;
  if (socketId) *socketId = id;
  shared_->serv = id;
  const int mss = shared_->udtmsstype;
  SCTSetOpt(id, SCTOptMSS, mss == 2 ? 1500 : mss == 1 ? 1000 : 540);
  if (shared_->tempudpsocket == 0 && fd > 0) {
    // After a successful bind freshUdp goes back to 0, or ~Shared would close a descriptor that
    // the SCT socket owns.
    if (SCTBind(id, fd) == 1) shared_->freshUdp = 0;  // the SCT socket owns it now
  }
  return 0;
}

bool PUConnection::connect(int* socketId, const std::string& host, int port) {
  shared_->connected = false;
  if (!socketId || port <= 0 || port > 65535) return false;
  std::string dotted;
  if (!resolvePassive(host.c_str(), std::to_string(port).c_str(), &dotted)) return false;
  const int temp = shared_->tempudpsocket;
  // A descriptor supplied by setTempudpsocket() is bound here, because createUDTSocket() binds
  // only a fresh one.
  if (temp > 0) {
    if (SCTBind(*socketId, temp) <= 0) return false;
    shared_->ownsTemp = false;  // taken over by the SCT socket
  }
  const int result = SCTConnectTimeOut(*socketId, dotted.c_str(), static_cast<uint16_t>(port), kSctConnectTimeoutMs);
  shared_->connected = result == 1;
  return shared_->connected;
}

void PUConnection::sendMessage(const std::vector<uint8_t>& data) {
  if (data.empty()) return;
  if (type_ == kTypeSCT) {
    if (shared_->closed) {
      SLOG_INFO("send on a closed connection, tag %d", tag_);
      return;
    }
    // The task owns a copy of the bytes and a share of the state, so neither the caller's vector
    // nor this object has to survive until it runs.
    shared_->sendQueue->async([self = shared_, data] { Shared::sendAll(self, data); });
    return;
  }
  if (!socket_ || tcpClosed_) {
    SLOG_INFO("socket is nil");
    return;
  }
  socket_->writeData(data, kTcpWriteTimeout, 0);
  if (shared_->tcptimeout == 0) shared_->tcptimeout = kDefaultTcpTimeout;
  // ensureRead() must run on the socket queue because readPending_ is a plain bool. The copied
  // alive flag is tested before this is touched.
  socketQueue_->async([this, alive = alive_] {
    if (*alive) ensureRead();
  });
}

// Closing is final: closed and tcpClosed_ are never reset, so open() refuses from then on.
void PUConnection::close() {
  shared_->UDTflag = false;
  shared_->connected = false;
  // Last: the drop it reports may lead the owner to free this connection.
  if (type_ == kTypeSCT) {
    shared_->close(shared_);
  } else if (socket_ && !tcpClosed_.exchange(true)) {
    socket_->disconnect();
  }
}

bool PUConnection::isInnerIP(const std::string& host) {
  if (host == "127.0.0.1") return true;
  const uint32_t value = GetIpNum(host);
  return IsInner(value, GetIpNum("10.0.0.0"), GetIpNum("10.255.255.255")) ||
         IsInner(value, GetIpNum("172.16.0.0"), GetIpNum("172.31.255.255")) ||
         IsInner(value, GetIpNum("192.168.0.0"), GetIpNum("192.168.255.255"));
}

uint32_t PUConnection::GetIpNum(const std::string& text) {
  uint32_t parts[4];
  size_t count = 0, start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Tested before the store, so a fifth part cannot write past the array.
    if (count == 4) return 0;
    parts[count++] = static_cast<uint32_t>(std::atoi(part.c_str()));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (count != 4) return 0;
  return (parts[0] << 24) + (parts[1] << 16) + (parts[2] << 8) + parts[3];
}

// ---- TCP socket events, on "com.mirvo.socket"

void PUConnection::ensureRead() {
  // Connect, write, read and send all end up here, so a read still pending makes the call a no-op.
  // The flag is cleared when data arrives or the socket ends.
  if (readPending_ || tcpClosed_ || !socket_) return;
  readPending_ = true;
  int seconds = shared_->tcptimeout;
  if (seconds == 0) seconds = kDefaultTcpTimeout;
  socket_->readData(std::chrono::seconds(seconds), 0);
}

void PUConnection::socketDidConnectToHost(AsyncSocket&, const std::string& host, uint16_t port) {
  // Local copies survive if the delegate destroys this object in the callback: shared keeps the
  // held mutex alive, and alive tells whether members may still be used.
  auto alive = alive_;
  auto shared = shared_;  // the delegate may destroy this connection
  shared->notify([&](PUConnectionDelegate& d, PUConnection& c) { d.connectionDidConnectToHost(c, host, port); });
  if (!*alive) return;
  if (shared_->tcptimeout == 0) shared_->tcptimeout = kDefaultTcpTimeout;
  ensureRead();
}

void PUConnection::socketDidReadData(AsyncSocket&, const std::vector<uint8_t>& data, long) {
  // Cleared before the callback, or the ensureRead() below would post nothing and reception would
  // stop after one chunk.
  readPending_ = false;
  auto alive = alive_;
  auto shared = shared_;
  shared->notify([&](PUConnectionDelegate& d, PUConnection& c) { d.connectionDidReceiveMessage(c, data); });
  if (!*alive) return;
  ensureRead();
}

void PUConnection::socketDidWriteDataWithTag(AsyncSocket&, long) {
  if (shared_->tcptimeout == 0) shared_->tcptimeout = kDefaultTcpTimeout;
  ensureRead();
}

void PUConnection::socketDidDisconnect(AsyncSocket&, const std::optional<Error>& error) {
  readPending_ = false;
  shared_->connected = false;
  if (error)
    SLOG_INFO("connection %d (type %d) disconnected: %s %d", tag_, type_, error->domain.c_str(), error->code);
  else
    SLOG_INFO("connection %d (type %d) disconnected", tag_, type_);
  // No member is used after the callback, so unlike the handlers above this needs no alive check.
  auto shared = shared_;
  shared->notify([&](PUConnectionDelegate& d, PUConnection& c) { d.connectionDidDisconnect(c, error); });
}

}  // namespace samblor
