/*
 * Keeps the latest YUV picture and draws it as a textured quad when Qt repaints. The render calls
 * store the picture through present(), mark it dirty and ask for an update; paintGL() then uploads
 * its planes if dirty and draws, so a repaint without a new picture reuses the textures. Snapshot
 * requests wait in a queue and are served one per drawn frame. If initializeGL() fails, usable_
 * turns false, and later render, clear, resize and paint calls return at once.
 */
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
// Two triangles, 0-1-2 and 2-3-0, share the diagonal of the quad; the six entries match the count
// given to glDrawElements().
const GLubyte kIndices[] = {0, 1, 2, 2, 3, 0};

}  // namespace

TQGLView::TQGLView(QWidget* parent) : QOpenGLWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TQGLView::~TQGLView() {
  // Without initializeGL() the GL functions were not resolved and nothing was created, so there is
  // nothing to free.
  if (!initialized_) return;
  // GL objects can be deleted only while their context is current, so the program is reset here
  // rather than left to the member destructors.
  makeCurrent();
  deleteTextures();
  vertexBuffer_.destroy();
  indexBuffer_.destroy();
  program_.reset();
  doneCurrent();
}

// Compares the two aspect ratios by cross-multiplying, then fills one side of the view and centres
// the other. A 1920x1080 picture in an 800x600 view gives 864000 against 1152000, so the width is
// filled: height 800 * 1080 / 1920 = 450 and y = 75. A picture of no size gets the whole view,
// which also avoids a division by zero.
GLViewport PictureView::fitViewport(int vw, int vh, int w, int h) {
  if (w <= 0 || h <= 0) return {0, 0, vw, vh};
  // The products are taken in 64 bits, since two large int sizes could overflow when multiplied.
  const long long wide = static_cast<long long>(vw) * h, tall = static_cast<long long>(vh) * w;
  if (wide > tall) {
    int width = static_cast<int>(static_cast<long long>(vh) * w / h);
    return {(vw - width) / 2, 0, width, vh};
  }
  int height = static_cast<int>(static_cast<long long>(vw) * h / w);
  return {0, (vh - height) / 2, vw, height};
}

// Builds the program from the two .glsl files in the resource folder and stops at the first
// failure; initializeGL() then marks the view unusable.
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
  // Locations exist only once the program is linked. These names must match the ones declared in
  // the shader files, or the lookup gives -1.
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
  // Must come before the first gl call of this class, because it resolves the functions for the
  // current context.
  initializeOpenGLFunctions();
  // Set before the shaders load, so that the destructor also cleans up after a failed load.
  initialized_ = true;
  // Desktop GL and GLES 3 read rows of any length; GLES 2 needs the extension.
  rowLength_ = !context()->isOpenGLES() || context()->format().majorVersion() >= 3 ||
               context()->hasExtension("GL_EXT_unpack_subimage");
  if (!loadShaders()) {
    usable_ = false;
    return;
  }
  // The quad stays the same for the life of the view; the viewport does the fitting, so these
  // buffers are filled once.
  vertexBuffer_.create();
  vertexBuffer_.bind();
  vertexBuffer_.setUsagePattern(QOpenGLBuffer::StaticDraw);
  vertexBuffer_.allocate(kVertices, sizeof kVertices);
  indexBuffer_.create();
  indexBuffer_.bind();
  indexBuffer_.setUsagePattern(QOpenGLBuffer::StaticDraw);
  indexBuffer_.allocate(kIndices, sizeof kIndices);
}

// update() only schedules a paint, so of several pictures that arrive before it just the last is
// drawn. A picture given before initializeGL() is kept, still dirty, for the first paint. A null
// picture is accepted and shows as black.
void TQGLView::present(std::shared_ptr<const YUVPicture> picture, Mode mode) {
  if (!usable_) return;
  picture_ = std::move(picture);
  dirty_ = true;
  mode_ = mode;
  update();
}

// The size arguments are ignored; the picture carries its own size.
void TQGLView::render(std::shared_ptr<const YUVPicture> picture, int, int) { present(std::move(picture), Mode::Fit); }

void TQGLView::renderOnFullScreen(std::shared_ptr<const YUVPicture> picture, int, int) {
  present(std::move(picture), Mode::Full);
}

// Copies the bytes into a picture of its own, so drawing does not depend on the caller's buffer. A
// null buffer becomes a null picture.
void TQGLView::render(std::shared_ptr<const std::vector<uint8_t>> yuv, int width, int height) {
  render(yuv ? std::make_shared<const YUVPicture>(std::vector<uint8_t>(*yuv), width, height) : nullptr, width, height);
}

void TQGLView::renderOnFullScreen(std::shared_ptr<const std::vector<uint8_t>> yuv, int width, int height) {
  renderOnFullScreen(yuv ? std::make_shared<const YUVPicture>(std::vector<uint8_t>(*yuv), width, height) : nullptr,
                     width, height);
}

// The textures stay allocated, ready for the next picture of the same size.
void TQGLView::renderClear() {
  if (!usable_) return;
  picture_.reset();
  mode_ = Mode::Clear;
  update();
}

// Queues the request without asking for a repaint; it is served by a later paint in Fit or Full
// mode.
void TQGLView::takeSnapshot(const std::string& path, bool replace) {
  if (path.empty()) return;
  snapshotRequests_.push_back({path, replace});
}

void TQGLView::updateFrame(const QRect& rect) {
  if (!usable_) return;
  setGeometry(rect);  // the widget re-allocates its frame buffer at the new size
}

// Needs the context current. Zeroing the names is what makes upload() allocate again.
void TQGLView::deleteTextures() {
  for (GLuint& t : textures_) {
    if (t) glDeleteTextures(1, &t);
    t = 0;
  }
}

void TQGLView::paintGL() {
  if (!usable_) return;
  // Nothing is drawn in these modes, so pending snapshots stay queued until a render call changes
  // the mode.
  if (mode_ == Mode::Clear || mode_ == Mode::None) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return;
  }
  drawPicture();
  // Runs after drawing, so that the pixels read back belong to this frame.
  if (!snapshotRequests_.empty()) {
    writeSnapshot(snapshotRequests_.front());
    snapshotRequests_.pop_front();
  }
}

void TQGLView::drawPicture() {
  const float scale = static_cast<float>(devicePixelRatioF());
  // A zoom of zero or less counts as 1. The view size is divided by the zoom: 400 points at pixel
  // ratio 2 and zoom 0.5 give a 1600 pixel wide viewport.
  const float zoom = zoomScale_ > 0 ? zoomScale_.load() : 1.0f;
  const int vw = static_cast<int>(scale * static_cast<float>(width()) / zoom);
  const int vh = static_cast<int>(scale * static_cast<float>(height()) / zoom);
  const int w = picture_ ? picture_->width() : 0, h = picture_ ? picture_->height() : 0;
  glClearColor(0, 0, 0, 1);
  if (mode_ == Mode::Fit) {
    // glClear() is not limited by the viewport, so the area around the picture turns black as
    // well.
    glClear(GL_COLOR_BUFFER_BIT);
    GLViewport v = fitViewport(vw, vh, w, h);
    glViewport(v.x, v.y, v.width, v.height);
  } else {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, vw, vh);
  }
  // A short buffer (never sent by the owner) is drawn as black bars only.
  if (!picture_ || w <= 0 || h <= 0 || !picture_->hasPlanes()) return;

  program_->bind();
  vertexBuffer_.bind();
  indexBuffer_.bind();
  program_->enableAttributeArray(positionSlot_);
  program_->enableAttributeArray(texCoordSlot_);
  // Each vertex is five floats: the position starts at byte 0, the texture coordinates at byte 12,
  // and the next vertex at byte 20. The offsets refer to the vertex buffer bound above.
  program_->setAttributeBuffer(positionSlot_, GL_FLOAT, 0, 3, 5 * sizeof(GLfloat));
  program_->setAttributeBuffer(texCoordSlot_, GL_FLOAT, 3 * sizeof(GLfloat), 2, 5 * sizeof(GLfloat));
  // Uploading rebinds textures on the active unit, so it comes before the loop that gives each
  // plane its own unit.
  if (dirty_) upload();
  const int uniforms[] = {samplerYUniform_, samplerUUniform_, samplerVUniform_};
  for (int n = 0; n < 3; ++n) {
    glActiveTexture(GL_TEXTURE0 + n);
    glBindTexture(GL_TEXTURE_2D, textures_[n]);
    program_->setUniformValue(uniforms[n], n);
  }
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, nullptr);
  // Leaves unit 0 active for the next frame's upload().
  glActiveTexture(GL_TEXTURE0);
}

// The textures are made once per picture size; every picture after that is written into them.
void TQGLView::upload() {
  dirty_ = false;
  const int w = picture_->width(), h = picture_->height();
  if (!textures_[0] || w != textureWidth_ || h != textureHeight_) {
    deleteTextures();
    glGenTextures(3, textures_);
    for (int n = 0; n < 3; ++n) {
      glBindTexture(GL_TEXTURE_2D, textures_[n]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      // A null data pointer only reserves storage, one byte per texel; the loop below fills it.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, picture_->planeWidth(n), picture_->planeHeight(n), 0,
                   GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    }
    textureWidth_ = w;
    textureHeight_ = h;
    ++allocations_;
  }
  // Rows start at any byte. With the default alignment of 4, GL would take a 90 byte row as 92
  // bytes and skew the plane.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int n = 0; n < 3; ++n) {
    const int pw = picture_->planeWidth(n), ph = picture_->planeHeight(n), stride = picture_->stride(n);
    if (pw <= 0 || ph <= 0) continue;
    glBindTexture(GL_TEXTURE_2D, textures_[n]);
    if (stride == pw) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, GL_LUMINANCE, GL_UNSIGNED_BYTE, picture_->plane(n));
    } else if (rowLength_ && stride > pw) {
      // GL takes pw bytes of each row and steps by stride: with 352 and 384 it skips 32 bytes of
      // padding per row.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, stride);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, GL_LUMINANCE, GL_UNSIGNED_BYTE, picture_->plane(n));
      // The setting persists in the context and would distort later uploads if it were not reset.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else if (stride > pw) {
      // Without a row length the rows go one by one, still from the decoder's planes.
      for (int r = 0; r < ph; ++r)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, r, pw, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                        picture_->plane(n) + static_cast<ptrdiff_t>(r) * stride);
    } else {
      // Rows shorter than the plane: the tight layout's own reading of them.
      const auto& bytes = picture_->packed();
      // Offsets in the packed bytes: for 352x288 the first plane takes 101376 bytes and each of
      // the others 25344, so the third begins at 126720. If the buffer is too short, the texture
      // is left as it is.
      const size_t y = static_cast<size_t>(w) * h, c = static_cast<size_t>(w / 2) * (h / 2);
      if (bytes.size() >= y + 2 * c)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                        bytes.data() + (n == 0 ? 0 : n == 1 ? y : y + c));
    }
  }
  ++uploads_;
}

void TQGLView::writeSnapshot(const SnapshotRequest& request) {
  // The whole drawable at its pixel size, black bars included.
  const int w = static_cast<int>(devicePixelRatioF() * width());
  const int h = static_cast<int>(devicePixelRatioF() * height());
  QImage image(w, h, QImage::Format_RGBX8888);
  // RGBA rows are a multiple of 4 bytes, so this matches the row layout of the 32-bit QImage.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
  // GL rows run bottom-up; a PNG's run top-down.
  const std::string placed = saveSnapshot(image.mirrored(false, true), request.path, request.replace, temporaryFolder_);
  // An empty result counts as failure, and the signal then carries the requested path instead.
  const bool ok = !placed.empty();
  emit snapshotWritten(QString::fromStdString(ok ? placed : request.path), ok);
}

}  // namespace samblor
