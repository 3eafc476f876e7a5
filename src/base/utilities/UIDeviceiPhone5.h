#pragma once
// The taller-phone test screens lay themselves out by. The screen size comes from the settings
// ("screenHeight" in pixels, "screenScale" pixels per point, 2 by default).

namespace samblor {

class UIDeviceiPhone5 {
 public:
  // True when the main screen is exactly 568 points high.
  static bool isIPhone5();
  // The main screen's height in points.
  static double screenHeightInPoints();
};

}  // namespace samblor
