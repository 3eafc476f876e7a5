#pragma once
// What a channel cell draws its pictures through. Two back ends: the GL view (textures kept and
// updated in place, YUV to RGB in a shader) and the raster view (libswscale to RGB, painted by
// the widget), chosen at run time. Main thread only, except setZoomScale.

#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "device/YUVPicture.h"

namespace samblor {

struct GLViewport {
  int x, y, width, height;
  bool operator==(const GLViewport&) const = default;
};

class PictureView {
 public:
  virtual ~PictureView() = default;
  virtual QWidget* widget() = 0;

  virtual void render(std::shared_ptr<const YUVPicture> picture, int width, int height) = 0;
  virtual void renderOnFullScreen(std::shared_ptr<const YUVPicture> picture, int width, int height) = 0;
  virtual void renderClear() = 0;
  void reset() { renderClear(); }
  // Saves the next drawn frame to `path`. The file appears whole under its name: with `replace`
  // it takes the place of an older one (a thumbnail), otherwise a taken name gets a number.
  virtual void takeSnapshot(const std::string& path, bool replace = false) = 0;
  // Where snapshots are written before they are moved into place (same file system); beside the
  // target when empty.
  virtual void setTemporaryFolder(const std::string& folder) = 0;
  virtual void updateFrame(const QRect& rect) = 0;
  virtual void setZoomScale(float scale) = 0;
  virtual float zoomScale() const = 0;
  // False when the view cannot draw (GL context or shaders failed): it then draws nothing.
  virtual bool isUsable() const = 0;
  virtual size_t pendingSnapshots() const = 0;
  // "gl" or "raster".
  virtual const char* kind() const = 0;

  // The aspect-fit viewport for a picture W x H in a drawable vw x vh (integer arithmetic).
  static GLViewport fitViewport(int vw, int vh, int w, int h);

  // Writes `image` as a PNG beside `path` (or in `temporaryFolder`) and renames it into place, so
  // that a tile or the files screen never reads half a picture. The path it took; "" on failure.
  static std::string saveSnapshot(const QImage& image, const std::string& path, bool replace,
                                  const std::string& temporaryFolder);
};

// The view the machine draws best with: raster when the GL renderer is a software one (llvmpipe,
// softpipe) or GL cannot be used, else GL. The environment variable SAMBLOR_PICTURE_VIEW or the
// setting "pictureView" ("gl" or "raster") forces either. The parent owns the widget.
PictureView* makePictureView(QWidget* parent);
// Whether makePictureView picks the raster view, and the GL renderer's name it judged by.
bool pictureViewPrefersRaster(QString* renderer = nullptr);

}  // namespace samblor
