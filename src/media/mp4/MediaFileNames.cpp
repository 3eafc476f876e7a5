/*
 * Finds names for media files and moves finished files onto them. A writer either claims a name
 * with reserveUniqueFile, or fills a file from makeTemporaryFile and hands it to placeFile. Where
 * a name must be free, numberedPath is tried with 0, 1, 2 and so on, and the system call itself
 * refuses a taken one, so no other writer can slip in between check and use.
 */
#include "media/mp4/MediaFileNames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/CopyDescriptor.h"
#include "platform/Log.h"

namespace samblor {

namespace {

// Far more files than one second can bring; the bound only stops a loop over a broken folder.
constexpr int kMaxNumber = 10000;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A file directly under the root gives an empty folder; makeTemporaryFile puts the slash back.
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool copyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Without O_CREAT the target must already exist, as a file from makeTemporaryFile does.
  const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = copyDescriptor(in, out);
  ::close(in);
  // A delayed write error may show up only at close, and the copy must then not be used.
  if (::close(out) != 0) ok = false;
  return ok;
}

// Moves without replacing; false with errno EEXIST when `to` exists.
bool moveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Other errors go back with errno intact, because placeFile acts on EEXIST and EXDEV.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails in the same way when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

std::string numberedPath(const std::string& path, int n) {
  if (n <= 0) return path;
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A dot in a folder name or at the start of the file name begins no extension: "a.b/c" with 2
  // gives "a.b/c_2".
  if (dot == std::string::npos || dot <= start) dot = path.size();
  return path.substr(0, dot) + "_" + std::to_string(n) + path.substr(dot);
}

std::string reserveUniqueFile(const std::string& path) {
  for (int n = 0; n < kMaxNumber; ++n) {
    const std::string candidate = numberedPath(path, n);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name is worth another number; a missing folder, for example, would fail for
    // each.
    if (errno != EEXIST) return "";
  }
  return "";
}

std::string makeTemporaryFile(const std::string& path, const std::string& folder) {
  std::string name = (folder.empty() ? folderOf(path) : folder) + "/." + baseOf(path) + ".XXXXXX";
  // mkstemp writes the chosen characters over the X's in `name` itself.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return "";
  ::close(fd);
  return name;
}

std::string placeFile(const std::string& temp, const std::string& path, bool replace) {
  std::string source = temp;
  // The second pass runs only after a copy from another file system.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (replace) {
      if (::rename(source.c_str(), path.c_str()) == 0) return path;
    } else {
      for (int n = 0; n < kMaxNumber; ++n) {
        const std::string candidate = numberedPath(path, n);
        if (moveNoReplace(source, candidate)) return candidate;
        if (errno != EEXIST) break;
      }
    }
    if (errno != EXDEV || attempt > 0) break;
    // Another file system: copy beside the target first, then rename there.
    const std::string beside = makeTemporaryFile(path);
    if (beside.empty() || !copyFile(source, beside)) {
      if (!beside.empty()) ::unlink(beside.c_str());
      break;
    }
    ::unlink(source.c_str());
    // From here the copy is the file to move, and the one to remove if the second pass fails.
    source = beside;
  }
  SLOG_ERROR("a media file could not be put in place (errno %d)", errno);
  ::unlink(source.c_str());
  return "";
}

}  // namespace samblor
