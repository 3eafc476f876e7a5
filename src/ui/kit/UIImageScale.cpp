/*
 * Stretches an image smoothly to an exact size; an empty size gives a null image, and a null
 * source a fully transparent one.
 */
#include "ui/kit/UIImageScale.h"

#include <QPainter>

namespace samblor {

QImage UIImageScale::scaleToSize(const QImage& image, const QSize& size) {
  if (size.isEmpty()) return QImage();
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  if (image.isNull()) return out;
  QPainter painter(&out);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(QPoint(0, 0), size), image);
  return out;
}

}  // namespace samblor
