#pragma once
// Draws decoded I420 pictures with OpenGL: aspect-fitted with black bars or stretched over the
// view, the YUV to RGB conversion in the "SimpleFragment" shader. Saves the next drawn frame as a
// PNG when asked. Main thread only, except setZoomScale.

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace samblor {

struct GLViewport {
  int x, y, width, height;
  bool operator==(const GLViewport&) const = default;
};

class TQGLView : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT
 public:
  explicit TQGLView(QWidget* parent = nullptr);
  ~TQGLView() override;

  void render(std::shared_ptr<const std::vector<uint8_t>> yuv, int width, int height);
  void renderOnFullScreen(std::shared_ptr<const std::vector<uint8_t>> yuv, int width, int height);
  void renderClear();
  void reset() { renderClear(); }
  // Saves the next drawn frame to `path`. The file appears whole under its name: with `replace`
  // it takes the place of an older one (a thumbnail), otherwise a taken name gets a number.
  void takeSnapshot(const std::string& path, bool replace = false);
  // Where snapshots are written before they are moved into place (same file system); beside the
  // target when empty.
  void setTemporaryFolder(const std::string& folder) { temporaryFolder_ = folder; }
  void updateFrame(const QRect& rect);
  void setZoomScale(float scale) { zoomScale_ = scale; }
  float zoomScale() const { return zoomScale_; }

  // False when the GL context or the shaders failed: the view then draws nothing.
  bool isUsable() const { return usable_; }
  size_t pendingSnapshots() const { return snapshotRequests_.size(); }

  // The aspect-fit viewport for a picture W x H in a drawable vw x vh (integer arithmetic).
  static GLViewport fitViewport(int vw, int vh, int w, int h);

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
  void drawPicture();
  void writeSnapshot(const SnapshotRequest& request);
  void deleteTextures();

  std::unique_ptr<QOpenGLShaderProgram> program_;
  QOpenGLBuffer vertexBuffer_{QOpenGLBuffer::VertexBuffer};
  QOpenGLBuffer indexBuffer_{QOpenGLBuffer::IndexBuffer};
  int positionSlot_ = -1, texCoordSlot_ = -1;
  int projectionUniform_ = -1, modelViewUniform_ = -1;
  int samplerYUniform_ = -1, samplerUUniform_ = -1, samplerVUniform_ = -1;
  GLuint textures_[3] = {0, 0, 0};
  std::atomic<float> zoomScale_{1.0f};
  std::deque<SnapshotRequest> snapshotRequests_;
  std::string temporaryFolder_;
  bool usable_ = true;
  bool initialized_ = false;
  Mode mode_ = Mode::None;
  std::shared_ptr<const std::vector<uint8_t>> picture_;
  int pictureWidth_ = 0, pictureHeight_ = 0;
};

}  // namespace samblor
