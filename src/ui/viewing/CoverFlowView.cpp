/*
 * Shows the current page centred with at most one neighbour on each side, and moves through the
 * pages by drag, wheel or keys. A move changes current_, then fillVisibleCells() picks the cells
 * and layoutCells() places them. Cells pass from the data source to visible_, and from there to
 * the hidden pool in reusable_, where the data source can take them again. The page count is read
 * only in reloadData(), so that has to run before there is anything to show.
 */
#include "ui/viewing/CoverFlowView.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace samblor {

CoverFlowView::CoverFlowView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  setFocusPolicy(Qt::StrongFocus);
  setObjectName("flowView");
}

CoverFlowView::~CoverFlowView() = default;  // page views are children

void CoverFlowView::recycle(QWidget* cell) {
  if (!cell) return;
  cell->hide();
  reusable_.push_back(cell);
}

// The cell recycled last comes back first, still hidden; layoutCells() shows it again once it is
// placed.
QWidget* CoverFlowView::dequeueReusableCell() {
  if (reusable_.empty()) return nullptr;
  QWidget* cell = reusable_.back();
  reusable_.pop_back();
  return cell;
}

QWidget* CoverFlowView::cellForIndex(int index) const {
  auto it = visible_.find(index);
  return it == visible_.end() ? nullptr : it->second;
}

void CoverFlowView::reloadData() {
  count_ = dataSource_ ? dataSource_->numberOfPagesInFlowView(*this) : 0;
  if (count_ < 0) count_ = 0;
  // Keeps the current page if it still exists, else falls back to the last one: index 4 in a list
  // cut to 3 pages becomes 2, and an empty list gives 0.
  if (current_ >= count_) current_ = count_ > 0 ? count_ - 1 : 0;
  fillVisibleCells(true);
}

void CoverFlowView::scrollToPage(int index) {
  if (index < 0) index = 0;
  current_ = index;
  // With no pages yet the index is kept as asked; reloadData() clamps it once the count is known.
  if (count_ > 0 && current_ >= count_) current_ = count_ - 1;
  fillVisibleCells(false);
}

void CoverFlowView::fillVisibleCells(bool reload) {
  // Pages that left the window go to the reuse pool first, so the data source finds them.
  std::map<int, QWidget*> kept;
  for (auto& [index, cell] : visible_) {
    if (index >= current_ - 1 && index <= current_ + 1 && index < count_) {
      kept[index] = cell;
    } else {
      recycle(cell);
    }
  }
  visible_.clear();
  if (!dataSource_ || count_ == 0) {
    for (auto& [index, cell] : kept) recycle(cell);
    layoutCells();
    return;
  }
  pageSize_ = dataSource_->sizeForPageInFlowView(*this);
  for (int index = std::max(0, current_ - 1); index <= std::min(count_ - 1, current_ + 1); ++index) {
    auto it = kept.find(index);
    if (it != kept.end()) {
      if (reload && delegate_) delegate_->didReloadCell(it->second, index);
      visible_[index] = it->second;
      continue;
    }
    QWidget* cell = dataSource_->cellForPageAtIndex(*this, index);
    // The place stays empty, and the data source is asked again at the next fill.
    if (!cell) continue;
    if (cell->parentWidget() != this) cell->setParent(this);
    // Presses fall through to the flow view, which needs them for drags and taps.
    cell->setAttribute(Qt::WA_TransparentForMouseEvents);
    visible_[index] = cell;
  }
  layoutCells();
}

void CoverFlowView::layoutCells() {
  QSize page = pageSize_.isValid() ? pageSize_ : size();
  QPoint centre = rect().center();
  for (auto& [index, cell] : visible_) {
    int offset = index - current_;
    double scale = offset == 0 ? 1.0 : minimumPageScale_;
    QSize cellSize(static_cast<int>(page.width() * scale), static_cast<int>(page.height() * scale));
    QRect frame(QPoint(0, 0), cellSize);
    // Neighbours stand a full page width off, whatever their scale: with pages 200 wide and scale
    // 0.8 the side page is 160 wide and centred 200 away, which leaves a gap of 20.
    frame.moveCenter(centre + QPoint(offset * page.width(), 0));
    cell->setGeometry(frame);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(cell->graphicsEffect());
    if (!effect) {
      effect = new QGraphicsOpacityEffect(cell);
      cell->setGraphicsEffect(effect);
    }
    effect->setOpacity(offset == 0 ? 1.0 : minimumPageAlpha_);
    cell->show();
  }
}

void CoverFlowView::moveBy(int step) {
  int target = current_ + step;
  if (count_ == 0 || target < 0 || target >= count_) return;
  current_ = target;
  fillVisibleCells(false);
  if (delegate_) delegate_->didScrollToPage(current_, *this);
}

void CoverFlowView::tapCurrentPage() {
  if (count_ > 0 && delegate_) delegate_->didSelectItemAtIndex(current_, *this);
}

void CoverFlowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (dataSource_ && count_ > 0) pageSize_ = dataSource_->sizeForPageInFlowView(*this);
  layoutCells();
}

void CoverFlowView::mousePressEvent(QMouseEvent* event) {
  pressPos_ = event->position().toPoint();
  pressed_ = true;
}

void CoverFlowView::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_) return;
  pressed_ = false;
  int dx = event->position().toPoint().x() - pressPos_.x();
  // At width 400 a drag of 80 turns the page, one under 10 is a tap, and what lies between does
  // nothing. The floor of 10 keeps narrow views from taking a tap for a drag.
  int threshold = std::max(10, width() / 5);
  if (dx <= -threshold) {
    showNextPage();
  } else if (dx >= threshold) {
    showPreviousPage();
  } else if (std::abs(dx) < 10) {
    tapCurrentPage();
  }
}

void CoverFlowView::wheelEvent(QWheelEvent* event) {
  QPoint delta = event->angleDelta();
  int d = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
  if (d < 0) showNextPage();
  if (d > 0) showPreviousPage();
  event->accept();
}

void CoverFlowView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Right:
      showNextPage();
      break;
    case Qt::Key_Left:
      showPreviousPage();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      tapCurrentPage();
      break;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace samblor
