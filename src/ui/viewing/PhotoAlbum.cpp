/*
 * Copies a picture or recording into the pictures folder without overwriting anything: save makes
 * the folder, then tries the plain name and numbered variants until copyNewFile creates one or
 * fails for a reason other than a taken name. isVideoCompatible stands apart, since save does not
 * call it.
 */
#include "ui/viewing/PhotoAlbum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/CopyDescriptor.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace samblor {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // These endings would name a folder rather than a file, so "/a/.." is saved as "item".
  if (name.empty() || name == "." || name == "..") return "item";
  return name;
}

// Copies `from` to a new file `to`; false (and nothing left behind) when it fails or `to` exists.
bool copyNewFile(const std::string& from, const std::string& to, bool& existed) {
  existed = false;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    // errno is read before the close below, which may overwrite it.
    existed = errno == EEXIST;
    ::close(in);
    return false;
  }
  bool ok = copyDescriptor(in, out);
  ::close(in);
  // A write error may surface only at close, so a failed close discards the copy too.
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace

PhotoAlbum& PhotoAlbum::shared() {
  static PicturesFolderAlbum album;
  return album;
}

PicturesFolderAlbum::PicturesFolderAlbum(std::string folder)
    : folder_(folder.empty() ? defaultFolder() : std::move(folder)) {}

std::string PicturesFolderAlbum::defaultFolder() {
  if (auto home = env("SAMBLOR_HOME"); !home.empty()) return home + "/Pictures/Samblor";
  std::string pictures = env("XDG_PICTURES_DIR");
  // A relative value would depend on the working directory, so it is treated like an unset one.
  if (pictures.empty() || pictures.front() != '/') {
    std::string home = env("HOME");
    pictures = (home.empty() ? std::string("/tmp") : home) + "/Pictures";
  }
  return pictures + "/Samblor";
}

bool PicturesFolderAlbum::isVideoCompatible(const std::string& path) const {
  // An MP4 file starts with its "ftyp" box.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[12] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof head)) return false;
  // The size is big-endian and includes the 8-byte box header: bytes 00 00 00 18 give 24 and pass,
  // a size of 4 is refused.
  uint32_t boxSize = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
  return std::memcmp(head + 4, "ftyp", 4) == 0 && boxSize >= 8;
}

std::string PicturesFolderAlbum::save(const std::string& path) {
  if (!Paths::makeFolders(folder_)) {
    SLOG_ERROR("cannot make the pictures folder %s", folder_.c_str());
    return {};
  }
  std::string name = baseName(path);
  std::string stem = name, extension;
  // A leading dot does not start an extension: ".mp4" stays whole as the stem, while "clip.mp4"
  // splits and its first duplicate becomes "clip-1.mp4".
  if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (int n = 0; n < 1000; ++n) {
    std::string target = folder_ + "/" + (n == 0 ? name : stem + "-" + std::to_string(n) + extension);
    bool existed = false;
    if (copyNewFile(path, target, existed)) return target;
    // Only a taken name is worth another try; an unreadable source would fail under the next name
    // as well.
    if (!existed) break;
  }
  SLOG_ERROR("cannot save %s to the pictures folder", name.c_str());
  return {};
}

}  // namespace samblor
