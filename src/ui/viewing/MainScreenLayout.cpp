/*
 * Computes frames, visibility flags and strip paging from plain numbers, keeping no state between
 * calls, and builds a device's settings key. The strip functions take the same StripMetrics, so
 * page counts and tile positions agree.
 */
#include "ui/viewing/MainScreenLayout.h"

#include <cctype>
#include <cmath>

namespace samblor {

double portraitGridHeight(bool pad, bool tallPhone) {
  if (pad) return 798;
  return tallPhone ? 380 : 260;
}

StripMetrics stripMetrics(bool portrait, bool tallPhone, bool pad, double viewWidth) {
  if (pad && viewWidth > 0) return {viewWidth, 14, 26.65};
  if (portrait) return {320, 14, 26.65};
  if (tallPhone) return {568, 8, 14.65};
  return {480, 9, 16.65};
}

// With a 320-point page and a gap of 26.65, three tiles take 319.95 points and give one page, four
// take 426.6 and give two; no tiles give no pages.
int stripPageCount(int tiles, const StripMetrics& m) {
  const double t = tiles * (80 + m.gap);
  int pages = static_cast<int>(std::trunc(t / m.pageWidth));
  if (t > pages * m.pageWidth) ++pages;
  return pages;
}

Frame tileFrame(int k, const StripMetrics& m) { return {m.margin + k * (80 + m.gap), 5, 80, 80}; }

Frame barButtonFrame(int i, bool portrait) {
  const double s = portrait ? 40 : 35;
  return {20.0 + 75.0 * i, 5, s, s};
}

MainLayout mainScreenLayout(const MainLayoutInput& in) {
  MainLayout out;
  const double lw = in.viewWidth, lh = in.viewHeight;
  // A square view counts as portrait.
  out.portrait = !(in.viewWidth > in.viewHeight);
  out.ownStripVisible = in.selectIndex == 0;
  out.publicStripVisible = in.selectIndex == 1;
  if (!out.portrait) {
    out.stripsBlack = true;
    out.stripAlpha = 0.7;
    out.grid = {0, 0, lw, lh};
    out.controlBarVisible = true;
    out.controlContentWidth = 75.0 * in.buttonCount;
    out.barButtonSize = 35;
    if (in.shareTab) {
      out.strips = {0, lh - 90, lw, 90};
      out.controlBar = {0, 0, lw, 40};
    } else {
      // With the overlays off, the strips and the bar collapse to zero height at the bottom and
      // top edges, while their visibility flags stay as set above.
      out.strips = {0, lh, lw, 0};
      out.controlBar = {0, 0, lw, 0};
    }
    return out;
  }
  out.tabVisible = out.navBarVisible = true;
  out.tabline1Visible = in.selectIndex == 0;
  out.tabline2Visible = in.selectIndex == 1;
  out.strips = {0, lh - 135, lw, 90};
  out.grid = {0, 44, lw, portraitGridHeight(in.pad, in.tallPhone)};
  out.controlBar = {0, lh - 44, lw, 44};
  out.controlContentWidth = 80.0 * in.buttonCount;
  out.tabView = {0, lh - 40, lw, 35};
  out.barButtonSize = 40;
  return out;
}

std::string qualityMarkerKey(const std::string& deviceKey) {
  if (deviceKey.empty()) return {};
  static const char* hex = "0123456789ABCDEF";
  std::string out = "streamQuality.";
  // Unsigned bytes keep isalnum and the shifts in range. "%" is escaped as well, so different ids
  // cannot share a key: "a:b" ends in "a%3Ab" and "a%3Ab" in "a%253Ab".
  for (unsigned char c : deviceKey) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace samblor
