#pragma once
// Life-cycle calls the application delegate sends to the screen that registered last (the main
// screen, the push message list, the device screen). Every operation is optional. Screens reach
// the application delegate's registration through AppWorkRegistry, so they never depend on it.

#include <functional>

namespace samblor {

class AppWorkDelegate {
 public:
  virtual ~AppWorkDelegate() = default;
  virtual void applicationWillResignActive() {}
  virtual void applicationLoadView() {}
  virtual void applicationEnterForeground() {}
};

// Where screens register as the receiver of the life-cycle calls. The application delegate
// installs its setter and getter while it lives; without one, registering does nothing.
class AppWorkRegistry {
 public:
  using Setter = std::function<void(AppWorkDelegate*)>;
  using Getter = std::function<AppWorkDelegate*()>;
  static void install(Setter setter, Getter getter);
  static void setDelegate(AppWorkDelegate* delegate);
  static AppWorkDelegate* delegate();
  // Clears the registration when it is still `delegate` (a screen going away).
  static void resign(AppWorkDelegate* delegate);
};

}  // namespace samblor
