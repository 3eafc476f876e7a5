/*
 * Computes tile frames, picks a cell for new video and turns a drag into a command, from plain
 * numbers alone. Cell 0 is the big one in both orientations; the others line up below it or to its
 * right.
 */
#include "ui/viewing/ChannelGridLayout.h"

#include <algorithm>

namespace samblor {

GridFrames gridLayout(const GridRect& b, double screenWidth, bool landscape, bool tallScreen, int cells, int visible) {
  GridFrames out;
  cells = std::max(cells, 0);
  // Keeps every index below the size of frames, even if more cells are asked for than exist.
  visible = std::clamp(visible, 0, cells);
  out.frames.assign(static_cast<size_t>(cells), std::nullopt);
  if (cells == 0) return out;
  const double X = b.x, Y = b.y, W = b.width, H = b.height;
  if (!landscape) {
    const double G = visible == 1 ? H - 3 : 260;
    out.frames[0] = GridRect{X, Y, W, G};
    if (!tallScreen) {
      for (int i = 1; i < visible; ++i) out.frames[i] = GridRect{X + (i - 1) * 107.0, Y + G, 106, 85};
    } else {
      if (cells > 1) out.frames[1] = GridRect{X, Y + G, 2 * W / 3, H - 260};
      // Cells 2 and up stack in the right third: with H 460 each is 100 high.
      const double U = (H - 260) / 2;
      if (visible >= 3)
        for (int i = 2; i < visible; ++i) out.frames[i] = GridRect{X + 2 * W / 3, Y + G + U * (i - 2), W / 3, U};
    }
  } else {
    const double E = visible == 1 ? W : 375;
    out.frames[0] = GridRect{0, Y, E, screenWidth};
    if (!tallScreen) {
      for (int i = 1; i < visible; ++i) out.frames[i] = GridRect{E, Y + (i - 1) * 107.0, 105, 106};
    } else {
      if (cells > 1) out.frames[1] = GridRect{E, Y, W - 375, 2 * H / 3};
      const double L = (W - 375) / 2;
      if (visible >= 3)
        for (int i = 2; i < visible; ++i) out.frames[i] = GridRect{E + L * (i - 2), Y + 2 * H / 3, L, H / 3};
    }
  }
  return out;
}

int findAvailableCell(const std::vector<bool>& busy, int selected) {
  const int n = static_cast<int>(busy.size());
  if (selected >= 0 && selected < n && !busy[selected]) return selected;
  for (int i = 0; i < n; ++i)
    if (!busy[i]) return i;
  // With no idle cell the selected one is returned although busy, so the caller reuses it.
  return selected >= 0 && selected < n ? selected : -1;
}

std::optional<PtzSwipe> swipeCommand(double dx, double dy, double width, double height) {
  // A grid of no size gives no command rather than a division by zero.
  if (width <= 0 || height <= 0) return std::nullopt;
  // Horizontal movement is tested first and wins on a diagonal. A dx of 100 over a width of 320
  // gives command 11 with argument 20.
  if (dx > 10) return PtzSwipe{11, static_cast<int>(dx * 67 / width)};
  if (-dx > 10) return PtzSwipe{12, static_cast<int>(-dx * 67 / width)};
  if (dy > 20) return PtzSwipe{9, static_cast<int>(dy * 45 / height)};
  if (-dy > 20) return PtzSwipe{10, static_cast<int>(-dy * 45 / height)};
  return std::nullopt;
}

}  // namespace samblor
