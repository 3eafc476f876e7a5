/*
 * Folds two independent signals, the application state and the window visibility, into background
 * and foreground calls for the delegate. Each handler updates its own flag, and a return to the
 * foreground also needs the other flag to be clear; background_ drops repeated reports.
 */
#include "app/AppLifecycle.h"

namespace samblor {

void AppLifecycle::applicationStateChanged(Qt::ApplicationState state) {
  appAway_ = state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
  if (appAway_)
    toBackground();
  else if (state == Qt::ApplicationActive && !windowAway_)
    toForeground();
  // Inactive (the focus is elsewhere) changes nothing.
}

void AppLifecycle::windowVisibilityChanged(QWindow::Visibility visibility) {
  windowAway_ = visibility == QWindow::Minimized || visibility == QWindow::Hidden;
  if (windowAway_)
    toBackground();
  else if (!appAway_)
    toForeground();
}

void AppLifecycle::launched() {
  // A start that is already in the background is activated later by toForeground(), which sets
  // activated_ itself so that this check cannot send a second didBecomeActive.
  if (activated_ || background_) return;
  activated_ = true;
  if (calls_.didBecomeActive) calls_.didBecomeActive();
}

void AppLifecycle::toBackground() {
  if (background_) return;
  background_ = true;
  if (calls_.willResignActive) calls_.willResignActive();
  if (calls_.didEnterBackground) calls_.didEnterBackground();
}

void AppLifecycle::toForeground() {
  if (!background_) {
    launched();
    return;
  }
  background_ = false;
  activated_ = true;
  if (calls_.willEnterForeground) calls_.willEnterForeground();
  if (calls_.didBecomeActive) calls_.didBecomeActive();
}

}  // namespace samblor
