/*
 * Shows the latest YUV picture by software conversion. The render calls store it and mark it
 * dirty; paintEvent() runs convert() when the picture or the pixel size has changed, then paints
 * the resulting image and serves one queued snapshot. The scaler context, the image and the last
 * picture place are kept between frames, so a steady stream of equal pictures avoids reallocating
 * and refilling.
 */
#include "ui/video/TQRasterView.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QPainter>
#include <cstdio>

#include "media/mp4/MediaFileNames.h"
#include "platform/Log.h"

namespace samblor {

TQRasterView::TQRasterView(QWidget* parent) : QWidget(parent) {
  // The image covers the whole widget, so Qt need not erase the background before each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
}

TQRasterView::~TQRasterView() {
  if (sws_) sws_freeContext(sws_);
}

// Conversion waits for the paint, so pictures replaced before then cost no scaling.
void TQRasterView::present(std::shared_ptr<const YUVPicture> picture, Mode mode) {
  picture_ = std::move(picture);
  mode_ = mode;
  dirty_ = true;
  update();
}

void TQRasterView::render(std::shared_ptr<const YUVPicture> picture, int, int) { present(std::move(picture), Mode::Fit); }

void TQRasterView::renderOnFullScreen(std::shared_ptr<const YUVPicture> picture, int, int) {
  present(std::move(picture), Mode::Full);
}

void TQRasterView::renderClear() {
  picture_.reset();
  mode_ = Mode::Clear;
  dirty_ = true;
  update();
}

void TQRasterView::takeSnapshot(const std::string& path, bool replace) {
  if (path.empty()) return;
  snapshotRequests_.push_back({path, replace});
}

// The picture converted and scaled straight into the image's rows (no second pass), on a black
// field; the context is kept while sizes stay.
void TQRasterView::convert() {
  dirty_ = false;
  const qreal dpr = devicePixelRatioF();
  // At least one pixel each way, because a QImage of no size has no pixels to fill or paint.
  const int vw = std::max(1, static_cast<int>(dpr * width())), vh = std::max(1, static_cast<int>(dpr * height()));
  // The backing store's own format: painting it is a plain copy.
  if (image_.width() != vw || image_.height() != vh) {
    image_ = QImage(vw, vh, QImage::Format_RGB32);
    // The pixels of a new image are undefined. An all-zero place cannot equal a real one, whose
    // width and height are above zero, so the black fill below is forced.
    filledFor_ = {};
  }
  image_.setDevicePixelRatio(dpr);
  const bool drawable = (mode_ == Mode::Fit || mode_ == Mode::Full) && picture_ && picture_->hasPlanes() &&
                        picture_->width() >= 2 && picture_->height() >= 2;
  if (!drawable) {
    image_.fill(Qt::black);
    filledFor_ = {};
    return;
  }
  const float zoom = zoomScale_ > 0 ? zoomScale_.load() : 1.0f;
  // The zoomed drawable starts at the bottom-left corner, as GL's viewport does.
  const int zw = static_cast<int>(static_cast<float>(vw) / zoom), zh = static_cast<int>(static_cast<float>(vh) / zoom);
  GLViewport v = mode_ == Mode::Fit ? fitViewport(zw, zh, picture_->width(), picture_->height()) : GLViewport{0, 0, zw, zh};
  // fitViewport() counts y from the bottom, image rows from the top. In Full mode with vh 600 and
  // zoom 2, the height is 300 and y is 0, so the picture starts at row 300.
  const int top = vh - (v.y + v.height);
  if (v.width <= 0 || v.height <= 0 || v.width > 16384 || v.height > 16384) return;
  // The bars are black already while the picture's place stays the same.
  const GLViewport placed{v.x, top, v.width, v.height};
  if (!(filledFor_ == placed)) {
    image_.fill(Qt::black);
    filledFor_ = placed;
  }
  // Returns the same context while the parameters match, otherwise frees it and makes another;
  // storing the result keeps sws_ the single owner.
  sws_ = sws_getCachedContext(sws_, picture_->width(), picture_->height(), AV_PIX_FMT_YUV420P, v.width, v.height,
                              AV_PIX_FMT_BGR0, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return;
  const uint8_t* src[4] = {picture_->plane(0), picture_->plane(1), picture_->plane(2), nullptr};
  const int srcStride[4] = {picture_->stride(0), picture_->stride(1), picture_->stride(2), 0};
  if (v.x >= 0 && top >= 0 && v.x + v.width <= vw && top + v.height <= vh) {
    // The first output byte: whole rows down to top, then 4 bytes per pixel across. bits()
    // detaches the image, so a copy handed out by frameImage() keeps its pixels.
    uint8_t* dst[4] = {image_.bits() + static_cast<ptrdiff_t>(top) * image_.bytesPerLine() + 4 * v.x, nullptr, nullptr,
                       nullptr};
    const int dstStride[4] = {static_cast<int>(image_.bytesPerLine()), 0, 0, 0};
    sws_scale(sws_, src, srcStride, 0, picture_->height(), dst, dstStride);
    return;
  }
  // A zoomed-in picture larger than the widget: scaled aside, then its visible part copied.
  QImage whole(v.width, v.height, QImage::Format_RGB32);
  uint8_t* dst[4] = {whole.bits(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(whole.bytesPerLine()), 0, 0, 0};
  sws_scale(sws_, src, srcStride, 0, picture_->height(), dst, dstStride);
  // The painter works in logical units because image_ has a pixel ratio; the same ratio here, with
  // v.x and top divided by it, copies pixel for pixel.
  whole.setDevicePixelRatio(dpr);
  QPainter p(&image_);
  p.drawImage(QPointF(v.x / dpr, top / dpr), whole);
  filledFor_ = {};  // the next picture starts from a black field again
}

// Converting here clears dirty_, so the next paint at the same size reuses the image.
QImage TQRasterView::frameImage() {
  if (dirty_) convert();
  return image_;
}

void TQRasterView::paintEvent(QPaintEvent*) {
  // The size test catches a resize or a new pixel ratio that came without a new picture.
  if (dirty_ || image_.width() != static_cast<int>(devicePixelRatioF() * width()) ||
      image_.height() != static_cast<int>(devicePixelRatioF() * height()))
    convert();
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), image_);
  if (mode_ != Mode::Fit && mode_ != Mode::Full) return;
  if (!snapshotRequests_.empty()) {
    // Copied and removed before writing, so a slot called from snapshotWritten no longer finds it
    // among the pending ones.
    const SnapshotRequest request = snapshotRequests_.front();
    snapshotRequests_.pop_front();
    writeSnapshot(request);
  }
}

void TQRasterView::writeSnapshot(const SnapshotRequest& request) {
  const std::string placed = saveSnapshot(image_, request.path, request.replace, temporaryFolder_);
  const bool ok = !placed.empty();
  emit snapshotWritten(QString::fromStdString(ok ? placed : request.path), ok);
}

}  // namespace samblor
