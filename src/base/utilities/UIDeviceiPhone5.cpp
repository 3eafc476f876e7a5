/*
 * Converts the stored pixel height to points and compares it with 568; 1136 pixels at scale 2 give
 * 568.0, which a double holds exactly.
 */
#include "base/utilities/UIDeviceiPhone5.h"

#include "platform/Log.h"
#include "platform/Settings.h"

namespace samblor {

double UIDeviceiPhone5::screenHeightInPoints() {
  const auto& settings = Settings::shared();
  const int64_t scale = settings.integer("screenScale", 2);
  const int64_t pixels = settings.integer("screenHeight", 0);
  // A zero or negative scale gives 0.0, so isIPhone5() is then false.
  return scale > 0 ? static_cast<double>(pixels) / static_cast<double>(scale) : 0.0;
}

bool UIDeviceiPhone5::isIPhone5() {
  const double height = screenHeightInPoints();
  SLOG_INFO("screen height %f", height);
  return height == 568.0;
}

}  // namespace samblor
