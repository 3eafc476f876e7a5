#pragma once
// Draws decoded I420 pictures without GL: libswscale converts and scales each new picture into an
// RGB image of the view's pixel size (black bars included) that the widget paints as it is. For
// machines whose GL is a software renderer, where this costs far less than drawing through it.
// Saves the next drawn frame as a PNG when asked. Main thread only, except setZoomScale.

#include <QImage>
#include <QWidget>
#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "ui/video/PictureView.h"

struct SwsContext;

namespace samblor {

class TQRasterView : public QWidget, public PictureView {
  Q_OBJECT
 public:
  explicit TQRasterView(QWidget* parent = nullptr);
  ~TQRasterView() override;

  QWidget* widget() override { return this; }
  void render(std::shared_ptr<const YUVPicture> picture, int width, int height) override;
  void renderOnFullScreen(std::shared_ptr<const YUVPicture> picture, int width, int height) override;
  void renderClear() override;
  void takeSnapshot(const std::string& path, bool replace = false) override;
  void setTemporaryFolder(const std::string& folder) override { temporaryFolder_ = folder; }
  void updateFrame(const QRect& rect) override { setGeometry(rect); }
  void setZoomScale(float scale) override { zoomScale_ = scale; }
  float zoomScale() const override { return zoomScale_; }
  bool isUsable() const override { return true; }
  size_t pendingSnapshots() const override { return snapshotRequests_.size(); }
  const char* kind() const override { return "raster"; }

  // The frame as the widget paints it (converted on demand).
  QImage frameImage();

 signals:
  void snapshotWritten(const QString& path, bool ok);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  enum class Mode { None, Fit, Full, Clear };
  struct SnapshotRequest {
    std::string path;
    bool replace = false;
  };
  void present(std::shared_ptr<const YUVPicture> picture, Mode mode);
  void convert();
  void writeSnapshot(const SnapshotRequest& request);

  SwsContext* sws_ = nullptr;
  QImage image_;   // the frame at the view's pixel size
  GLViewport filledFor_{};  // where the picture went on the black field last time
  bool dirty_ = true;
  std::atomic<float> zoomScale_{1.0f};
  std::deque<SnapshotRequest> snapshotRequests_;
  std::string temporaryFolder_;
  Mode mode_ = Mode::None;
  std::shared_ptr<const YUVPicture> picture_;
};

}  // namespace samblor
