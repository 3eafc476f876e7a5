#pragma once
// Where the application keeps its files on Linux.
//   data root (the application-support folder with the product name): $XDG_DATA_HOME/Samblor
//     (~/.local/share/Samblor when unset);
//   user defaults folder: $XDG_CONFIG_HOME/Samblor (~/.config/Samblor when unset);
//   documents folder of older versions (their "device.ggx"): <data root>/Documents.
// SAMBLOR_HOME (tests, demos) replaces all of them: $SAMBLOR_HOME/data, $SAMBLOR_HOME/config and
// $SAMBLOR_HOME/data/Documents.

#include <string>

namespace samblor {

struct Paths {
  static std::string dataRoot();
  static std::string userDefaultsFolder();
  static std::string documentsFolder();
  // The older versions' library folder whose "image" and "Records" folders the device-file import
  // moves into the media folders.
  static std::string legacyLibraryFolder();

  // Creates `path` and its missing parents (mode 0700 for new folders); true when it is a folder
  // afterwards.
  static bool makeFolders(const std::string& path);
};

}  // namespace samblor
