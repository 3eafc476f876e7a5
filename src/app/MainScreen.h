#pragma once
// The maker of main screens that the sign-in screen uses (the screen itself: ui/viewing/MainScreen.h).

#include <functional>
#include <memory>

#include "ui/viewing/MainScreen.h"

namespace samblor {

using MainScreenFactory = std::function<std::shared_ptr<MainScreen>()>;
// Installs the maker of main screens; an empty one restores the placeholder.
void setMainScreenFactory(MainScreenFactory factory);
std::shared_ptr<MainScreen> makeMainScreen();

}  // namespace samblor
