#pragma once
// Life-cycle calls the application delegate sends to the screen that registered last (the main
// screen, the push message list, the device screen). Every operation is optional.

namespace samblor {

class AppWorkDelegate {
 public:
  virtual ~AppWorkDelegate() = default;
  virtual void applicationWillResignActive() {}
  virtual void applicationLoadView() {}
  virtual void applicationEnterForeground() {}
};

}  // namespace samblor
