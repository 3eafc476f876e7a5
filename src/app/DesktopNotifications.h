#pragma once
// Shows a push as a desktop notification through the freedesktop notification service on the
// session bus. Without a session bus or the service, nothing is shown and nothing else changes.

#include <string>

namespace samblor {

class DesktopNotifications {
 public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = "org.freedesktop.Notifications";

  // Asynchronous: never waits for the service.
  static void notify(const std::string& summary, const std::string& body);
};

}  // namespace samblor
