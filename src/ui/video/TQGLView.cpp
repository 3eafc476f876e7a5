#include "ui/video/TQGLView.h"

#include <QFile>
#include <QImage>
#include <QOpenGLContext>
#include <cstdio>

#include "media/mp4/MediaFileNames.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace samblor {
namespace {

// Position x, y, z then texture u, v; v runs downward so the first row is drawn at the top.
const GLfloat kVertices[] = {
    1, -1, 0, 1, 1,  //
    1, 1, 0, 1, 0,   //
    -1, 1, 0, 0, 0,  //
    -1, -1, 0, 0, 1,
};
const GLubyte kIndices[] = {0, 1, 2, 2, 3, 0};

}  // namespace

TQGLView::TQGLView(QWidget* parent) : QOpenGLWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TQGLView::~TQGLView() {
  if (!initialized_) return;
  makeCurrent();
  deleteTextures();
  vertexBuffer_.destroy();
  indexBuffer_.destroy();
  program_.reset();
  doneCurrent();
}

GLViewport TQGLView::fitViewport(int vw, int vh, int w, int h) {
  if (w <= 0 || h <= 0) return {0, 0, vw, vh};
  const long long wide = static_cast<long long>(vw) * h, tall = static_cast<long long>(vh) * w;
  if (wide > tall) {
    int width = static_cast<int>(static_cast<long long>(vh) * w / h);
    return {(vw - width) / 2, 0, width, vh};
  }
  int height = static_cast<int>(static_cast<long long>(vw) * h / w);
  return {0, (vh - height) / 2, vw, height};
}

bool TQGLView::loadShaders() {
  program_ = std::make_unique<QOpenGLShaderProgram>();
  const std::string dir = Settings::resourceDir();
  struct Stage {
    const char* name;
    QOpenGLShader::ShaderType type;
  } stages[] = {{"SimpleVertex", QOpenGLShader::Vertex}, {"SimpleFragment", QOpenGLShader::Fragment}};
  for (const auto& stage : stages) {
    QFile file(QString::fromStdString(dir + "/" + stage.name + ".glsl"));
    if (!file.open(QIODevice::ReadOnly)) {
      SLOG_ERROR("Error loading shader: %s", file.errorString().toUtf8().constData());
      return false;
    }
    if (!program_->addShaderFromSourceCode(stage.type, QString::fromUtf8(file.readAll()))) {
      SLOG_ERROR("----%s", program_->log().left(256).toUtf8().constData());
      return false;
    }
  }
  if (!program_->link()) {
    SLOG_ERROR("%s", program_->log().left(256).toUtf8().constData());
    return false;
  }
  program_->bind();
  positionSlot_ = program_->attributeLocation("Position");
  texCoordSlot_ = program_->attributeLocation("TexCoordIn");
  projectionUniform_ = program_->uniformLocation("Projection");
  modelViewUniform_ = program_->uniformLocation("Modelview");
  samplerYUniform_ = program_->uniformLocation("samplerY");
  samplerUUniform_ = program_->uniformLocation("samplerU");
  samplerVUniform_ = program_->uniformLocation("samplerV");
  return true;
}

void TQGLView::initializeGL() {
  if (!context() || !context()->isValid()) {
    SLOG_ERROR("Failed to initialize OpenGLES 2.0 context");
    usable_ = false;
    return;
  }
  initializeOpenGLFunctions();
  initialized_ = true;
  if (!loadShaders()) {
    usable_ = false;
    return;
  }
  vertexBuffer_.create();
  vertexBuffer_.bind();
  vertexBuffer_.setUsagePattern(QOpenGLBuffer::StaticDraw);
  vertexBuffer_.allocate(kVertices, sizeof kVertices);
  indexBuffer_.create();
  indexBuffer_.bind();
  indexBuffer_.setUsagePattern(QOpenGLBuffer::StaticDraw);
  indexBuffer_.allocate(kIndices, sizeof kIndices);
}

void TQGLView::render(std::shared_ptr<const std::vector<uint8_t>> yuv, int width, int height) {
  if (!usable_) return;
  picture_ = std::move(yuv);
  pictureWidth_ = width;
  pictureHeight_ = height;
  mode_ = Mode::Fit;
  update();
}

void TQGLView::renderOnFullScreen(std::shared_ptr<const std::vector<uint8_t>> yuv, int width, int height) {
  if (!usable_) return;
  picture_ = std::move(yuv);
  pictureWidth_ = width;
  pictureHeight_ = height;
  mode_ = Mode::Full;
  update();
}

void TQGLView::renderClear() {
  if (!usable_) return;
  picture_.reset();
  mode_ = Mode::Clear;
  update();
}

void TQGLView::takeSnapshot(const std::string& path, bool replace) {
  if (path.empty()) return;
  snapshotRequests_.push_back({path, replace});
}

void TQGLView::updateFrame(const QRect& rect) {
  if (!usable_) return;
  setGeometry(rect);  // the widget re-allocates its frame buffer at the new size
}

void TQGLView::deleteTextures() {
  for (GLuint& t : textures_) {
    if (t) glDeleteTextures(1, &t);
    t = 0;
  }
}

void TQGLView::paintGL() {
  if (!usable_) return;
  if (mode_ == Mode::Clear || mode_ == Mode::None) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    deleteTextures();
    return;
  }
  drawPicture();
  if (!snapshotRequests_.empty()) {
    writeSnapshot(snapshotRequests_.front());
    snapshotRequests_.pop_front();
  }
  deleteTextures();
}

void TQGLView::drawPicture() {
  const float scale = static_cast<float>(devicePixelRatioF());
  const float zoom = zoomScale_ > 0 ? zoomScale_.load() : 1.0f;
  const int vw = static_cast<int>(scale * static_cast<float>(width()) / zoom);
  const int vh = static_cast<int>(scale * static_cast<float>(height()) / zoom);
  const int w = pictureWidth_, h = pictureHeight_;
  glClearColor(0, 0, 0, 1);
  if (mode_ == Mode::Fit) {
    glClear(GL_COLOR_BUFFER_BIT);
    GLViewport v = fitViewport(vw, vh, w, h);
    glViewport(v.x, v.y, v.width, v.height);
  } else {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, vw, vh);
  }
  const size_t ySize = static_cast<size_t>(w) * h, cSize = static_cast<size_t>(w / 2) * (h / 2);
  // A short buffer (never sent by the owner) is drawn as black bars only.
  if (!picture_ || w <= 0 || h <= 0 || picture_->size() < ySize + 2 * cSize) return;

  program_->bind();
  vertexBuffer_.bind();
  indexBuffer_.bind();
  program_->enableAttributeArray(positionSlot_);
  program_->enableAttributeArray(texCoordSlot_);
  program_->setAttributeBuffer(positionSlot_, GL_FLOAT, 0, 3, 5 * sizeof(GLfloat));
  program_->setAttributeBuffer(texCoordSlot_, GL_FLOAT, 3 * sizeof(GLfloat), 2, 5 * sizeof(GLfloat));

  const uint8_t* base = picture_->data();
  struct Plane {
    int uniform, width, height;
    const uint8_t* data;
  } planes[] = {{samplerYUniform_, w, h, base},
                {samplerUUniform_, w / 2, h / 2, base + ySize},
                {samplerVUniform_, w / 2, h / 2, base + ySize + cSize}};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int n = 0; n < 3; ++n) {
    if (textures_[n]) glDeleteTextures(1, &textures_[n]);
    glActiveTexture(GL_TEXTURE0 + n);
    glGenTextures(1, &textures_[n]);
    glBindTexture(GL_TEXTURE_2D, textures_[n]);
    program_->setUniformValue(planes[n].uniform, n);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, planes[n].width, planes[n].height, 0, GL_LUMINANCE,
                 GL_UNSIGNED_BYTE, planes[n].data);
  }
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, nullptr);
  glActiveTexture(GL_TEXTURE0);
}

void TQGLView::writeSnapshot(const SnapshotRequest& request) {
  // The whole drawable at its pixel size, black bars included.
  const int w = static_cast<int>(devicePixelRatioF() * width());
  const int h = static_cast<int>(devicePixelRatioF() * height());
  QImage image(w, h, QImage::Format_RGBX8888);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
  // GL rows run bottom-up; a PNG's run top-down.
  // Written aside and renamed: a tile or the files screen never reads half a picture.
  const std::string temp = makeTemporaryFile(request.path, temporaryFolder_);
  std::string placed;
  if (!temp.empty()) {
    if (image.mirrored(false, true).save(QString::fromStdString(temp), "PNG"))
      placed = placeFile(temp, request.path, request.replace);
    else
      std::remove(temp.c_str());
  }
  const bool ok = !placed.empty();
  if (!ok) SLOG_WARN("snapshot could not be written");
  emit snapshotWritten(QString::fromStdString(ok ? placed : request.path), ok);
}

}  // namespace samblor
