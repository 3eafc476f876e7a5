#include "app/MainScreen.h"

#include "ui/viewing/ViewController.h"

namespace samblor {

namespace {
MainScreenFactory& factory() {
  static MainScreenFactory f;
  return f;
}
}  // namespace

void setMainScreenFactory(MainScreenFactory f) { factory() = std::move(f); }

std::shared_ptr<MainScreen> makeMainScreen() {
  if (factory()) return factory()();
  return std::make_shared<ViewController>();
}

}  // namespace samblor
