#pragma once
// The phone's photo album on Linux: a pictures folder. Saved snapshots and recordings are copied
// into "<pictures>/Samblor" under their own file names, never replacing a file already there.
// The pictures folder is $SAMBLOR_HOME/Pictures when that is set (tests, demos), else
// $XDG_PICTURES_DIR, else ~/Pictures.

#include <string>

namespace samblor {

class PhotoAlbum {
 public:
  virtual ~PhotoAlbum() = default;
  static PhotoAlbum& shared();

  // Whether the album takes this video (an MP4 file).
  virtual bool isVideoCompatible(const std::string& path) const = 0;
  // Copies the file into the album; the saved file's path, or empty on failure.
  virtual std::string saveImage(const std::string& path) = 0;
  virtual std::string saveVideo(const std::string& path) = 0;
};

class PicturesFolderAlbum : public PhotoAlbum {
 public:
  // An empty folder means the default one described above.
  explicit PicturesFolderAlbum(std::string folder = {});

  static std::string defaultFolder();
  const std::string& folder() const { return folder_; }

  bool isVideoCompatible(const std::string& path) const override;
  std::string saveImage(const std::string& path) override { return save(path); }
  std::string saveVideo(const std::string& path) override { return save(path); }

 private:
  std::string save(const std::string& path);
  std::string folder_;
};

}  // namespace samblor
