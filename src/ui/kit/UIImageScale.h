#pragma once
// Image scaling: the image drawn into a new image of exactly the given size, without keeping
// its aspect (share thumbnails).

#include <QImage>
#include <QSize>

namespace samblor {

class UIImageScale {
 public:
  static QImage scaleToSize(const QImage& image, const QSize& size);
};

}  // namespace samblor
