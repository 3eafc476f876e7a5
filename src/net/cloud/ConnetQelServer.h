#pragma once
// One persistent TCP link to a cloud server for the online-status poll, kept open and
// re-established in the background. Events run on the link's event queue (the main queue in
// the app). Besides the raw bytes, the link cuts the stream into whole cloud messages
// (QCMessageStream), so a delegate never has to reassemble them and an unexpected message costs
// only itself.
//
// The delegate is not owned. Changing it from another thread waits for a callback in progress;
// the owner must not hold a lock its callbacks take while it does. A link is destroyed on its
// event queue's thread or while that queue is not running.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/cloud/QCMessageStream.h"
#include "net/cloud/RetryBackoff.h"
#include "platform/AsyncSocket.h"
#include "platform/Error.h"
#include "platform/SerialQueue.h"

namespace samblor {

class ConnetQelServer;

class ConnectQelServerDelegate {
 public:
  virtual ~ConnectQelServerDelegate() = default;
  virtual void connectQelServerDidConnectToHost(ConnetQelServer& /*link*/, const std::string& /*host*/,
                                                uint16_t /*port*/) {}
  // Bytes as they arrived (any amount).
  virtual void connectQelServerDidReadData(ConnetQelServer& /*link*/, const std::vector<uint8_t>& /*data*/,
                                           long /*tag*/) {}
  // Each whole cloud message of the bytes read so far (header included), in order.
  virtual void connectQelServerDidReadMessage(ConnetQelServer& /*link*/, const std::vector<uint8_t>& /*message*/) {}
  // A send was attempted without network ("NetErr" 1003), or the link gave up reconnecting
  // (the last drop's error; the next send tries again).
  virtual void connectQelServerWithError(ConnetQelServer& /*link*/, const Error& /*error*/) {}
};

class ConnetQelServer : private AsyncSocketDelegate {
 public:
  static constexpr Duration kWriteTimeout = std::chrono::seconds(10);
  static constexpr Duration kSlowRetry = std::chrono::seconds(60);    // refused, or the general error
  static constexpr Duration kQuickRetry = std::chrono::milliseconds(100);
  static constexpr long kTag = 1;
  // Writes kept while the link is not connected; older ones are dropped beyond this.
  static constexpr size_t kMaxPendingWrites = 64;
  // Pauses between reconnects: from kQuickRetry, doubling, at least kSlowRetry after a refusal
  // or the general error; the link gives up after the last one.
  static constexpr RetryBackoff::Policy kReconnectPolicy{kQuickRetry, std::chrono::minutes(15), 10, 0.5};

  explicit ConnetQelServer(DispatchQueue& eventQueue = mainQueue());
  ~ConnetQelServer() override;
  ConnetQelServer(const ConnetQelServer&) = delete;
  ConnetQelServer& operator=(const ConnetQelServer&) = delete;

  // Stores host and port and starts a connect without time-out; whether it started.
  bool connectToHost(const std::string& host, uint16_t port);
  // Writes the bytes (10 s); without network tells the delegate "NetErr" 1003 instead (a link
  // without a delegate still writes).
  void sendMessage(const std::vector<uint8_t>& data);
  void reconnect();
  // Writes waiting for the connection.
  size_t pendingWrites() const;

  ConnectQelServerDelegate* delegate() const;
  void setDelegate(ConnectQelServerDelegate* delegate);
  std::string qelServerIP() const;
  uint16_t qelserverport() const;
  bool connected() const { return connected_; }
  void setConnected(bool on) { connected_ = on; }

 private:
  void socketDidConnectToHost(AsyncSocket& socket, const std::string& host, uint16_t port) override;
  void socketDidReadData(AsyncSocket& socket, const std::vector<uint8_t>& data, long tag) override;
  void socketDidWriteDataWithTag(AsyncSocket& socket, long tag) override;
  void socketDidDisconnect(AsyncSocket& socket, const std::optional<Error>& error) override;
  // Keeps one read outstanding (on the event queue).
  void ensureRead();
  void scheduleReconnect(Duration delay);

  DispatchQueue& queue_;
  std::unique_ptr<AsyncSocket> socket_;
  mutable std::recursive_mutex delegateMutex_;
  ConnectQelServerDelegate* delegate_ = nullptr;
  mutable std::mutex mutex_;
  std::string qelServerIP_;
  uint16_t qelserverport_ = 0;
  std::atomic<bool> connected_{false};
  // Event queue only.
  bool readPending_ = false;
  QCMessageStream stream_;
  TimerHandle retry_;
  RetryBackoff backoff_{kReconnectPolicy};
  bool gaveUp_ = false;
  mutable std::mutex pendingMutex_;
  std::deque<std::vector<uint8_t>> pending_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace samblor
