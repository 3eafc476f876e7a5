#pragma once
// The live grid: a fixed set of channel cells, the first channelViewNumber of them shown in one
// big and several small tiles, one of them selected. Dragging a small cell onto another swaps
// their places; a swipe on the big cell becomes a pan-tilt-zoom command; taps go to the
// embedding screen. Main thread only.

#include <QPoint>
#include <QRect>
#include <functional>
#include <vector>

#include "ui/kit/UIViewController.h"
#include "ui/viewing/ChannelViewController.h"

namespace samblor {

class TQDeviceManager;

// Receives taps on the grid's cells (the embedding screen).
class ChannelGridTouchDelegate {
 public:
  virtual ~ChannelGridTouchDelegate() = default;
  virtual void touchesBegan(ChannelViewController* /*cell*/) {}
  virtual void touchesEnded(ChannelViewController* /*cell*/) {}
};

class ChannelMgmtController : public UIViewController, public ChannelTouchDelegate {
  Q_OBJECT
 public:
  // `cellCount` 0 takes maxNumberOfLiveViews of the preferences.
  explicit ChannelMgmtController(QWidget* parent = nullptr, TQDeviceManager* manager = nullptr, int cellCount = 0);
  ~ChannelMgmtController() override;

  void viewDidLoad() override;

  unsigned channelViewNumber() const { return channelViewNumber_; }
  // At most the number of cells.
  void setChannelViewNumber(unsigned n);
  bool isLandscapeLayout() const { return isLandscapeLayout_; }
  void setIsLandscapeLayout(bool landscape);
  ChannelViewController* selectedChannelViewController() const { return selected_; }
  ChannelViewController* channelViewControllerAtIndex(int i) const;
  ChannelViewController* findAvailableChannelViewController() const;
  int numberOfCells() const { return static_cast<int>(cells_.size()); }
  void stopAllLive();
  void enableChannelViewRendering(bool enable);
  ChannelGridTouchDelegate* touchDelegate() const { return touchDelegate_; }
  void setTouchDelegate(ChannelGridTouchDelegate* d) { touchDelegate_ = d; }

  // What setChannelViewNumber reports for each cell it hides (deviceId, channel).
  using AutoCloseHandler = std::function<void(int deviceId, int channel)>;
  void setAutoCloseHandler(AutoCloseHandler handler) { autoClose_ = std::move(handler); }

  // ---- ChannelTouchDelegate (from the cells)
  void touchesBegan(ChannelViewController* cell, QPoint pointInGrid) override;
  void touchesMoved(ChannelViewController* cell, QPoint pointInGrid) override;
  void touchesEnded(ChannelViewController* cell, QPoint pointInGrid) override;
  void touchesCancelled(ChannelViewController* cell) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createCells();
  void layoutCells();
  void select(ChannelViewController* cell);
  int visibleIndexOf(ChannelViewController* cell) const;

  TQDeviceManager* manager_;
  int cellCount_;
  unsigned channelViewNumber_ = 1;
  std::vector<ChannelViewController*> cells_;  // children of this widget
  ChannelViewController* selected_ = nullptr;
  bool isLandscapeLayout_ = false;
  ChannelGridTouchDelegate* touchDelegate_ = nullptr;
  AutoCloseHandler autoClose_;
  ChannelViewController* dragged_ = nullptr;
  QRect draggedStartFrame_;
  QPoint startPoint_;
  int moved_ = 0;
};

}  // namespace samblor
