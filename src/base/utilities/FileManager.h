#pragma once
// The storage layout under the data root (Paths::dataRoot()):
//   Configuration/      settings files (device lists, Wi-Fi list, preferences, push messages)
//   Data/Photos/<device>/<channel + 1>/      snapshots
//   Data/Records/<device>/<channel + 1>/     recordings
//   Data/Image/<device>/<channel>/           device thumbnails
//   Data/TempRecords/
// Device names become folder names only through folderNameForDevice(), so no name can leave the
// media folders. A path that is not available is the empty text.
// The folder paths are fixed at creation; every operation may run on any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/utilities/TQFileItem.h"

namespace samblor {

class FileManager {
 public:
  static FileManager& sharedInstance();
  // Tests: the next sharedInstance() lays out the tree again under the current Paths::dataRoot().
  static void resetSharedInstance();

  // Builds the tree under `root` (the data root).
  explicit FileManager(std::string root);

  // Without a trailing "/"; empty when the folder could not be created.
  const std::string& configPath() const { return configPath_; }
  const std::string& photoPath() const { return photoPath_; }
  const std::string& recordPath() const { return recordPath_; }
  const std::string& imagePath() const { return imagePath_; }
  const std::string& tempRecordPath() const { return tempRecordPath_; }

  // "<base>/<device folder>/<channel>/", made when `force` is set; empty when missing or failed.
  std::string getRecordPath(const std::string& deviceFolder, unsigned channel, bool force) const;
  std::string getPhotoPath(const std::string& deviceFolder, unsigned channel, bool force) const;
  // Empty at once for an empty device folder name.
  std::string getImagePath(const std::string& deviceFolder, unsigned channel, bool force) const;

  // nullopt when the base folder cannot be read or is empty.
  std::optional<std::vector<TQFileItem>> getAllRecords() const;
  std::optional<std::vector<TQFileItem>> getAllPhotos() const;
  std::vector<TQFileItem> getAllRecordsForDevice(const std::string& deviceFolder) const;
  std::vector<TQFileItem> getAllPhotosForDevice(const std::string& deviceFolder) const;
  // The device folders that are not empty, in listing order.
  std::vector<std::string> getRecordDeviceFolders() const;
  std::vector<std::string> getPhotoDeviceFolders() const;

  // Deletes the device folder with everything in it; true only when it existed and is gone.
  bool removerecordDeviceFolder(const std::string& deviceFolder) const;
  bool removePhotoDeviceFolder(const std::string& deviceFolder) const;

  // False when either path is empty, both are equal, the source is missing or the destination
  // exists; otherwise whether the move succeeded.
  static bool moveFolder(const std::string& source, const std::string& destination);

  // The one folder-name component a device name becomes: "/", "\", NUL and control characters
  // turn into "_", "." and ".." into "_" and "__", the empty name into "_", and the name is cut to
  // at most kMaxFolderName bytes at a character boundary. Applying it twice changes nothing.
  static std::string folderNameForDevice(const std::string& name);
  static constexpr size_t kMaxFolderName = 200;

 private:
  std::string devicePath(const std::string& base, const std::string& deviceFolder, unsigned channel, bool force,
                         const char* failure) const;
  std::optional<std::vector<TQFileItem>> listAll(const std::string& base, int type) const;
  std::vector<TQFileItem> listDevice(const std::string& base, const std::string& deviceFolder, int type) const;
  std::vector<std::string> deviceFolders(const std::string& base) const;
  bool removeDeviceFolder(const std::string& base, const std::string& deviceFolder) const;

  std::string root_;
  std::string photoPath_, recordPath_, tempRecordPath_, configPath_, imagePath_;
};

}  // namespace samblor
