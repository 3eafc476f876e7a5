#pragma once
// One byte-stream connection to a device, a relay or a distribution server, over TCP (the
// asynchronous TCP socket) or over the SCT reliable-UDP transport. Every received chunk goes to
// the delegate.
//
// Threads: TCP events run on the connection's queue "com.mirvo.socket"; the SCT receive loop and
// the SCT close run on "com.mirvo.udt"; SCT sends run in order on "com.mirvo.udt.send", so
// sendMessage() never blocks its caller. An SCT open blocks its caller for up to 5 s. The
// delegate is called on those queues.
//
// Lifetime: destroying the connection (also from inside one of its own callbacks) stops every
// later callback; from another thread it waits for a callback in progress to return, so the
// owner must not hold a lock that its callbacks take while it destroys the connection. The UDP
// descriptor under an SCT connection is closed when the connection (or the SCT socket that took
// it over) is freed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AsyncSocket.h"
#include "platform/Error.h"
#include "platform/SerialQueue.h"

namespace samblor {

class PUConnection;
class QelClient;

class PUConnectionDelegate {
 public:
  virtual ~PUConnectionDelegate() = default;
  virtual void connectionDidConnectToHost(PUConnection& /*connection*/, const std::string& /*host*/,
                                          uint16_t /*port*/) {}
  virtual void connectionDidReceiveMessage(PUConnection& /*connection*/, const std::vector<uint8_t>& /*data*/) {}
  // TCP only: the socket ended, by a time-out, an error or the peer (error set), or by close().
  virtual void connectionDidDisconnect(PUConnection& /*connection*/, const std::optional<Error>& /*error*/) {}
  // SCT only: a send or the receive loop failed; the connection is already closed.
  virtual void connectiondidFailedUDT(PUConnection& /*connection*/) {}
};

class PUConnection : private AsyncSocketDelegate {
 public:
  static constexpr int kTypeTCP = 0;
  static constexpr int kTypeSCT = 2;

  // Time-outs of the connection.
  static constexpr Duration kTcpConnectTimeout = std::chrono::seconds(15);
  static constexpr Duration kTcpWriteTimeout = std::chrono::seconds(50);
  static constexpr int kDefaultTcpTimeout = 15;  // seconds; tcptimeout 0 stands for it
  static constexpr int kSctConnectTimeoutMs = 5000;
  static constexpr int kSctSendTimeoutMs = 5000;
  static constexpr int kSctRecvTimeoutMs = 5000;
  static constexpr int kSctRecvBufferSize = 100000;

  PUConnection(int type, PUConnectionDelegate* delegate);
  ~PUConnection() override;
  PUConnection(const PUConnection&) = delete;
  PUConnection& operator=(const PUConnection&) = delete;

  // TCP: starts a connect (15 s); false when already connected or the port is 0. SCT: creates
  // the SCT socket and connects (blocks up to 5 s); true when connected.
  bool open(const std::string& host, uint32_t port);
  // 0 on success, -1 on failure. The last two arguments have no effect.
  int createUDTSocket(int* socketId, int port = 0, bool rendezvous = false);
  bool connect(int* socketId, const std::string& host, int port);
  // Queues the bytes and returns at once.
  void sendMessage(const std::vector<uint8_t>& data);
  void close();

  static bool isInnerIP(const std::string& host);
  static uint32_t GetIpNum(const std::string& text);
  static bool IsInner(uint32_t value, uint32_t begin, uint32_t end) { return begin <= value && value <= end; }

  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  bool connected() const;
  void setConnected(bool connected);
  int type() const { return type_; }
  AsyncSocket* socket() const { return socket_.get(); }
  QelClient* client() const { return client_; }
  void setClient(QelClient* client) { client_ = client; }
  PUConnectionDelegate* delegate() const;
  void setDelegate(PUConnectionDelegate* delegate);
  // A bound UDP socket (from hole punching) to carry the SCT socket; the connection takes it
  // over. 0: a fresh one is made.
  int tempudpsocket() const;
  void setTempudpsocket(int fd);
  int udtmsstype() const;
  void setUdtmsstype(int type);
  int tcptimeout() const;
  void setTcptimeout(int seconds);
  int serv() const;
  bool UDTflag() const;

  // State shared with the SCT queues, which may outlive the connection object by one wait.
  struct Shared;

 private:
  // Socket events, on "com.mirvo.socket".
  void socketDidConnectToHost(AsyncSocket& socket, const std::string& host, uint16_t port) override;
  void socketDidReadData(AsyncSocket& socket, const std::vector<uint8_t>& data, long tag) override;
  void socketDidWriteDataWithTag(AsyncSocket& socket, long tag) override;
  void socketDidDisconnect(AsyncSocket& socket, const std::optional<Error>& error) override;
  // Keeps exactly one read outstanding; on "com.mirvo.socket".
  void ensureRead();

  int tag_;
  const int type_;
  QelClient* client_ = nullptr;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<SerialQueue> socketQueue_;
  std::unique_ptr<AsyncSocket> socket_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> tcpClosed_{false};
  bool readPending_ = false;  // "com.mirvo.socket" only
};

}  // namespace samblor
