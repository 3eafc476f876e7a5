#pragma once
// Draws decoded I420 pictures with OpenGL: aspect-fitted with black bars or stretched over the
// view, the YUV to RGB conversion in the "SimpleFragment" shader. The three textures live as long
// as the view and take each new picture in place, straight from the decoder's planes. Saves the
// next drawn frame as a PNG when asked. Main thread only, except setZoomScale.

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ui/video/PictureView.h"

namespace samblor {

class TQGLView : public QOpenGLWidget, public PictureView, protected QOpenGLFunctions {
  Q_OBJECT
 public:
  explicit TQGLView(QWidget* parent = nullptr);
  ~TQGLView() override;

  QWidget* widget() override { return this; }
  void render(std::shared_ptr<const YUVPicture> picture, int width, int height) override;
  void renderOnFullScreen(std::shared_ptr<const YUVPicture> picture, int width, int height) override;
  // The tight I420 bytes of a W x H picture.
  void render(std::shared_ptr<const std::vector<uint8_t>> yuv, int width, int height);
  void renderOnFullScreen(std::shared_ptr<const std::vector<uint8_t>> yuv, int width, int height);
  void renderClear() override;
  void takeSnapshot(const std::string& path, bool replace = false) override;
  void setTemporaryFolder(const std::string& folder) override { temporaryFolder_ = folder; }
  void updateFrame(const QRect& rect) override;
  void setZoomScale(float scale) override { zoomScale_ = scale; }
  float zoomScale() const override { return zoomScale_; }
  bool isUsable() const override { return usable_; }
  size_t pendingSnapshots() const override { return snapshotRequests_.size(); }
  const char* kind() const override { return "gl"; }

  // Texture uploads since creation, and how many of them (re)allocated the textures.
  uint64_t uploads() const { return uploads_; }
  uint64_t textureAllocations() const { return allocations_; }

 signals:
  // `path` is the file written (a numbered one when the name was taken).
  void snapshotWritten(const QString& path, bool ok);

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  enum class Mode { None, Fit, Full, Clear };
  struct SnapshotRequest {
    std::string path;
    bool replace = false;
  };

  bool loadShaders();
  void present(std::shared_ptr<const YUVPicture> picture, Mode mode);
  void drawPicture();
  void upload();
  void writeSnapshot(const SnapshotRequest& request);
  void deleteTextures();

  std::unique_ptr<QOpenGLShaderProgram> program_;
  QOpenGLBuffer vertexBuffer_{QOpenGLBuffer::VertexBuffer};
  QOpenGLBuffer indexBuffer_{QOpenGLBuffer::IndexBuffer};
  int positionSlot_ = -1, texCoordSlot_ = -1;
  int projectionUniform_ = -1, modelViewUniform_ = -1;
  int samplerYUniform_ = -1, samplerUUniform_ = -1, samplerVUniform_ = -1;
  GLuint textures_[3] = {0, 0, 0};
  int textureWidth_ = 0, textureHeight_ = 0;  // what the textures are allocated for
  bool rowLength_ = false;                    // GL_UNPACK_ROW_LENGTH is available
  bool dirty_ = false;                        // picture_ is not in the textures yet
  uint64_t uploads_ = 0, allocations_ = 0;
  std::atomic<float> zoomScale_{1.0f};
  std::deque<SnapshotRequest> snapshotRequests_;
  std::string temporaryFolder_;
  bool usable_ = true;
  bool initialized_ = false;
  Mode mode_ = Mode::None;
  std::shared_ptr<const YUVPicture> picture_;
};

}  // namespace samblor
