/*
 * Keeps photos, recordings and images in a folder tree of the form
 * root/Data/kind/device/channel/file, and creates, lists, moves and deletes folders in it. The
 * constructor makes the top folders and leaves a path member empty where that fails; later methods
 * read an empty base as unavailable and return an empty or false result without touching the disk.
 * Device names given by callers are made fit for a folder name before they join a path, while the
 * walks over all devices use the names found on disk. The mutex guards only the shared instance,
 * not the file operations.
 */
#include "base/utilities/FileManager.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace samblor {
namespace {

// As a function-local static the mutex is made on first use, so it is ready even for a caller that
// runs during static initialisation.
std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

// To be touched only while sharedMutex() is held.
std::unique_ptr<FileManager>& sharedSlot() {
  static std::unique_ptr<FileManager> instance;
  return instance;
}

// Instances replaced by resetSharedInstance() stay alive: callers may still hold references.
std::vector<std::unique_ptr<FileManager>>& retired() {
  static std::vector<std::unique_ptr<FileManager>> list;
  return list;
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the entry itself, so even a link whose target is gone counts as existing.
// moveFolder relies on this to refuse a destination name that is taken in any way.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry names of a folder in the order the platform lists them; nullopt when it cannot be
// listed as a folder.
std::optional<std::vector<std::string>> listFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // Keeping "." and ".." would lead the walks back into the same folder or up to its parent.
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

// A file that cannot be examined counts as 0 bytes and still appears in the listings.
int64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

// The data root is read when the instance is made, so a later change of root takes effect only
// after resetSharedInstance(). References handed out earlier stay usable after a reset.
FileManager& FileManager::sharedInstance() {
  std::lock_guard<std::mutex> lock(sharedMutex());
  if (!sharedSlot()) sharedSlot() = std::make_unique<FileManager>(Paths::dataRoot());
  return *sharedSlot();
}

void FileManager::resetSharedInstance() {
  std::lock_guard<std::mutex> lock(sharedMutex());
  if (sharedSlot()) retired().push_back(std::move(sharedSlot()));
}

FileManager::FileManager(std::string root) : root_(std::move(root)) {
  // Without the root none of the folders can be made, so all five paths stay empty.
  if (!Paths::makeFolders(root_)) {
    SLOG_ERROR("Error: Failed to create application folder");
    return;
  }
  struct Step {
    std::string* path;
    const char* suffix;
    const char* failure;
  } steps[] = {
      {&photoPath_, "/Data/Photos", "Error: Failed to create photo folder"},
      {&recordPath_, "/Data/Records", "Error: Failed to create record folder"},
      {&tempRecordPath_, "/Data/TempRecords", "Error: Failed to create temporary record folder"},
      {&configPath_, "/Configuration", "Error: Failed to create config folder"},
      {&imagePath_, "/Data/Image", "Error: Failed to create config folder"},
  };
  // A path is stored only after its folder is there, which is what lets the other methods use
  // emptiness as their test.
  for (const auto& step : steps) {
    std::string path = root_ + step.suffix;
    if (!Paths::makeFolders(path)) {
      SLOG_ERROR("%s", step.failure);
      continue;  // only this folder stays unavailable
    }
    *step.path = path;
  }
}

// Separators and control characters become '_', so "a/b" turns into "a_b" and cannot open an extra
// folder level. A name that has been through here once comes out the same a second time, so folder
// names taken from a listing can be passed back in.
std::string FileManager::folderNameForDevice(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    out += (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) ? '_' : ch;
  }
  if (out.size() > kMaxFolderName) {
    // `out[cut]` is the first byte to be dropped. If it continues a UTF-8 character, the cut moves
    // back to that character's first byte and the character goes as a whole.
    size_t cut = kMaxFolderName;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    out.resize(cut);
  }
  if (out.empty()) return "_";
  // "." and ".." would name the base folder or its parent, and removing such a device would delete
  // far more than one device's files.
  if (out == ".") return "_";
  if (out == "..") return "__";
  return out;
}

// Base "/r/Data/Photos", device "Door" and channel 2 give "/r/Data/Photos/Door/2/"; the closing
// slash lets the caller append a file name directly. Without `force` a missing folder gives "" and
// nothing is created.
std::string FileManager::devicePath(const std::string& base, const std::string& deviceFolder, unsigned channel,
                                    bool force, const char* failure) const {
  if (base.empty()) return {};
  char channelText[16];
  std::snprintf(channelText, sizeof channelText, "%u", channel);
  std::string path = base + "/" + folderNameForDevice(deviceFolder) + "/" + channelText;
  if (!isFolder(path)) {
    if (!force) return {};
    if (!Paths::makeFolders(path)) {
      SLOG_ERROR("%s", failure);
      return {};
    }
  }
  return path + "/";
}

std::string FileManager::getRecordPath(const std::string& deviceFolder, unsigned channel, bool force) const {
  return devicePath(recordPath_, deviceFolder, channel, force, "Error: Failed to create record folder");
}

std::string FileManager::getPhotoPath(const std::string& deviceFolder, unsigned channel, bool force) const {
  return devicePath(photoPath_, deviceFolder, channel, force, "Error: Failed to create photo folder");
}

std::string FileManager::getImagePath(const std::string& deviceFolder, unsigned channel, bool force) const {
  // Here an empty device name is refused; the record and photo paths would put it under "_".
  if (deviceFolder.empty()) return {};
  return devicePath(imagePath_, deviceFolder, channel, force, "Error: Failed to create photo folder");
}

// Walks two levels, channels and then their entries. `deviceFolder` must already be a name as it
// stands on disk, since it is not converted here. An entry that cannot be opened as a folder at
// the channel level, such as a stray file, is skipped.
std::vector<TQFileItem> FileManager::listDevice(const std::string& base, const std::string& deviceFolder,
                                                int type) const {
  std::vector<TQFileItem> items;
  std::string devicePath = base + "/" + deviceFolder + "/";
  auto channels = listFolder(devicePath);
  if (!channels) return items;
  for (const auto& channel : *channels) {
    std::string channelPath = devicePath + channel + "/";
    auto files = listFolder(channelPath);
    if (!files) continue;
    for (const auto& file : *files) {
      TQFileItem item;
      item.deviceName = deviceFolder;
      item.channel = leadingIntValue(channel);
      item.path = channelPath;
      item.name = file;
      item.fileType = type;
      item.size = fileSize(channelPath + file);
      items.push_back(std::move(item));
    }
  }
  return items;
}

// nullopt means the base is unavailable or holds no entries; an empty vector means there are
// entries but no files below them.
std::optional<std::vector<TQFileItem>> FileManager::listAll(const std::string& base, int type) const {
  if (base.empty()) return std::nullopt;
  auto devices = listFolder(base);
  if (!devices || devices->empty()) return std::nullopt;
  std::vector<TQFileItem> items;
  for (const auto& device : *devices) {
    auto more = listDevice(base, device, type);
    items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return items;
}

std::optional<std::vector<TQFileItem>> FileManager::getAllRecords() const {
  return listAll(recordPath_, TQFileItem::kRecord);
}

std::optional<std::vector<TQFileItem>> FileManager::getAllPhotos() const {
  return listAll(photoPath_, TQFileItem::kPhoto);
}

// Unlike the lists over all devices, this gives an empty vector when the folder is unavailable or
// missing.
std::vector<TQFileItem> FileManager::getAllRecordsForDevice(const std::string& deviceFolder) const {
  if (recordPath_.empty()) return {};
  return listDevice(recordPath_, folderNameForDevice(deviceFolder), TQFileItem::kRecord);
}

std::vector<TQFileItem> FileManager::getAllPhotosForDevice(const std::string& deviceFolder) const {
  if (photoPath_.empty()) return {};
  return listDevice(photoPath_, folderNameForDevice(deviceFolder), TQFileItem::kPhoto);
}

std::vector<std::string> FileManager::deviceFolders(const std::string& base) const {
  std::vector<std::string> out;
  if (base.empty()) return out;
  auto devices = listFolder(base);
  if (!devices) return out;
  for (const auto& device : *devices) {
    auto entries = listFolder(base + "/" + device);
    // One entry is enough, even an empty channel folder, so a device named here may still have no
    // files to list.
    if (entries && !entries->empty()) out.push_back(device);
  }
  return out;
}

std::vector<std::string> FileManager::getRecordDeviceFolders() const { return deviceFolders(recordPath_); }

std::vector<std::string> FileManager::getPhotoDeviceFolders() const { return deviceFolders(photoPath_); }

// False also when there was nothing to delete. The error_code form of remove_all reports a failure
// as a value where the plain form would throw.
bool FileManager::removeDeviceFolder(const std::string& base, const std::string& deviceFolder) const {
  if (base.empty()) return false;
  std::string path = base + "/" + folderNameForDevice(deviceFolder);
  if (!exists(path)) return false;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) {
    SLOG_ERROR("cannot delete folder %s: %s", path.c_str(), error.message().c_str());
    return false;
  }
  return !exists(path);
}

bool FileManager::removerecordDeviceFolder(const std::string& deviceFolder) const {
  return removeDeviceFolder(recordPath_, deviceFolder);
}

bool FileManager::removePhotoDeviceFolder(const std::string& deviceFolder) const {
  return removeDeviceFolder(photoPath_, deviceFolder);
}

bool FileManager::moveFolder(const std::string& source, const std::string& destination) {
  if (source.empty() || destination.empty() || source == destination) return false;
  // rename could silently replace an existing file or empty folder, so a taken destination is
  // refused first.
  if (!exists(source) || exists(destination)) return false;
  if (::rename(source.c_str(), destination.c_str()) == 0) return true;
  // EXDEV means that the two paths lie on different file systems, where rename cannot work; any
  // other error is final.
  if (errno != EXDEV) {
    SLOG_ERROR("cannot move %s to %s: %s", source.c_str(), destination.c_str(), std::strerror(errno));
    return false;
  }
  // Another file system: copy, then delete the source only when the copy is complete.
  std::error_code error;
  // Symbolic links are copied as links, so the copy does not pull in what they point to.
  std::filesystem::copy(source, destination,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, error);
  if (error) {
    SLOG_ERROR("cannot copy %s to %s: %s", source.c_str(), destination.c_str(), error.message().c_str());
    // The half-made copy is removed so that a later attempt does not find the destination taken.
    // The source is still whole.
    std::filesystem::remove_all(destination, error);
    return false;
  }
  // The destination is complete from here on, so the move counts as done whatever the outcome of
  // this deletion.
  std::filesystem::remove_all(source, error);
  return true;
}

}  // namespace samblor
