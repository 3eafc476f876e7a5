/*
 * Turns an image name into a file path and then into a QImage, QPixmap or QIcon. The loaders start
 * with pathFor(), and the path it returns, not the requested name, decides between the SVG
 * renderer and Qt's raster readers, because "dev.png" may be served by "dev.svg". This code keeps
 * no cache of its own: each call searches the folders again, and an SVG icon holds just its path
 * and parses the drawing anew whenever it paints.
 */
#include "ui/kit/BundleImage.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

#include "platform/Settings.h"

namespace samblor {

namespace {

bool isSvg(const QString& path) { return path.endsWith(".svg", Qt::CaseInsensitive); }

// Without an application object there is no screen to ask, so one pixel per point is assumed.
double screenRatio() { return qGuiApp ? std::max(1.0, qGuiApp->devicePixelRatio()) : 1.0; }

QImage renderSvg(const QString& path, QSize size) {
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};
  // An empty size means the drawing's declared one; if that is empty too, the result is a null
  // image.
  if (size.isEmpty()) size = renderer.defaultSize();
  if (size.isEmpty()) return {};
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  painter.end();
  return out;
}

// Draws the SVG at the size and pixel ratio each use asks for.
class SvgIconEngine : public QIconEngine {
 public:
  explicit SvgIconEngine(QString path) : path_(std::move(path)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QSvgRenderer renderer(path_);
    if (!renderer.isValid()) return;
    painter->save();
    if (mode == QIcon::Disabled) painter->setOpacity(0.4);
    renderer.render(painter, QRectF(rect));
    painter->restore();
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QImage image = renderSvg(path_, size);
    if (image.isNull()) return {};
    if (mode == QIcon::Disabled) {
      // Fading the finished picture as a whole keeps overlapping shapes from showing through each
      // other.
      QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
      faded.fill(Qt::transparent);
      QPainter p(&faded);
      p.setOpacity(0.4);
      p.drawImage(0, 0, image);
      p.end();
      image = faded;
    }
    (void)state;
    return QPixmap::fromImage(image);
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QIconEngine* clone() const override { return new SvgIconEngine(path_); }
  QString key() const override { return QStringLiteral("samblor-svg"); }
  bool isNull() override { return !QFileInfo::exists(path_); }

 private:
  QString path_;
};

}  // namespace

QStringList BundleImage::searchFolders() {
  const QString root = QString::fromStdString(Settings::resourceDir());
  return {root + "/images", root};
}

QString BundleImage::pathFor(const QString& name) {
  // A separator or a leading dot would let a name such as "../x" leave the searched folders.
  if (name.isEmpty() || name.contains('/') || name.contains('\\') || name.startsWith('.')) return {};
  const QFileInfo info(name);
  const QString suffix = info.suffix().toLower();
  QStringList candidates;
  if (suffix.isEmpty()) {
    candidates << name + ".png" << name + ".svg";
  } else {
    candidates << name;
    // Strips just the last extension, so "a.b.png" also tries "a.b.svg".
    if (suffix != "svg") candidates << info.completeBaseName() + ".svg";
  }
  // Candidates form the outer loop, so "dev.png" in the second folder wins over "dev.svg" in the
  // first.
  for (const QString& candidate : candidates)
    for (const QString& folder : searchFolders()) {
      const QString path = folder + "/" + candidate;
      if (QFileInfo(path).isFile()) return path;
    }
  return {};
}

QSize BundleImage::naturalSize(const QString& name) {
  const QString path = pathFor(name);
  if (path.isEmpty()) return {};
  if (isSvg(path)) return QSvgRenderer(path).defaultSize();
  return QImageReader(path).size();
}

QImage BundleImage::image(const QString& name, const QSize& size) {
  const QString path = pathFor(name);
  if (path.isEmpty()) return {};
  if (isSvg(path)) return renderSvg(path, size);
  QImage image(path);
  if (image.isNull() || size.isEmpty() || image.size() == size) return image;
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPixmap BundleImage::pixmap(const QString& name, const QSize& size) {
  const QString path = pathFor(name);
  if (path.isEmpty()) return {};
  // For raster files the size counts in pixels and no screen ratio is applied.
  if (!isSvg(path)) return QPixmap::fromImage(image(name, size));
  const double ratio = screenRatio();
  const QSize points = size.isEmpty() ? QSvgRenderer(path).defaultSize() : size;
  // Rounding up avoids losing a partial pixel: 15 points at ratio 1.5 are 22.5, drawn as 23
  // pixels.
  const QSize pixels(static_cast<int>(std::ceil(points.width() * ratio)), static_cast<int>(std::ceil(points.height() * ratio)));
  QPixmap out = QPixmap::fromImage(renderSvg(path, pixels));
  // Without this mark the pixmap would be laid out at its pixel size, too large by the ratio.
  out.setDevicePixelRatio(ratio);
  return out;
}

QIcon BundleImage::icon(const QString& name) {
  const QString path = pathFor(name);
  if (path.isEmpty()) return {};
  if (isSvg(path)) return QIcon(new SvgIconEngine(path));
  return QIcon(path);
}

}  // namespace samblor
