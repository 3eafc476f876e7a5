#pragma once
// Images of the application's bundle, asked for by the names the screens use ("dev.png"). A name
// is served by the file of that name under resources/images/ or resources/, or else by the SVG
// drawing of the same base name ("dev.svg"), rendered at the size asked for so that it stays crisp
// at any scale. A name without an extension ("btn_cancel") is looked up as ".png", then ".svg".

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace samblor {

class BundleImage {
 public:
  // The folders searched, in order.
  static QStringList searchFolders();
  // The file that serves `name`, or empty when none does.
  static QString pathFor(const QString& name);
  static bool exists(const QString& name) { return !pathFor(name).isEmpty(); }

  // The image at its own size (an SVG's declared size), or drawn at `size` when one is given;
  // null when no file serves the name or it does not read.
  static QImage image(const QString& name, const QSize& size = QSize());
  // As image(), at the screen's pixel ratio.
  static QPixmap pixmap(const QString& name, const QSize& size = QSize());
  // An icon that draws an SVG at whatever size a button asks for.
  static QIcon icon(const QString& name);
  // The natural size in points, or an empty size.
  static QSize naturalSize(const QString& name);
};

inline QPixmap bundleImage(const QString& name, const QSize& size = QSize()) { return BundleImage::pixmap(name, size); }
inline QIcon bundleIcon(const QString& name) { return BundleImage::icon(name); }

}  // namespace samblor
