#pragma once
// Turns the desktop's window and application states into the phone-style life cycle of the
// application delegate. On a desktop the app is in the background only while its window is
// minimised or hidden (or the platform says the application is hidden or suspended): a window that
// merely lost the keyboard focus stays on screen and keeps its live video.

#include <QWindow>
#include <functional>

namespace samblor {

class AppLifecycle {
 public:
  struct Calls {
    std::function<void()> willResignActive, didEnterBackground, willEnterForeground, didBecomeActive;
  };
  explicit AppLifecycle(Calls calls) : calls_(std::move(calls)) {}

  void applicationStateChanged(Qt::ApplicationState state);
  void windowVisibilityChanged(QWindow::Visibility visibility);
  // The one activation of a start on a platform that reports no state at all.
  void launched();

 private:
  void toBackground();
  void toForeground();

  Calls calls_;
  bool background_ = false;
  bool activated_ = false;
  bool windowAway_ = false;  // minimised or hidden
  bool appAway_ = false;     // the platform's hidden or suspended state
};

}  // namespace samblor
