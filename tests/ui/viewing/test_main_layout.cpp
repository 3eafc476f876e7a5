// The main screen's geometry rules: frames for portrait and landscape, phone and pad, the strip
// constants and page counts, tile and bar-button frames, and the escaped quality-marker keys.
#include <gtest/gtest.h>

#include <set>

#include "ui/viewing/MainScreenLayout.h"

using namespace samblor;

namespace {

struct LayoutCase {
  const char* name;
  MainLayoutInput in;
  bool portrait;
  // Landscape rows leave tabView empty because it is compared in portrait only.
  Frame grid, strips, controlBar, tabView;
  bool controlBarVisible, tabVisible;
  // The content width grows with the number of buttons, 80 points each in portrait and 75 in
  // landscape: 8 buttons need 640 or 600.
  double controlContentWidth, stripAlpha, buttonSize;
};

// Builds an input with the usual 10 buttons and the overlays shown. selectIndex keeps the default
// of the struct, so a test that depends on the tab must set it.
MainLayoutInput input(double w, double h, bool pad, bool tall, int buttons = 10, bool shareTab = true) {
  MainLayoutInput in;
  in.viewWidth = w;
  in.viewHeight = h;
  in.pad = pad;
  in.tallPhone = tall;
  in.buttonCount = buttons;
  in.shareTab = shareTab;
  return in;
}

}  // namespace

TEST(MainScreenLayout, FramesForEachOrientationAndIdiom) {
  // Most positions count from the bottom edge. In portrait the strips start 135 points above it
  // and the control bar 44: on a height of 568 that is 433 and 524, which leaves one point between
  // the strips' end at 523 and the bar. In landscape the strips sit on the edge, 320 - 90 = 230.
  // Hiding the overlays sets their heights to 0, but controlBarVisible stays true.
  const LayoutCase cases[] = {
      {"480-point phone, portrait", input(320, 480, false, false), true, {0, 44, 320, 260}, {0, 345, 320, 90},
       {0, 436, 320, 44}, {0, 440, 320, 35}, false, true, 800, 1.0, 40},
      {"568-point phone, portrait", input(320, 568, false, true), true, {0, 44, 320, 380}, {0, 433, 320, 90},
       {0, 524, 320, 44}, {0, 528, 320, 35}, false, true, 800, 1.0, 40},
      {"568-point phone, landscape", input(568, 320, false, true), false, {0, 0, 568, 320}, {0, 230, 568, 90},
       {0, 0, 568, 40}, {}, true, false, 750, 0.7, 35},
      {"480-point phone, landscape", input(480, 320, false, false), false, {0, 0, 480, 320}, {0, 230, 480, 90},
       {0, 0, 480, 40}, {}, true, false, 750, 0.7, 35},
      {"landscape with the overlays hidden by a tap", input(568, 320, false, true, 10, false), false,
       {0, 0, 568, 320}, {0, 320, 568, 0}, {0, 0, 568, 0}, {}, true, false, 750, 0.7, 35},
      {"pad, portrait", input(768, 1024, true, false), true, {0, 44, 768, 798}, {0, 889, 768, 90},
       {0, 980, 768, 44}, {0, 984, 768, 35}, false, true, 800, 1.0, 40},
      {"pad, landscape", input(1024, 768, true, false), false, {0, 0, 1024, 768}, {0, 678, 1024, 90},
       {0, 0, 1024, 40}, {}, true, false, 750, 0.7, 35},
      {"temporary mode, portrait: 8 buttons", input(320, 568, false, true, 8), true, {0, 44, 320, 380},
       {0, 433, 320, 90}, {0, 524, 320, 44}, {0, 528, 320, 35}, false, true, 640, 1.0, 40},
      {"temporary mode, landscape: 8 buttons", input(568, 320, false, true, 8), false, {0, 0, 568, 320},
       {0, 230, 568, 90}, {0, 0, 568, 40}, {}, true, false, 600, 0.7, 35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MainLayout l = mainScreenLayout(c.in);
    EXPECT_EQ(l.portrait, c.portrait);
    EXPECT_EQ(l.grid, c.grid);
    EXPECT_EQ(l.strips, c.strips);
    EXPECT_EQ(l.controlBar, c.controlBar);
    EXPECT_EQ(l.controlBarVisible, c.controlBarVisible);
    EXPECT_EQ(l.tabVisible, c.tabVisible);
    // The navigation bar and the black strips have no column of their own, since they depend on
    // the orientation alone.
    EXPECT_EQ(l.navBarVisible, c.portrait);
    if (c.portrait) {
      EXPECT_EQ(l.tabView, c.tabView);
    }
    EXPECT_DOUBLE_EQ(l.controlContentWidth, c.controlContentWidth);
    EXPECT_DOUBLE_EQ(l.stripAlpha, c.stripAlpha);
    EXPECT_EQ(l.stripsBlack, !c.portrait);
    EXPECT_DOUBLE_EQ(l.barButtonSize, c.buttonSize);
  }
}

// Index 2 shows neither strip. The tab lines follow the same index but need portrait as well, so
// landscape hides both of them.
TEST(MainScreenLayout, StripShownBySelectedTab) {
  for (int index : {0, 1, 2}) {
    for (bool portrait : {true, false}) {
      SCOPED_TRACE(testing::Message() << "selectIndex " << index << (portrait ? " portrait" : " landscape"));
      MainLayoutInput in = portrait ? input(320, 568, false, true) : input(568, 320, false, true);
      in.selectIndex = index;
      const MainLayout l = mainScreenLayout(in);
      EXPECT_EQ(l.ownStripVisible, index == 0);
      EXPECT_EQ(l.publicStripVisible, index == 1);
      EXPECT_EQ(l.tabline1Visible, portrait && index == 0);
      EXPECT_EQ(l.tabline2Visible, portrait && index == 1);
    }
  }
}

TEST(MainScreenLayout, StripConstantsAndPages) {
  // The values are the page width, the x of the first tile and the gap between tiles. A tile is 80
  // wide, so the step from tile to tile is 106.65 in portrait. The tall flag changes the values in
  // landscape only, and a pad replaces just the page width here.
  EXPECT_EQ(stripMetrics(true, false), (StripMetrics{320, 14, 26.65}));
  EXPECT_EQ(stripMetrics(true, true), (StripMetrics{320, 14, 26.65}));
  EXPECT_EQ(stripMetrics(false, true), (StripMetrics{568, 8, 14.65}));
  EXPECT_EQ(stripMetrics(false, false), (StripMetrics{480, 9, 16.65}));
  EXPECT_EQ(stripMetrics(true, false, true, 768), (StripMetrics{768, 14, 26.65}));

  // The count is the tiles times their step, divided by the page width and rounded up. The left
  // margin is not part of it: 3 tiles take 319.95 and fit on one page of 320, though 14 points
  // more would need a second. No tiles means no pages.
  struct {
    int tiles;
    StripMetrics m;
    int pages;
  } const cases[] = {
      {0, stripMetrics(true, false), 0},   {1, stripMetrics(true, false), 1},
      {3, stripMetrics(true, false), 1},   // T = 319.95
      {4, stripMetrics(true, false), 2},   // T = 426.6
      {6, stripMetrics(true, false), 2},   {7, stripMetrics(true, false), 3},
      {5, stripMetrics(false, true), 1},   // 5 x 94.65 = 473.25
      {6, stripMetrics(false, true), 1},   // 567.9
      {7, stripMetrics(false, true), 2},   {5, stripMetrics(false, false), 2},  // 5 x 96.65 = 483.25
      {4, stripMetrics(false, false), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tiles << " tiles on pages of " << c.m.pageWidth);
    EXPECT_EQ(stripPageCount(c.tiles, c.m), c.pages);
  }
}

TEST(MainScreenLayout, TileAndBarButtonFrames) {
  const StripMetrics p = stripMetrics(true, false);
  EXPECT_EQ(tileFrame(0, p), (Frame{14, 5, 80, 80}));
  EXPECT_EQ(tileFrame(1, p), (Frame{14 + 106.65, 5, 80, 80}));
  EXPECT_EQ(tileFrame(3, stripMetrics(false, true)), (Frame{8 + 3 * 94.65, 5, 80, 80}));
  // Buttons step by 75 points from x = 20 in both orientations, so button 2 is at 170 and button 9
  // at 695; only their size differs.
  EXPECT_EQ(barButtonFrame(0, true), (Frame{20, 5, 40, 40}));
  EXPECT_EQ(barButtonFrame(2, true), (Frame{170, 5, 40, 40}));
  EXPECT_EQ(barButtonFrame(9, false), (Frame{695, 5, 35, 35}));
  // The first argument is the pad flag and outweighs the tall flag. The heights must agree with
  // the portrait grid frames tested above.
  EXPECT_DOUBLE_EQ(portraitGridHeight(true, true), 798);
  EXPECT_DOUBLE_EQ(portraitGridHeight(false, true), 380);
  EXPECT_DOUBLE_EQ(portraitGridHeight(false, false), 260);
}

// A device id becomes part of a key of its own: it can never name another setting, and two ids
// never share a key.
TEST(MainScreenLayout, QualityMarkerKeysAreEscaped) {
  // An empty id gives an empty key, without the prefix. The percent sign is escaped too, as %25,
  // which keeps an id that already looks escaped apart from one that gets escaped.
  struct {
    const char* id;
    const char* key;
  } const cases[] = {
      {"ABCDEF1234", "streamQuality.ABCDEF1234"},
      {"login", "streamQuality.login"},
      {"a/b", "streamQuality.a%2Fb"},
      {"x.y", "streamQuality.x%2Ey"},
      {"%2F", "streamQuality.%252F"},
      {"127.0.0.1:5050", "streamQuality.127%2E0%2E0%2E1%3A5050"},
      {"", ""},
  };
  std::set<std::string> keys;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(qualityMarkerKey(c.id), c.key);
    keys.insert(qualityMarkerKey(c.id));
  }
  // A set drops duplicates, so equal sizes prove that no two rows share a key; the empty key
  // counts as one of them.
  EXPECT_EQ(keys.size(), std::size(cases));
  // The id "login" is among the rows, so this shows that the prefix keeps it away from the setting
  // of that name.
  for (const char* setting : {"login", "ud", "ui", "switch"}) EXPECT_FALSE(keys.count(setting)) << setting;
  // The first id becomes a%2Fb and the second a%252Fb; without escaping the percent sign both
  // would end in a%2Fb.
  EXPECT_NE(qualityMarkerKey("a/b"), qualityMarkerKey("a%2Fb"));
}
