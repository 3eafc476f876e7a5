#pragma once
// Asynchronous TCP socket: connect (with or without a time-out), queued writes and reads with
// time-outs and tags, disconnect. Every event reaches the delegate on the owner's queue.
//
// The sockets of the process share one I/O thread of their own. A read delivers whatever bytes
// have arrived (at least one); reads and writes are served one after another in the order they
// were queued, and their time-outs start when they become current. A read or write that times
// out ends the connection with an error, as do a peer close and any socket error. disconnect()
// ends it without an error; events of a connection that its owner disconnected are no longer
// delivered, except the disconnect event itself. After a disconnect the same object may connect
// again.
//
// Time-outs are measured on the owner's queue's clock (monotonic; virtual in tests).
//
// The delegate is not owned. Clearing it (or destroying the socket) from another thread waits
// for a callback in progress to return; from inside a callback it takes effect at once. The
// socket must be destroyed before its queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/SerialQueue.h"

namespace samblor {

class AsyncSocket;

class AsyncSocketDelegate {
 public:
  virtual ~AsyncSocketDelegate() = default;
  virtual void socketDidConnectToHost(AsyncSocket& /*socket*/, const std::string& /*host*/, uint16_t /*port*/) {}
  virtual void socketDidReadData(AsyncSocket& /*socket*/, const std::vector<uint8_t>& /*data*/, long /*tag*/) {}
  virtual void socketDidWriteDataWithTag(AsyncSocket& /*socket*/, long /*tag*/) {}
  // `error` is empty after disconnect() and set for every other end.
  virtual void socketDidDisconnect(AsyncSocket& /*socket*/, const std::optional<Error>& /*error*/) {}
};

class AsyncSocket {
 public:
  // Errors of the facility itself.
  static constexpr const char* kErrorDomain = "AsyncSocketErrorDomain";
  enum ErrorCode {
    kBadConfigError = 1,
    kBadParamError = 2,
    kConnectTimeoutError = 3,
    kReadTimeoutError = 4,
    kWriteTimeoutError = 5,
    kClosedError = 7,  // the peer closed the connection
    kOtherError = 8,   // the general error: any socket failure without a code of its own below
  };
  // System errors, numbered as the platform numbers them, so callers can tell a refused
  // connection (61) from the general error (8) whatever the host system's errno values.
  static constexpr const char* kPosixDomain = "NSPOSIXErrorDomain";
  enum PosixCode {
    kBrokenPipe = 32,
    kNetworkUnreachable = 51,
    kConnectionReset = 54,
    kTimedOut = 60,
    kConnectionRefused = 61,
    kHostUnreachable = 65,
  };
  // A host name that does not resolve: code 8, as the platform's resolver reports it.
  static constexpr const char* kNetDBDomain = "kCFStreamErrorDomainNetDB";
  static constexpr int kHostNotFound = 8;

  static constexpr Duration kNoTimeout = Duration(-1);

  AsyncSocket(AsyncSocketDelegate* delegate, DispatchQueue& delegateQueue);
  ~AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  AsyncSocketDelegate* delegate() const;
  void setDelegate(AsyncSocketDelegate* delegate);
  DispatchQueue& delegateQueue() const { return queue_; }

  // Starts a connect; false (and `error` set) when the socket is not disconnected or the host or
  // port is empty. The outcome arrives as socketDidConnectToHost or socketDidDisconnect.
  bool connectToHost(const std::string& host, uint16_t port, Error* error = nullptr);
  bool connectToHost(const std::string& host, uint16_t port, Duration timeout, Error* error = nullptr);

  // Queued until the connection is up; an empty write is ignored.
  void writeData(std::vector<uint8_t> data, Duration timeout, long tag);
  void readData(Duration timeout, long tag);
  void disconnect();

  bool isConnected() const;
  bool isDisconnected() const;
  // Reads queued and not yet served (diagnostics).
  size_t queuedReadCount() const;
  std::string connectedHost() const;
  uint16_t connectedPort() const;

  struct Core;

 private:
  DispatchQueue& queue_;
  std::shared_ptr<Core> core_;
};

}  // namespace samblor
