#pragma once
// A paged cover-flow view: one page at a time, centred, with the pages beside it drawn smaller
// and fainter. Pages come from a data source that reuses page views; a drag of more than a fifth
// of a page, the arrow keys or the wheel move to the next or previous page, and a tap selects the
// current one. Only the current page and its two neighbours have page views.

#include <QWidget>
#include <map>
#include <vector>

namespace samblor {

class CoverFlowView;

class CoverFlowDataSource {
 public:
  virtual ~CoverFlowDataSource() = default;
  virtual int numberOfPagesInFlowView(CoverFlowView& flowView) = 0;
  virtual QSize sizeForPageInFlowView(CoverFlowView& flowView) = 0;
  // A page view for `index` (from dequeueReusableCell() or new; the flow view takes it over), or
  // nullptr for none.
  virtual QWidget* cellForPageAtIndex(CoverFlowView& flowView, int index) = 0;
};

class CoverFlowDelegate {
 public:
  virtual ~CoverFlowDelegate() = default;
  // A page view kept over a reload is to be filled again for `index`.
  virtual void didReloadCell(QWidget* /*cell*/, int /*index*/) {}
  virtual void didScrollToPage(int /*index*/, CoverFlowView& /*flowView*/) {}
  virtual void didSelectItemAtIndex(int /*index*/, CoverFlowView& /*flowView*/) {}
};

class CoverFlowView : public QWidget {
  Q_OBJECT
 public:
  explicit CoverFlowView(const QRect& frame, QWidget* parent = nullptr);
  ~CoverFlowView() override;

  void setDataSource(CoverFlowDataSource* dataSource) { dataSource_ = dataSource; }
  void setDelegate(CoverFlowDelegate* delegate) { delegate_ = delegate; }
  void setMinimumPageAlpha(double alpha) { minimumPageAlpha_ = alpha; }
  void setMinimumPageScale(double scale) { minimumPageScale_ = scale; }
  double minimumPageAlpha() const { return minimumPageAlpha_; }
  double minimumPageScale() const { return minimumPageScale_; }

  // Asks the data source again for the page count and the visible pages.
  void reloadData();
  // Makes `index` the current page without telling the delegate.
  void scrollToPage(int index);
  int currentPageIndex() const { return current_; }
  int numberOfPages() const { return count_; }
  // A page view that left the screen, or nullptr.
  QWidget* dequeueReusableCell();
  // The page view showing `index`, or nullptr.
  QWidget* cellForIndex(int index) const;

  // As the user does it: move one page (tells the delegate when the page changed) or tap.
  void showNextPage() { moveBy(1); }
  void showPreviousPage() { moveBy(-1); }
  void tapCurrentPage();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void moveBy(int step);
  void fillVisibleCells(bool reload);
  void recycle(QWidget* cell);
  void layoutCells();

  CoverFlowDataSource* dataSource_ = nullptr;
  CoverFlowDelegate* delegate_ = nullptr;
  double minimumPageAlpha_ = 1.0;
  double minimumPageScale_ = 1.0;
  int count_ = 0;
  int current_ = 0;
  QSize pageSize_;
  std::map<int, QWidget*> visible_;
  std::vector<QWidget*> reusable_;
  QPoint pressPos_;
  bool pressed_ = false;
};

}  // namespace samblor
