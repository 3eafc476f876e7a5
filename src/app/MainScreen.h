#pragma once
// How the sign-in screen gets its main screen: the main screen proper unless a test installed
// another maker.

#include <functional>
#include <memory>

#include "ui/viewing/MainScreen.h"

namespace samblor {

using MainScreenFactory = std::function<std::shared_ptr<MainScreen>()>;
// Installs the maker of main screens; an empty one restores the main screen proper.
void setMainScreenFactory(MainScreenFactory factory);
std::shared_ptr<MainScreen> makeMainScreen();
// The main screen made last, while it lives.
std::shared_ptr<MainScreen> currentMainScreen();

}  // namespace samblor
