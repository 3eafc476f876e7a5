/*
 * Sends one Notify call over the session bus and returns without waiting; a missing bus is logged
 * and the push is dropped here.
 */
#include "app/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include "platform/Log.h"

namespace samblor {

void DesktopNotifications::notify(const std::string& summary, const std::string& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    SLOG_INFO("desktop notification: no session bus");
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  QVariantMap hints;
  hints.insert("desktop-entry", QString("samblor"));
  // Plain text: the body is the push's text, not markup.
  QString text = QString::fromStdString(body).toHtmlEscaped();
  // The casts fix the D-Bus argument types: the unsigned 0 replaces no earlier notification, and
  // the signed -1 leaves the display time to the service.
  call << QString("Samblor") << static_cast<uint>(0) << QString("camera-video") << QString::fromStdString(summary)
       << text << QStringList() << hints << static_cast<int>(-1);
  bus.asyncCall(call);
}

}  // namespace samblor
