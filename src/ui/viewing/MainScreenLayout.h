#pragma once
// The main screen's geometry as plain functions of its state: the tile strips, the control bar,
// the grid and the tab bar for portrait and landscape, phone and pad. Frames are in points.

#include <string>

namespace samblor {

struct Frame {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Frame&) const = default;
};

// Page width W, left margin M and gap G of a tile strip.
struct StripMetrics {
  double pageWidth = 320, margin = 14, gap = 26.65;
  bool operator==(const StripMetrics&) const = default;
};

struct MainLayoutInput {
  double viewWidth = 320, viewHeight = 568;  // the screen view's bounds
  bool pad = false;                          // tablet idiom
  bool tallPhone = false;                    // the main screen is 568 points high
  int buttonCount = 10;                      // bar buttons (8 in temporary mode)
  int selectIndex = 0;                       // 0 own strip, 1 public strip
  bool shareTab = true;                      // landscape overlays shown
};

struct MainLayout {
  bool portrait = true;
  Frame grid;
  Frame strips;  // both strips share one frame
  bool ownStripVisible = false, publicStripVisible = false;
  double stripAlpha = 1.0;
  bool stripsBlack = false;
  Frame controlBar;
  bool controlBarVisible = false;
  double controlContentWidth = 0;
  Frame tabView;
  bool tabVisible = false, navBarVisible = false;
  bool tabline1Visible = false, tabline2Visible = false;
  double barButtonSize = 40;
};

// The grid's height in portrait: 798 on a tablet, 380 on a 568-point phone, 260 otherwise.
double portraitGridHeight(bool pad, bool tallPhone);
// Strip constants; a tablet pages by the view's width with the portrait margins.
StripMetrics stripMetrics(bool portrait, bool tallPhone, bool pad = false, double viewWidth = 0);
// Number of pages for n tiles: T = n (80 + G), trunc(T / W), plus one when T is beyond it.
int stripPageCount(int tiles, const StripMetrics& m);
// Tile k of a strip: (M + k (80 + G), 5, 80, 80).
Frame tileFrame(int k, const StripMetrics& m);
// The i-th bar button: (20 + 75 i, 5, s, s), s 40 in portrait and 35 in landscape.
Frame barButtonFrame(int i, bool portrait);
// The whole screen for one state.
MainLayout mainScreenLayout(const MainLayoutInput& in);

// The user-default key of a device's stream-quality marker. Escaped and prefixed, so that no
// device id can name another setting ("login", "ud", ...). Empty for a device with no id.
std::string qualityMarkerKey(const std::string& deviceKey);

}  // namespace samblor
