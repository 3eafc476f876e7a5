/*
 * Lets a later start pass its messages to the running process over a local socket. sendToRunning
 * writes one line per message and an empty line, then waits for "ok". On the other side, listen
 * hands each line to the callback as it arrives and answers at the empty line. Both ends find each
 * other through serverName, so they must agree on user id and data root.
 */
#include "app/SingleInstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace samblor {

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

QString SingleInstance::serverName() {
  const QByteArray root = QByteArray::fromStdString(Paths::dataRoot());
  // Twelve hex digits of the hash keep the name short however long the root path is, as Unix
  // socket paths have a small length limit.
  const QByteArray digest = QCryptographicHash::hash(root, QCryptographicHash::Sha1).toHex().left(12);
  return QString("samblor-%1-%2").arg(static_cast<qulonglong>(getuid())).arg(QString::fromLatin1(digest));
}

bool SingleInstance::sendToRunning(const QStringList& messages, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(serverName());
  // The timeout applies to each wait separately, so the whole call can take longer than timeoutMs.
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray out;
  // A line break inside a message would split it in two, so it becomes a space.
  for (const QString& m : messages) out += m.toUtf8().replace('\n', ' ') + '\n';
  out += '\n';  // end of the messages
  socket.write(out);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The running instance answers once it has the messages.
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  }
  return socket.readLine().trimmed() == "ok";
}

bool SingleInstance::listen(std::function<void(const QString&)> received) {
  received_ = std::move(received);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(serverName())) {
    // A channel left by an instance that ended without closing it: nobody answers there.
    QLocalSocket probe;
    probe.connectToServer(serverName());
    // An answer within 500 ms means another instance is serving. The probe must come before
    // removeServer, which would take the socket name away from that live instance.
    if (probe.waitForConnected(500)) return false;
    QLocalServer::removeServer(serverName());
    if (!server_->listen(serverName())) {
      SLOG_WARN("single-instance channel: %s", server_->errorString().toUtf8().constData());
      return false;
    }
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // More than 16384 bytes without a line break cannot become an acceptable message, so the
        // wait for its end stops here.
        if (socket->bytesAvailable() > kMaxMessage && !socket->canReadLine()) {
          SLOG_WARN("single-instance channel: an over-long message is dropped");
          socket->abort();
          return;
        }
        while (socket->canReadLine()) {
          // At most the message and its line break; a line that does not end there is too long.
          const QByteArray line = socket->readLine(kMaxMessage + 2);
          if (!line.endsWith('\n')) {
            SLOG_WARN("single-instance channel: an over-long message is dropped");
            socket->abort();
            return;
          }
          // Just the line break is removed, so spaces in the message reach the callback.
          const QByteArray text = line.chopped(1);
          if (text.isEmpty()) {
            socket->write("ok\n");
            socket->flush();
            // Lines after the empty one are not read.
            socket->disconnectFromServer();
            return;
          }
          if (received_) received_(QString::fromUtf8(text));
        }
      });
    }
  });
  return true;
}

}  // namespace samblor
