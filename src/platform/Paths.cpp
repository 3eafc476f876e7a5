/*
 * Works out the data and configuration folders from the environment and creates folder trees.
 * SAMBLOR_HOME is looked at first, then the XDG variable, then a default below the home folder;
 * the values are read again on each call.
 */
#include "platform/Paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace samblor {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable is treated as unset.
  return v && *v ? std::string(v) : std::string();
}

std::string homeFolder() {
  std::string home = env("HOME");
  return home.empty() ? std::string("/tmp") : home;
}

}  // namespace

std::string Paths::dataRoot() {
  if (auto home = env("SAMBLOR_HOME"); !home.empty()) return home + "/data";
  std::string base = env("XDG_DATA_HOME");
  // A relative XDG path is ignored in favour of the default.
  if (base.empty() || base.front() != '/') base = homeFolder() + "/.local/share";
  return base + "/Samblor";
}

std::string Paths::userDefaultsFolder() {
  if (auto home = env("SAMBLOR_HOME"); !home.empty()) return home + "/config";
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') base = homeFolder() + "/.config";
  return base + "/Samblor";
}

std::string Paths::documentsFolder() { return dataRoot() + "/Documents"; }

std::string Paths::legacyLibraryFolder() { return dataRoot() + "/Library/Documentation"; }

bool Paths::makeFolders(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Creates each prefix that ends at a slash or at the end: "/a/b" makes "/a", then "/a/b".
  // Starting at 1 skips the empty prefix before a leading slash.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also reported for a plain file, so the result is checked once more.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace samblor
