#pragma once
// The push gateway on the loopback: a TCP line protocol with the local gateway service.
//   app -> gateway: "HELLO <token hex or ->"    (the token this installation had, if any)
//   gateway -> app: "TOKEN <64 hex digits>"      (this installation's device token)
//                   "PUSH <JSON dictionary>"     (one push)
// Lines are bounded; a lost connection is tried again after a pause.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "app/PushGateway.h"

class QTcpSocket;

namespace samblor {

class LoopbackPushGateway : public QObject, public PushGateway {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxLine = 70 * 1024;
  static constexpr int kRetryMs = 2000;

  LoopbackPushGateway(QString host, quint16 port, QObject* parent = nullptr);
  ~LoopbackPushGateway() override;

  void registerForRemoteNotifications(int types, TokenHandler onToken, PayloadHandler onPayload) override;
  void unregister() override;
  bool isConnected() const;

 private:
  void connectNow();
  void readLines();

  QString host_;
  quint16 port_;
  QTcpSocket* socket_ = nullptr;
  QTimer retry_;
  TokenHandler onToken_;
  PayloadHandler onPayload_;
  QByteArray knownToken_;
};

}  // namespace samblor
