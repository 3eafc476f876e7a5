#pragma once
// The plain rules of the live grid: tile frames for each orientation and screen height, the
// choice of a free cell, and a swipe on the big cell turned into a pan-tilt-zoom command.

#include <optional>
#include <vector>

namespace samblor {

struct GridRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const GridRect&) const = default;
};

struct GridFrames {
  // Frames by cell index; nullopt for a cell the layout leaves where it is.
  std::vector<std::optional<GridRect>> frames;
};

// `bounds` is the grid view's; `screenWidth` the main screen's width (landscape cell height);
// `tallScreen` the 568-point variant. `cells` is how many cells exist, `visible` how many show.
GridFrames gridLayout(const GridRect& bounds, double screenWidth, bool landscape, bool tallScreen, int cells,
                      int visible);

// The cell to start video in: the selected one when idle, else the first idle visible one, else
// the selected one (-1 when none). `busy` holds the visible cells.
int findAvailableCell(const std::vector<bool>& busy, int selected);

struct PtzSwipe {
  int command;
  int argument;
  bool operator==(const PtzSwipe&) const = default;
};
// The command for a swipe from `start` to `end` over a grid of the given size, or nullopt.
std::optional<PtzSwipe> swipeCommand(double dx, double dy, double width, double height);

}  // namespace samblor
