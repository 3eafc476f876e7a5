#pragma once
// The help overlay's three side-by-side pages and where a swipe settles.

#include <QPointF>
#include <QRect>
#include <QSize>

namespace samblor {

struct HelpPages {
  static constexpr int kPageCount = 3;

  // Page `index` (0..2) in a scroll view `pageWidth` wide and `height` high.
  static QRect pageFrame(int index, int pageWidth, int height) { return QRect(index * pageWidth, 0, pageWidth, height); }
  static QSize contentSize(int pageWidth, int height) { return QSize(kPageCount * pageWidth, height); }
  // The start of the page at or left of where the swipe stopped; the vertical offset is kept.
  // A view without width keeps the offset.
  static QPointF snappedOffset(const QPointF& offset, double viewWidth);
};

}  // namespace samblor
