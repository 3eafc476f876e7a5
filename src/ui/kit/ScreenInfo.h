#pragma once
// The phone notions of the screen on Linux: the user-interface idiom ("idiom" setting: "pad" or
// phone) and the main screen's size in points ("screenWidth"/"screenHeight" in pixels divided by
// "screenScale", 2 by default). Orientation is not a device state here: a view is landscape when it
// is wider than high.

#include <QRect>
#include <QSize>

namespace samblor {

class ScreenInfo {
 public:
  enum class Idiom { Phone, Pad };

  static Idiom idiom();
  static bool isPad() { return idiom() == Idiom::Pad; }
  // Pixels per point.
  static int scale();
  // The main screen's bounds in points (portrait: width below height as configured).
  static QSize screenSize();
  static QRect mainScreenBounds() { return QRect(QPoint(0, 0), screenSize()); }

  static bool isLandscape(const QSize& size) { return size.width() > size.height(); }
  static bool isLandscape(int width, int height) { return width > height; }
};

}  // namespace samblor
