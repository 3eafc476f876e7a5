#pragma once
// The rules of the local files screen without its widgets: which table lists what for each
// `currentFileType`, paging, the hint labels, opening and leaving a device folder, the edit
// toggle and deletion. Texts are string-table keys. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "base/utilities/FileManager.h"
#include "ui/viewing/LocalMediaFile.h"

namespace samblor {

// What the files screen asks of the photo browser and the movie player.
class FileMgmtChildren {
 public:
  virtual ~FileMgmtChildren() = default;
  virtual void setPhotos(TQFileItemList photos) = 0;
  virtual TQFileItemList photos() const = 0;
  virtual void setRecords(TQFileItemList records) = 0;
  virtual TQFileItemList records() const = 0;
};

class FileMgmtModel {
 public:
  static constexpr int kRecordFolders = 1;
  static constexpr int kPhotoFolders = 2;
  static constexpr int kPhotoFiles = 4;
  static constexpr int kRecordFiles = 5;

  enum class Table { Photo, Record };

  struct Row {
    std::string image;   // "file.png" for a folder, "file_icon.png" for a file
    std::string text;
    std::string detail;  // empty for a folder
    int indentation = 0;
    bool isFile = false;
  };

  // What the screen does after a selection or the back button.
  struct Action {
    enum Kind { None, OpenedFolder, ShowPhoto, PlayRecord, PopScreen } kind = None;
    int index = -1;
  };

  FileMgmtModel(const FileManager& files, FileMgmtChildren& children);

  // viewWillAppear: reload both folder lists and refresh the child list of the current page.
  void viewWillAppear();
  // The pager came to rest at `offsetX`; returns the page it snaps to (nothing in types 4 and 5).
  std::optional<int> scrollViewDidEndDecelerating(double offsetX, double viewWidth);
  // Before a table is redrawn: in types 4 and 5 the opened folder's files are read again.
  void reloadTable(Table table);

  int numberOfRows(Table table) const;
  Row row(Table table, int index) const;
  std::string sectionHeaderKey() const;

  Action didSelectRow(Table table, int index);
  Action closeButtonTapped();
  void editButtonTapped() { editing_ = !editing_; }
  // Deletes the row's folder or file; false when nothing went (a file that could not be removed).
  bool commitDelete(Table table, int index);

  int currentFileType() const { return currentFileType_; }
  int currentPage() const { return currentPage_; }
  bool pagingEnabled() const { return pagingEnabled_; }
  bool isEditing() const { return editing_; }
  std::string editButtonKey() const { return editing_ ? "Cancel_Button" : "Delete"; }
  const std::string& leftLabKey() const { return leftLab_; }
  const std::string& rightLabKey() const { return rightLab_; }
  // The opened folder's name shown as the title view (empty on the folder pages).
  const std::string& titleText() const { return titleText_; }
  bool showsFolderBarItems() const { return currentFileType_ == kPhotoFolders || currentFileType_ == kRecordFolders; }
  const std::vector<std::string>& photoDeviceArr() const { return photoDeviceArr_; }
  const std::vector<std::string>& recordDeviceArr() const { return recordDeviceArr_; }
  const std::string& currentPhotoDevice() const { return currentPhotoDevice_; }
  const std::string& currentRecordDevice() const { return currentRecordDevice_; }

 private:
  void showPhotoFolders();
  void showRecordFolders();
  void openFolder(int type, const std::string& name);
  // The list a table shows in a file type, or nullptr.
  const std::vector<TQFileItem>* fileList(Table table) const;

  const FileManager& files_;
  FileMgmtChildren& children_;
  int currentFileType_ = kPhotoFolders;
  int currentPage_ = 0;
  bool pagingEnabled_ = true;
  bool editing_ = false;
  std::string leftLab_, rightLab_ = "Records", titleText_;
  std::vector<std::string> photoDeviceArr_, recordDeviceArr_;
  std::string currentPhotoDevice_, currentRecordDevice_;
};

}  // namespace samblor
