#include "ui/kit/ScreenInfo.h"

#include "platform/Settings.h"

namespace samblor {

namespace {
constexpr int kDefaultWidthPixels = 640;
constexpr int kDefaultHeightPixels = 1136;
}  // namespace

ScreenInfo::Idiom ScreenInfo::idiom() {
  return Settings::shared().string("idiom", "phone") == "pad" ? Idiom::Pad : Idiom::Phone;
}

int ScreenInfo::scale() {
  const int64_t s = Settings::shared().integer("screenScale", 2);
  return s >= 1 && s <= 4 ? static_cast<int>(s) : 2;
}

QSize ScreenInfo::screenSize() {
  auto pixels = [](const char* key, int fallback) {
    const int64_t v = Settings::shared().integer(key, fallback);
    // A missing or absurd size falls back to the phone's, so layouts never divide by nothing.
    return v >= 16 && v <= 16384 ? static_cast<int>(v) : fallback;
  };
  const int s = scale();
  return QSize(pixels("screenWidth", kDefaultWidthPixels) / s, pixels("screenHeight", kDefaultHeightPixels) / s);
}

}  // namespace samblor
