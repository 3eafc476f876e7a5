/*
 * Decodes a file when it is loaded and keeps the image, so painting only scales what is in memory;
 * a null image is the sign of failure that selects the message instead.
 */
#include "ui/viewing/PhotoPageView.h"

#include <QImageReader>
#include <QPainter>

#include "ui/kit/Localization.h"

namespace samblor {

namespace {
// Bigger pictures than a camera makes are refused rather than decoded into memory.
constexpr int kMaxImageAllocationMb = 256;
}  // namespace

PhotoPageView::PhotoPageView(QWidget* parent) : QWidget(parent) { setObjectName("photoPage"); }

QImage PhotoPageView::readImage(const QString& path) {
  QImageReader reader(path);
  // Qt keeps this limit for the whole process, so it also applies to other image readers.
  reader.setAllocationLimit(kMaxImageAllocationMb);
  return reader.read();
}

bool PhotoPageView::loadFile(const QString& path) {
  file_ = path;
  image_ = readImage(path);
  message_ = image_.isNull() ? L("ImageUnreadable") : QString();
  update();
  return !image_.isNull();
}

void PhotoPageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRect(rect());
  if (image_.isNull()) {
    // Before the first loadFile both image and message are empty, and nothing is drawn.
    if (!message_.isEmpty()) {
      painter.setPen(Qt::gray);
      painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, message_);
    }
    return;
  }
  // A 4000 by 3000 picture on a 320 by 392 page becomes 320 by 240, then is centred; small
  // pictures are enlarged the same way.
  QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), fitted);
  target.moveCenter(rect().center());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image_);
}

}  // namespace samblor
