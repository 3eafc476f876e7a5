/*
 * Rounds a horizontal scroll offset down to a page start: 700 at width 320 gives 640.
 */
#include "ui/manage/HelpPages.h"

#include <cmath>

namespace samblor {

QPointF HelpPages::snappedOffset(const QPointF& offset, double viewWidth) {
  if (!(viewWidth > 0)) return offset;
  const double page = std::trunc(offset.x() / viewWidth);
  return QPointF(page * viewWidth, offset.y());
}

}  // namespace samblor
