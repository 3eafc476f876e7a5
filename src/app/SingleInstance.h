#pragma once
// One running application per user and data root: a later start hands its share link to the
// running one over a local socket (only this user may connect) and ends; the running one opens
// the link in its window.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLocalServer;

namespace samblor {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // A message longer than this is not a link: the connection is dropped.
  static constexpr qint64 kMaxMessage = 16 * 1024;

  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // The channel's name for this user and data root.
  static QString serverName();
  // True when a running instance took the messages (one line each; may be none).
  static bool sendToRunning(const QStringList& messages, int timeoutMs = 3000);
  // Starts serving; `received` runs on the main thread for each message.
  bool listen(std::function<void(const QString&)> received);

 private:
  QLocalServer* server_ = nullptr;
  std::function<void(const QString&)> received_;
};

}  // namespace samblor
