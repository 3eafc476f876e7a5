/*
 * Owns the order of the channel cells and turns touches into selection, tile swaps or camera
 * commands. The position in cells_ decides the place on screen: layoutCells() asks gridLayout()
 * for one frame per index, so swapping two entries and laying out again moves the tiles. A touch
 * runs from touchesBegan() through touchesMoved() to touchesEnded() or touchesCancelled(), sharing
 * dragged_, moved_ and startPoint_. The first channelViewNumber_ cells are the visible ones.
 */
#include "ui/viewing/ChannelMgmtController.h"

#include <QResizeEvent>
#include <algorithm>

#include "base/utilities/TQApplicationPreference.h"
#include "base/utilities/UIDeviceiPhone5.h"
#include "ui/kit/ScreenInfo.h"
#include "ui/viewing/ChannelGridLayout.h"

namespace samblor {

ChannelMgmtController::ChannelMgmtController(QWidget* parent, TQDeviceManager* manager, int cellCount)
    : UIViewController(parent), manager_(manager), cellCount_(cellCount) {
  setObjectName("channelGrid");
}

ChannelMgmtController::~ChannelMgmtController() {
  // Detaches the grid first, so that cells destroyed after it do not call back into a grid already
  // being torn down.
  for (auto* cell : cells_) cell->setTouchDelegate(nullptr);
}

void ChannelMgmtController::viewDidLoad() { createCells(); }

void ChannelMgmtController::createCells() {
  // The cells are made once; later changes of the visible number only show or hide them.
  if (!cells_.empty()) return;
  const int count = cellCount_ > 0 ? cellCount_ : TQApplicationPreference::sharedInstance().maxNumberOfLiveViews();
  for (int i = 0; i < count; ++i) {
    auto* cell = new ChannelViewController(this, manager_);
    cell->setObjectName(QString("channelCell%1").arg(i));
    cell->loadViewIfNeeded();
    cells_.push_back(cell);
    cell->setTouchDelegate(this);
    cell->show();
  }
  setChannelViewNumber(static_cast<unsigned>(std::max(TQApplicationPreference::sharedInstance().numberOfLiveViews(), 0)));
}

// Caps the number at the existing cells, which other methods rely on when they index cells_ up to
// channelViewNumber_. Cells beyond it are stopped and hidden, and the selection returns to the
// first cell.
void ChannelMgmtController::setChannelViewNumber(unsigned n) {
  loadViewIfNeeded();
  n = std::min<unsigned>(n, static_cast<unsigned>(cells_.size()));
  channelViewNumber_ = n;
  for (unsigned i = 0; i < n; ++i) cells_[i]->show();
  for (size_t i = n; i < cells_.size(); ++i) {
    // Told before stopLive(), so the callback receives the ids the cell holds before it is
    // stopped.
    if (autoClose_) autoClose_(cells_[i]->deviceId(), cells_[i]->channel());
    cells_[i]->stopLive();
    cells_[i]->hide();
  }
  // The vertical layout, whatever the orientation flag says.
  const bool landscape = isLandscapeLayout_;
  isLandscapeLayout_ = false;
  layoutCells();
  // The flag is put back, so the next resize lays out for the real orientation again.
  isLandscapeLayout_ = landscape;
  if (selected_) selected_->setSelected(false);
  selected_ = cells_.empty() ? nullptr : cells_[0];
  if (selected_) selected_->setSelected(true);
}

void ChannelMgmtController::setIsLandscapeLayout(bool landscape) {
  isLandscapeLayout_ = landscape;
  layoutCells();
}

void ChannelMgmtController::layoutCells() {
  if (cells_.empty()) return;
  const GridRect bounds{0, 0, static_cast<double>(width()), static_cast<double>(height())};
  const double screenWidth = ScreenInfo::mainScreenBounds().width();
  const GridFrames layout = gridLayout(bounds, screenWidth, isLandscapeLayout_, UIDeviceiPhone5::isIPhone5(),
                                       static_cast<int>(cells_.size()), static_cast<int>(channelViewNumber_));
  for (size_t i = 0; i < cells_.size(); ++i) {
    const auto& frame = layout.frames[i];
    // A cell without a frame, such as one past the visible number, keeps its geometry.
    if (!frame) continue;
    // Only index 0 is big. This is refreshed on each layout because a drag can change which cell
    // is first.
    cells_[i]->setHasSmallView(i != 0);
    cells_[i]->updateChannelViewFrame(QRect(static_cast<int>(frame->x), static_cast<int>(frame->y),
                                            static_cast<int>(frame->width), static_cast<int>(frame->height)));
  }
  // Puts the big cell beneath the tiles, so that a tile dragged over it stays in view.
  cells_[0]->lower();
}

void ChannelMgmtController::resizeEvent(QResizeEvent* event) {
  UIViewController::resizeEvent(event);
  layoutCells();
}

ChannelViewController* ChannelMgmtController::channelViewControllerAtIndex(int i) const {
  if (i < 0 || i >= static_cast<int>(cells_.size())) return nullptr;
  return cells_[static_cast<size_t>(i)];
}

ChannelViewController* ChannelMgmtController::findAvailableChannelViewController() const {
  std::vector<bool> busy;
  for (unsigned i = 0; i < channelViewNumber_; ++i) busy.push_back(cells_[i]->isBusy());
  // The result is -1 when every visible cell is busy and the selected one is not among them;
  // selected_, possibly null, is returned then.
  const int at = findAvailableCell(busy, visibleIndexOf(selected_));
  if (at >= 0) return cells_[static_cast<size_t>(at)];
  return selected_;
}

void ChannelMgmtController::stopAllLive() {
  for (unsigned i = 0; i < channelViewNumber_ && i < cells_.size(); ++i) cells_[i]->stopLive();
}

void ChannelMgmtController::enableChannelViewRendering(bool enable) {
  for (unsigned i = 0; i < channelViewNumber_ && i < cells_.size(); ++i) cells_[i]->setStopRenderingFrame(!enable);
}

int ChannelMgmtController::visibleIndexOf(ChannelViewController* cell) const {
  if (!cell) return -1;
  for (unsigned i = 0; i < channelViewNumber_ && i < cells_.size(); ++i)
    if (cells_[i] == cell) return static_cast<int>(i);
  return -1;
}

// Accepts null, which leaves no cell selected.
void ChannelMgmtController::select(ChannelViewController* cell) {
  if (cell == selected_) return;
  if (selected_) selected_->setSelected(false);
  selected_ = cell;
  if (selected_) selected_->setSelected(true);
}

void ChannelMgmtController::touchesBegan(ChannelViewController* cell, QPoint pointInGrid) {
  dragged_ = nullptr;
  moved_ = 0;
  if (touchDelegate_) touchDelegate_->touchesBegan(cell);
  // A cell outside the visible ones cannot be dragged, and touching it clears the selection.
  if (visibleIndexOf(cell) < 0) cell = nullptr;
  if (cell) {
    dragged_ = cell;
    draggedStartFrame_ = cell->geometry();
    // Kept relative to the cell, while later points are relative to the grid.
    startPoint_ = pointInGrid - cell->pos();
  }
  select(cell);
}

void ChannelMgmtController::touchesMoved(ChannelViewController* cell, QPoint pointInGrid) {
  moved_ = 1;
  // The big cell stays put; its movement is judged as a swipe when the touch ends.
  if (!dragged_ || dragged_ != cell || !cell->hasSmallView()) return;
  const int w = cell->width(), h = cell->height();
  // Keeps the tile inside the grid: a 100 wide tile in a 300 wide grid has its centre between 50
  // and 250. The inner max keeps the upper bound from falling below the lower one, which
  // std::clamp requires.
  const QPoint centre(std::clamp(pointInGrid.x(), w / 2, std::max(w / 2, width() - w / 2)),
                      std::clamp(pointInGrid.y(), h / 2, std::max(h / 2, height() - h / 2)));
  cell->move(centre - QPoint(w / 2, h / 2));
  const int from = visibleIndexOf(cell);
  for (unsigned i = 0; i < channelViewNumber_; ++i) {
    ChannelViewController* other = cells_[i];
    if (other == cell || !other->geometry().contains(centre)) continue;
    // Changing the order here makes the layout at the end of the touch place both cells by their
    // new indexes. Meanwhile the other cell moves to the frame where the drag began, and rendering
    // pauses until the touch ends.
    std::swap(cells_[static_cast<size_t>(from)], cells_[i]);
    other->updateChannelViewFrame(draggedStartFrame_);
    enableChannelViewRendering(false);
    break;
  }
}

void ChannelMgmtController::touchesEnded(ChannelViewController* cell, QPoint pointInGrid) {
  if (dragged_ && dragged_ == cell) {
    if (!cell->hasSmallView() && moved_) {
      // Start point is in the cell, end point in the grid, as the swipe rule takes them.
      const QPoint delta = pointInGrid - startPoint_;
      if (auto swipe = swipeCommand(delta.x(), delta.y(), width(), height()))
        cell->ptzControl(swipe->command, swipe->argument);
    }
    select(cell);
    dragged_ = nullptr;
    // Only a touch without movement is passed on as a tap.
    if (moved_ == 0 && touchDelegate_) touchDelegate_->touchesEnded(cell);
    // Snaps a dragged tile from its free position into the frame of its index.
    layoutCells();
  }
  // Done even when no drag was under way, so rendering paused by a swap resumes.
  enableChannelViewRendering(true);
  startPoint_ = QPoint();
}

// Ends the touch without a camera command or a tap, but still resumes rendering.
void ChannelMgmtController::touchesCancelled(ChannelViewController*) {
  dragged_ = nullptr;
  enableChannelViewRendering(true);
  startPoint_ = QPoint();
}

}  // namespace samblor
