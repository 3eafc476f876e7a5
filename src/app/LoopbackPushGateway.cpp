/*
 * Keeps one TCP connection to a gateway on the loopback and turns its text lines into calls of two
 * handlers. Registration stores the handlers and dials; once connected, the socket sends the
 * greeting and readLines takes over each time data arrives. A failed or lost connection starts a
 * single-shot timer that dials again, but only while a handler is set. unregister clears both
 * handlers, so it also ends the retrying.
 */
#include "app/LoopbackPushGateway.h"

#include <QHostAddress>
#include <QTcpSocket>

#include "app/PushPayload.h"
#include "platform/Log.h"

namespace samblor {

LoopbackPushGateway::LoopbackPushGateway(QString host, quint16 port, QObject* parent)
    : QObject(parent), host_(std::move(host)), port_(port) {
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, &LoopbackPushGateway::connectNow);
}

LoopbackPushGateway::~LoopbackPushGateway() { unregister(); }

bool LoopbackPushGateway::isConnected() const {
  return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void LoopbackPushGateway::registerForRemoteNotifications(int /*types*/, TokenHandler onToken, PayloadHandler onPayload) {
  onToken_ = std::move(onToken);
  onPayload_ = std::move(onPayload);
  connectNow();
}

void LoopbackPushGateway::unregister() {
  // The token in knownToken_ is kept, so a later registration on this object offers it again.
  retry_.stop();
  onToken_ = nullptr;
  onPayload_ = nullptr;
  if (socket_) {
    // Signals are cut before abort(), which would otherwise emit disconnected into the retry code.
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
  }
}

void LoopbackPushGateway::connectNow() {
  // Loopback only: the gateway is a local service.
  const QHostAddress address(host_);
  // QHostAddress parses numeric addresses and looks up no names, so "localhost" is null and
  // refused like a remote address. No retry follows, since host_ stays the same.
  if (address.isNull() || !address.isLoopback()) {
    SLOG_WARN("push gateway: only a loopback address is used");
    return;
  }
  if (socket_) socket_->deleteLater();
  socket_ = new QTcpSocket(this);
  connect(socket_, &QTcpSocket::connected, this, [this] {
    socket_->write("HELLO " + (knownToken_.isEmpty() ? QByteArray("-") : knownToken_) + "\n");
  });
  connect(socket_, &QTcpSocket::readyRead, this, &LoopbackPushGateway::readLines);
  connect(socket_, &QTcpSocket::disconnected, this, [this] {
    if (onToken_ || onPayload_) retry_.start();
  });
  // A connection that is refused was never up and emits no disconnected, so this handler has to
  // start the pause itself.
  connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
    if ((onToken_ || onPayload_) && !retry_.isActive() && socket_->state() != QAbstractSocket::ConnectedState)
      retry_.start();
  });
  socket_->connectToHost(address, port_);
}

void LoopbackPushGateway::readLines() {
  // A handler may call unregister() and clear socket_, so the loop works on its own copy and
  // compares the two after each call.
  QTcpSocket* socket = socket_;
  while (socket && socket->canReadLine()) {
    const QByteArray line = socket->readLine(kMaxLine + 2);
    if (!line.endsWith('\n')) {
      SLOG_WARN("push gateway: an over-long line; the connection is dropped");
      socket->abort();
      return;
    }
    const QByteArray text = line.trimmed();
    if (text.startsWith("TOKEN ")) {
      const QByteArray hex = text.mid(6);
      const QByteArray bytes = QByteArray::fromHex(hex);
      // 64 characters must decode to 32 bytes; otherwise the line is skipped and the earlier
      // knownToken_ stays.
      if (hex.size() != 64 || bytes.size() != 32) {
        SLOG_WARN("push gateway: a malformed token is ignored");
        continue;
      }
      knownToken_ = hex;
      if (onToken_) onToken_(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    } else if (text.startsWith("PUSH ")) {
      const auto payload = PushPayload::dictionaryFromJson(text.mid(5).toStdString());
      if (!payload) {
        SLOG_WARN("push gateway: a push that is not a JSON object is ignored");
        continue;
      }
      if (onPayload_) onPayload_(*payload);
    }
    if (socket_ != socket) return;  // a handler replaced or dropped the connection
  }
  // What is left has no line break yet; past 71680 bytes it is dropped rather than buffered
  // further.
  if (socket && socket->bytesAvailable() > kMaxLine) {
    SLOG_WARN("push gateway: an over-long line; the connection is dropped");
    socket->abort();
  }
}

}  // namespace samblor
