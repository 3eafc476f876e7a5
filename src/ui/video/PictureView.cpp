/*
 * Picks the back end that draws pictures and writes snapshots to disk. A forced choice wins, then
 * the name of the GL renderer decides; that name is probed once and reused for later views.
 * Snapshots are written to a temporary file and then moved into place, and an empty path tells the
 * caller that it failed.
 */
#include "ui/video/PictureView.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <cstdio>
#include <mutex>

#include "media/mp4/MediaFileNames.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "ui/video/TQGLView.h"
#include "ui/video/TQRasterView.h"

namespace samblor {
namespace {

// What the GL renderer is called, asked once per process; empty when no context can be made.
QString glRendererName() {
  static QString name;
  static bool asked = false;
  if (asked) return name;
  // Set before the attempt, so a failed probe is not repeated and the empty name stands for the
  // rest of the process.
  asked = true;
  QOpenGLContext context;
  QOffscreenSurface surface;
  // The surface takes the context's format so that the two can be made current together.
  surface.setFormat(context.format());
  surface.create();
  if (!context.create() || !surface.isValid() || !context.makeCurrent(&surface)) return name;
  const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  name = text ? QString::fromLatin1(text) : QString();
  context.doneCurrent();
  return name;
}

QString forcedKind() {
  const QByteArray env = qgetenv("SAMBLOR_PICTURE_VIEW").trimmed().toLower();
  // Other values are ignored, not treated as errors: " GL " becomes "gl" and counts, while "auto"
  // falls through to the setting, and from there to the renderer's name.
  if (env == "gl" || env == "raster") return QString::fromLatin1(env);
  const QString setting = QString::fromStdString(Settings::shared().string("pictureView")).trimmed().toLower();
  if (setting == "gl" || setting == "raster") return setting;
  return {};
}

}  // namespace

bool pictureViewPrefersRaster(QString* renderer) {
  // Probed even when the choice is forced, so the caller still gets the name to log.
  const QString name = glRendererName();
  if (renderer) *renderer = name;
  const QString forced = forcedKind();
  if (!forced.isEmpty()) return forced == "raster";
  if (name.isEmpty()) return true;  // no GL at all
  // Compared by substring and without case, since renderer names carry extra text: "llvmpipe
  // (LLVM)" still selects raster.
  const QString lower = name.toLower();
  return lower.contains("llvmpipe") || lower.contains("softpipe") || lower.contains("swrast") ||
         lower.contains("software");
}

PictureView* makePictureView(QWidget* parent) {
  QString renderer;
  const bool raster = pictureViewPrefersRaster(&renderer);
  static std::once_flag logged;
  // Logs for the first view only; later views in the process add no line.
  std::call_once(logged, [&] {
    SLOG_INFO("pictures drawn by the %s view (GL renderer: %s)", raster ? "raster" : "GL",
              renderer.isEmpty() ? "none" : renderer.toUtf8().constData());
  });
  if (raster) return new TQRasterView(parent);
  return new TQGLView(parent);
}

std::string PictureView::saveSnapshot(const QImage& image, const std::string& path, bool replace,
                                      const std::string& temporaryFolder) {
  const std::string temp = makeTemporaryFile(path, temporaryFolder);
  std::string placed;
  if (!temp.empty()) {
    // The format is given outright, so it does not depend on the temporary name's extension. If
    // saving fails, the partial file is removed and nothing is placed.
    if (image.save(QString::fromStdString(temp), "PNG"))
      placed = placeFile(temp, path, replace);
    else
      std::remove(temp.c_str());
  }
  if (placed.empty()) SLOG_WARN("snapshot could not be written");
  return placed;
}

}  // namespace samblor
