/*
 * Builds the path and row text of a media item and deletes its file. Deletion passes a containment
 * check first: the name must be a single path component and the item's folder, once resolved, must
 * lie below one of the two resolved media roots.
 */
#include "ui/viewing/LocalMediaFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

namespace samblor {

namespace {

// Empty means the path was empty or could not be resolved; otherwise links and ".." are gone, so
// prefixes compare reliably.
std::string realFolder(const std::string& path) {
  char buffer[PATH_MAX];
  if (path.empty() || !::realpath(path.c_str(), buffer)) return {};
  return buffer;
}

bool isPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

// `folder` is below `base` (both resolved): base/device/channel at least.
bool isBelow(const std::string& folder, const std::string& base) {
  if (base.empty() || folder.size() <= base.size() + 1) return false;
  // The slash test keeps "/m/photos2/x" from passing as below "/m/photos".
  return folder.compare(0, base.size(), base) == 0 && folder[base.size()] == '/';
}

}  // namespace

std::string localMediaFilePath(const TQFileItem& item) { return item.path + item.name; }

bool isInsideMediaFolders(const TQFileItem& item, const FileManager& files) {
  if (!isPlainName(item.name)) return false;
  std::string folder = realFolder(item.path);
  if (folder.empty()) return false;
  for (const std::string* base : {&files.photoPath(), &files.recordPath()}) {
    std::string root = realFolder(*base);
    if (isBelow(folder, root)) return true;
  }
  return false;
}

bool removeLocalMediaFile(const TQFileItem& item, const FileManager& files) {
  if (!isInsideMediaFolders(item, files)) {
    SLOG_ERROR("refusing to delete a file outside the media folders");
    return false;
  }
  std::string file = realFolder(item.path) + "/" + item.name;
  struct stat st {};
  // lstat does not follow a link, so a link to a folder is itself unlinked rather than refused as
  // a folder.
  if (::lstat(file.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    SLOG_ERROR("not deleting folder %s", file.c_str());
    return false;
  }
  if (::unlink(file.c_str()) != 0) {
    SLOG_ERROR("cannot delete %s: %s", file.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

std::string fileRowDetailText(const TQFileItem& item) {
  char buffer[64];
  // The size is cut, not rounded: 1999 bytes show as 1Kb.
  std::snprintf(buffer, sizeof buffer, ", channel: %02d, size: %lldKb", item.channel,
                static_cast<long long>(item.size / 1000));
  return item.deviceName + buffer;
}

}  // namespace samblor
