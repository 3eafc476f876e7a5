// The channel cell's and the live grid's plain rules: which starts a cell accepts and what they
// do to its state, the pan-tilt-zoom captions and titles, the tile frames of each layout, the
// choice of a free cell and the swipe rule.
#include <gtest/gtest.h>

#include "ui/viewing/ChannelCellRules.h"
#include "ui/viewing/ChannelGridLayout.h"

namespace samblor {
namespace {

using Action = ChannelCellState::StartAction;

// One cell goes through the rows in order, so what a row expects depends on the rows before it. A
// row added in the middle can change what the later ones should expect.
TEST(ChannelCellState, StartsAndStops) {
  struct Step {
    const char* what;
    // Start rows alone use hasDevice, deviceId, channel and action; in the other rows those
    // columns are fillers.
    enum { Start, Stop, Record, Unrecord } op;
    bool hasDevice;
    int deviceId, channel;
    Action action;  // for starts
    // State is 0 when idle, 1 when live and 2 when recording. The shown id is back at -1 whenever
    // the cell is idle.
    int state, shownId;
    // True when the step must leave a different session number. Starting or ending a recording
    // keeps the number, while a stop changes it even on an idle cell.
    bool newSession;
  };
  const Step steps[] = {
      {"no device", Step::Start, false, 1, 0, Action::Ignore, 0, -1, false},
      {"channel -1", Step::Start, true, 1, -1, Action::Ignore, 0, -1, false},
      {"channel 33", Step::Start, true, 1, 33, Action::Ignore, 0, -1, false},
      {"channel 32 is accepted", Step::Start, true, 1, 32, Action::Start, 1, 1, true},
      {"same device and channel: no restart", Step::Start, true, 1, 32, Action::Ignore, 1, 1, false},
      {"other channel of a busy cell", Step::Start, true, 1, 0, Action::StopThenStart, 1, 1, true},
      {"recording", Step::Record, true, 0, 0, Action::Ignore, 2, 1, false},
      {"stopRecord goes back to live", Step::Unrecord, true, 0, 0, Action::Ignore, 1, 1, false},
      {"recording again", Step::Record, true, 0, 0, Action::Ignore, 2, 1, false},
      {"other device while recording", Step::Start, true, 2, 0, Action::StopThenStart, 1, 2, true},
      {"stop", Step::Stop, true, 0, 0, Action::Ignore, 0, -1, true},
      {"an idle cell stays idle on stopRecord", Step::Unrecord, true, 0, 0, Action::Ignore, 0, -1, false},
      {"an idle cell cannot record", Step::Record, true, 0, 0, Action::Ignore, 0, -1, false},
      {"stop again", Step::Stop, true, 0, 0, Action::Ignore, 0, -1, true},
      {"after a stop the same channel starts again", Step::Start, true, 2, 0, Action::Start, 1, 2, true},
  };
  ChannelCellState cell;
  EXPECT_EQ(cell.channel(), -1);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const uint64_t before = cell.session();
    switch (s.op) {
      case Step::Start: EXPECT_EQ(cell.startLive(s.hasDevice, s.deviceId, s.channel), s.action); break;
      // stop() returns the number of the session it ended, not the new one that session() gives
      // afterwards.
      case Step::Stop: EXPECT_EQ(cell.stop(), before); break;
      case Step::Record: cell.startRecord(); break;
      case Step::Unrecord: cell.stopRecord(); break;
    }
    EXPECT_EQ(cell.state(), s.state);
    EXPECT_EQ(cell.deviceId(), s.shownId);
    EXPECT_EQ(cell.isBusy(), s.state != 0);
    // This tests only that the number differs, so a stop followed by a start may move it more than
    // once.
    EXPECT_EQ(cell.session() != before, s.newSession);
  }
}

TEST(ChannelCellRules, CaptionsTitlesAndNames) {
  const std::pair<int, const char*> captions[] = {
      {5, "IDS_ZOOMIN"}, {6, "IDS_ZOOMOUT"}, {7, "IDS_FOCUSOUT"}, {8, "IDS_FOCUSIN"}, {9, "IDS_UP"},
      {10, "IDS_DOWN"}, {11, "IDS_LEFT"}, {12, "IDS_RIGHT"}, {13, "IDS_OPTICALOUT"}, {14, "IDS_OPTICALIN"}};
  for (auto [code, key] : captions) EXPECT_EQ(ptzCaptionKey(code), std::string(key)) << code;
  // 4 and 15 sit just outside the captioned range 5 to 14. A code without a caption gives a result
  // that tests false.
  for (int code : {-1, 0, 1, 4, 15, 99}) EXPECT_FALSE(ptzCaptionKey(code)) << code;

  // Channels count from 0 but titles from 1, with at least two digits: channel 0 reads ch01 and
  // channel 9 reads ch10.
  EXPECT_EQ(channelTitle("Door", 0), "Door ch01");
  EXPECT_EQ(channelTitle("Door", 9), "Door ch10");
  EXPECT_EQ(channelTitle("Door", 32), "Door ch33");
  EXPECT_EQ(snapshotFileName("2024-05-01 08-30-00", 7), "2024-05-01 08-30-00_7.png");
  EXPECT_EQ(snapshotFileName("t", 1999), "t_999.png");
}

struct LayoutCase {
  const char* what;
  GridRect bounds;
  bool landscape, tall;
  int cells, visible;
  // One entry for each cell, visible or not; nullopt means that the layout gives that cell no
  // frame.
  std::vector<std::optional<GridRect>> frames;
};

TEST(ChannelGridLayout, Frames) {
  const GridRect portrait{0, 0, 320, 416};
  const GridRect tallPortrait{0, 0, 320, 504};
  const GridRect land{0, 0, 480, 268};
  const GridRect tallLand{0, 0, 568, 268};
  // In tall portrait the big cell takes 260 of the 504 points, which leaves 244: cell 1 gets that
  // height and two thirds of the width, cell 2 half the height, 122, in the last third. In tall
  // landscape 568 - 375 leaves a column 193 wide, which cells 2 and 3 share at 96.5 each. The
  // landscape big cell is 320 high, like the second argument of the call, although the bounds are
  // 268 high.
  const LayoutCase cases[] = {
      {"one cell covers the grid less 3 points", portrait, false, false, 4, 1,
       {GridRect{0, 0, 320, 413}, std::nullopt, std::nullopt, std::nullopt}},
      {"four cells, portrait", portrait, false, false, 4, 4,
       {GridRect{0, 0, 320, 260}, GridRect{0, 260, 106, 85}, GridRect{107, 260, 106, 85},
        GridRect{214, 260, 106, 85}}},
      {"tall portrait places cell 1 even when hidden", tallPortrait, false, true, 4, 1,
       {GridRect{0, 0, 320, 501}, GridRect{0, 501, 320.0 * 2 / 3, 244}, std::nullopt, std::nullopt}},
      {"tall portrait, three cells", tallPortrait, false, true, 4, 3,
       {GridRect{0, 0, 320, 260}, GridRect{0, 260, 320.0 * 2 / 3, 244}, GridRect{320.0 * 2 / 3, 260, 320.0 / 3, 122},
        std::nullopt}},
      {"one cell, landscape: the whole width", land, true, false, 4, 1,
       {GridRect{0, 0, 480, 320}, std::nullopt, std::nullopt, std::nullopt}},
      {"landscape, three cells", land, true, false, 4, 3,
       {GridRect{0, 0, 375, 320}, GridRect{375, 0, 105, 106}, GridRect{375, 107, 105, 106}, std::nullopt}},
      {"tall landscape, four cells", tallLand, true, true, 4, 4,
       {GridRect{0, 0, 375, 320}, GridRect{375, 0, 193, 268.0 * 2 / 3}, GridRect{375, 268.0 * 2 / 3, 96.5, 268.0 / 3},
        GridRect{471.5, 268.0 * 2 / 3, 96.5, 268.0 / 3}}},
      {"more visible than cells shows only the cells", portrait, false, false, 2, 9,
       {GridRect{0, 0, 320, 260}, GridRect{0, 260, 106, 85}}},
      {"no cells", portrait, false, false, 0, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing whole lists also checks their length: 2 cells with 9 asked for must give two
    // entries, and no cells an empty list.
    EXPECT_EQ(gridLayout(c.bounds, 320, c.landscape, c.tall, c.cells, c.visible).frames, c.frames);
  }
}

// The selected cell wins if it is idle, then the idle cell with the lowest index. With none idle
// the selected index comes back, even when it is -1, so a result can name a busy cell or no cell.
TEST(ChannelGridLayout, FindAvailableCell) {
  struct Case {
    std::vector<bool> busy;
    int selected, expected;
  };
  const Case cases[] = {
      {{false, false, false, false}, 2, 2},  // the selected idle cell
      {{false, true, false, false}, 1, 0},   // selected busy: the first idle one
      {{true, true, true, false}, 0, 3},
      {{true, true, true, true}, 2, 2},      // all busy: the selected one
      {{true, true}, -1, -1},                // all busy and nothing selected
      {{true, false}, -1, 1},
      {{}, -1, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(findAvailableCell(c.busy, c.selected), c.expected);
}

TEST(ChannelGridLayout, SwipeCommand) {
  struct Case {
    double dx, dy;
    std::optional<PtzSwipe> expected;
  };
  // The sign picks the command: dx gives 11 or 12, dy gives 9 or 10. The distance is scaled so
  // that the full width gives 67 and the full height 45. In the row 11, 300 the vertical part
  // alone would give 32, but dx has passed its limit and is taken first; in the row 5, 21 dx is
  // too short, so dy decides.
  const Case cases[] = {
      {10, 0, std::nullopt},            // exactly 10 sends nothing
      {10, 20, std::nullopt},
      {-10, -20, std::nullopt},
      {11, 0, PtzSwipe{11, 2}},         // 11 * 67 / 320 truncated
      {-11, 0, PtzSwipe{12, 2}},
      {11, 300, PtzSwipe{11, 2}},       // horizontal wins over vertical
      {320, 0, PtzSwipe{11, 67}},
      {0, 21, PtzSwipe{9, 2}},          // 21 * 45 / 416
      {0, -416, PtzSwipe{10, 45}},
      {5, 21, PtzSwipe{9, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(swipeCommand(c.dx, c.dy, 320, 416), c.expected) << c.dx << "," << c.dy;
  // A width of 0 gives no command instead of a division by zero. The distance of 50 is well past
  // the limit, so the width is the reason for the refusal.
  EXPECT_FALSE(swipeCommand(50, 0, 0, 416));
}

}  // namespace
}  // namespace samblor
