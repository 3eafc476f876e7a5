/*
 * Makes main screens through a replaceable factory and remembers the latest one weakly, so
 * currentMainScreen() does not keep a screen alive and returns null once its owners have released
 * it.
 */
#include "app/MainScreen.h"

#include "ui/viewing/ViewController.h"

namespace samblor {

namespace {
MainScreenFactory& factory() {
  static MainScreenFactory f;
  return f;
}
std::weak_ptr<MainScreen>& current() {
  static std::weak_ptr<MainScreen> screen;
  return screen;
}
}  // namespace

void setMainScreenFactory(MainScreenFactory f) { factory() = std::move(f); }

std::shared_ptr<MainScreen> makeMainScreen() {
  std::shared_ptr<MainScreen> screen = factory() ? factory()() : std::make_shared<ViewController>();
  current() = screen;
  return screen;
}

std::shared_ptr<MainScreen> currentMainScreen() { return current().lock(); }

}  // namespace samblor
