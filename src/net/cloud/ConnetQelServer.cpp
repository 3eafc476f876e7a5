/*
 * Keeps one TCP link alive by chaining socket events: a connect flushes the waiting writes and
 * starts a read, each read feeds the message cutter and asks for the next, and a drop with an
 * error schedules a reconnect with growing pauses. Senders may be on other threads, so the
 * connection flag and the waiting writes change together under one lock, while the retry and
 * stream state is touched on the event queue.
 */
#include "net/cloud/ConnetQelServer.h"

#include <algorithm>

#include "base/utilities/NETStatusObj.h"
#include "platform/Log.h"

namespace samblor {

ConnetQelServer::ConnetQelServer(DispatchQueue& eventQueue)
    : queue_(eventQueue), socket_(std::make_unique<AsyncSocket>(static_cast<AsyncSocketDelegate*>(this), eventQueue)) {}

// Blocks already queued hold their own reference to the flag and do nothing once it is false. The
// socket loses its delegate before it is disconnected, so the closing cannot come back here and
// schedule a reconnect.
ConnetQelServer::~ConnetQelServer() {
  *alive_ = false;
  retry_.cancel();
  socket_->setDelegate(nullptr);
  socket_->disconnect();
  socket_.reset();
}

ConnectQelServerDelegate* ConnetQelServer::delegate() const {
  std::lock_guard<std::recursive_mutex> lock(delegateMutex_);
  return delegate_;
}

// Callbacks run with this mutex held, which is what makes a change wait for them. It is recursive
// so that a delegate can replace itself from inside its own callback.
void ConnetQelServer::setDelegate(ConnectQelServerDelegate* delegate) {
  std::lock_guard<std::recursive_mutex> lock(delegateMutex_);
  delegate_ = delegate;
}

std::string ConnetQelServer::qelServerIP() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return qelServerIP_;
}

uint16_t ConnetQelServer::qelserverport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return qelserverport_;
}

bool ConnetQelServer::connectToHost(const std::string& host, uint16_t port) {
  {
    // Stored before the attempt, so a later reconnect() uses this target even when the connect
    // does not start.
    std::lock_guard<std::mutex> lock(mutex_);
    qelServerIP_ = host;
    qelserverport_ = port;
  }
  Error error;
  const bool started = socket_->connectToHost(host, port, &error);
  if (!started) SLOG_WARN("cloud status link: connect not started: %s %d", error.domain.c_str(), error.code);
  return started;
}

void ConnetQelServer::reconnect() {
  std::string host;
  uint16_t port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host = qelServerIP_;
    port = qelserverport_;
  }
  socket_->connectToHost(host, port);
}

void ConnetQelServer::sendMessage(const std::vector<uint8_t>& data) {
  if (!NETStatusObj::sharedInstance().isHaveNet()) {
    std::lock_guard<std::recursive_mutex> lock(delegateMutex_);
    if (delegate_) {
      SLOG_WARN("cloud status link: no network, nothing sent");
      delegate_->connectQelServerWithError(*this, Error("NetErr", 1003));
      return;
    }
  }
  {
    // Not connected: kept (bounded) until the link is up, so a link that never connects does
    // not grow without end.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // The test and the queueing share the lock under which a connect sets the flag and flushes.
    // Otherwise a message could be queued just after the flush and stay there until the next
    // connect.
    if (!connected_) {
      pending_.push_back(data);
      while (pending_.size() > kMaxPendingWrites) pending_.pop_front();
      // A link that gave up tries again for a new question.
      queue_.async([this, alive = alive_] {
        // gaveUp_ belongs to the event queue, so it is examined there and not on the sender's
        // thread.
        if (!*alive || !gaveUp_ || connected_) return;
        gaveUp_ = false;
        backoff_.reset();
        reconnect();
      });
      return;
    }
  }
  socket_->writeData(data, kWriteTimeout, kTag);
}

size_t ConnetQelServer::pendingWrites() const {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  return pending_.size();
}

void ConnetQelServer::ensureRead() {
  if (readPending_ || !socket_) return;
  readPending_ = true;
  socket_->readData(AsyncSocket::kNoTimeout, kTag);
}

// Cancelling first leaves at most one reconnect timer pending.
void ConnetQelServer::scheduleReconnect(Duration delay) {
  retry_.cancel();
  retry_ = queue_.after(delay, [this, alive = alive_] {
    if (*alive) reconnect();
  });
}

void ConnetQelServer::socketDidConnectToHost(AsyncSocket&, const std::string& host, uint16_t port) {
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    connected_ = true;
    // Flushed under the lock, so waiting messages are handed to the socket before any that a
    // sender writes after seeing the link up.
    for (auto& data : pending_) socket_->writeData(std::move(data), kWriteTimeout, kTag);
    pending_.clear();
  }
  backoff_.reset();
  gaveUp_ = false;
  // A read or half a message left from the previous connection must not count for this one.
  readPending_ = false;
  stream_.clear();
  {
    std::lock_guard<std::recursive_mutex> lock(delegateMutex_);
    if (delegate_) delegate_->connectQelServerDidConnectToHost(*this, host, port);
  }
  ensureRead();
}

void ConnetQelServer::socketDidReadData(AsyncSocket&, const std::vector<uint8_t>& data, long tag) {
  readPending_ = false;
  stream_.append(data);
  {
    std::lock_guard<std::recursive_mutex> lock(delegateMutex_);
    if (delegate_) delegate_->connectQelServerDidReadData(*this, data, tag);
    // The delegate is tested again for each message, because a callback may clear it; the
    // remaining messages are still taken off the stream.
    while (auto message = stream_.next()) {
      if (delegate_) delegate_->connectQelServerDidReadMessage(*this, *message);
    }
  }
  ensureRead();
}

void ConnetQelServer::socketDidWriteDataWithTag(AsyncSocket&, long) { ensureRead(); }

void ConnetQelServer::socketDidDisconnect(AsyncSocket&, const std::optional<Error>& error) {
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    connected_ = false;
  }
  readPending_ = false;
  stream_.clear();
  // A close without an error ends here: no retry is scheduled.
  if (!error) {
    SLOG_INFO("cloud status link closed");
    return;
  }
  SLOG_INFO("cloud status link dropped: %s %d", error->domain.c_str(), error->code);
  const auto pause = backoff_.next();
  if (!pause) {
    SLOG_WARN("cloud status link: giving up after %d reconnects", backoff_.retries());
    gaveUp_ = true;
    std::lock_guard<std::recursive_mutex> lock(delegateMutex_);
    if (delegate_) delegate_->connectQelServerWithError(*this, *error);
    return;
  }
  // Refused, or the general error: the server is away; wait at least a minute.
  const bool away = error->code == 8 || error->code == 61;
  // After code 8 or 61 a first pause of about 100 ms is raised to 60 s; a longer pause is kept.
  scheduleReconnect(away ? std::max<Duration>(kSlowRetry, *pause) : *pause);
}

}  // namespace samblor
