/*
 * Decides what the two tables show and what a tap, a delete or a back step does, with
 * currentFileType_ as the state: photo folders, record folders, or the files of one opened folder
 * of either kind. Folder names are kept here and read in viewWillAppear(); file lists are stored
 * with the children and read back through fileList(). Only the table that fits the state has rows.
 * A change of state sets the type first, as reloadTable() and numberOfRows() go by it.
 */
#include "ui/viewing/FileMgmtModel.h"

#include "platform/Log.h"

namespace samblor {

// Keeps references only, so both must outlive the model; the children are not called yet.
FileMgmtModel::FileMgmtModel(const FileManager& files, FileMgmtChildren& children)
    : files_(files), children_(children) {}

void FileMgmtModel::viewWillAppear() {
  photoDeviceArr_ = files_.getPhotoDeviceFolders();
  recordDeviceArr_ = files_.getRecordDeviceFolders();
  switch (currentFileType_) {
    case kPhotoFolders:
      children_.setPhotos(makeFileItemList(files_.getAllPhotos().value_or(std::vector<TQFileItem>{})));
      pagingEnabled_ = true;
      leftLab_.clear();
      rightLab_ = "Records";
      break;
    case kRecordFolders:
      children_.setRecords(makeFileItemList(files_.getAllRecords().value_or(std::vector<TQFileItem>{})));
      pagingEnabled_ = true;
      leftLab_ = "Photos";
      rightLab_.clear();
      break;
    // With a folder open the pager is locked and there are no hints; the reloads below fetch its
    // files.
    default:
      pagingEnabled_ = false;
      leftLab_.clear();
      rightLab_.clear();
      break;
  }
  reloadTable(Table::Photo);
  reloadTable(Table::Record);
}

// An empty hint key means there is nothing to swipe to on that side. Paging and title are left to
// the caller.
void FileMgmtModel::showPhotoFolders() {
  currentFileType_ = kPhotoFolders;
  leftLab_.clear();
  rightLab_ = "Records";
}

void FileMgmtModel::showRecordFolders() {
  currentFileType_ = kRecordFolders;
  leftLab_ = "Photos";
  rightLab_.clear();
}

std::optional<int> FileMgmtModel::scrollViewDidEndDecelerating(double offsetX, double viewWidth) {
  if (currentFileType_ == kPhotoFiles || currentFileType_ == kRecordFiles) return std::nullopt;
  // The division is cut to whole pages: 400 / 400 gives 1, 399 / 400 gives 0. A width of 0 counts
  // as page 0.
  int page = viewWidth > 0 ? static_cast<int>(offsetX / viewWidth) : 0;
  page = page < 0 ? 0 : (page > 1 ? 1 : page);  // two pages only
  currentPage_ = page;
  SLOG_INFO("currentPage = %d", page);
  if (page == 0) {
    showPhotoFolders();
  } else {
    showRecordFolders();
  }
  reloadTable(Table::Photo);
  reloadTable(Table::Record);
  return page;
}

// Reads files only, and only for the table whose folder is open. Folder names are not read again
// here, so commitDelete() has to take a deleted one out itself.
void FileMgmtModel::reloadTable(Table table) {
  if (table == Table::Photo && currentFileType_ == kPhotoFiles) {
    children_.setPhotos(makeFileItemList(files_.getAllPhotosForDevice(currentPhotoDevice_)));
  } else if (table == Table::Record && currentFileType_ == kRecordFiles) {
    children_.setRecords(makeFileItemList(files_.getAllRecordsForDevice(currentRecordDevice_)));
  }
}

// Null when the table shows no files. The pointer holds only until the child gets another list, so
// use it at once and do not keep it over a reload.
const std::vector<TQFileItem>* FileMgmtModel::fileList(Table table) const {
  TQFileItemList list;
  if (table == Table::Photo && currentFileType_ == kPhotoFiles) list = children_.photos();
  if (table == Table::Record && currentFileType_ == kRecordFiles) list = children_.records();
  return list.get();  // the child keeps the list alive
}

int FileMgmtModel::numberOfRows(Table table) const {
  if (table == Table::Photo && currentFileType_ == kPhotoFolders) return static_cast<int>(photoDeviceArr_.size());
  if (table == Table::Record && currentFileType_ == kRecordFolders) return static_cast<int>(recordDeviceArr_.size());
  const auto* list = fileList(table);
  return list ? static_cast<int>(list->size()) : 0;
}

FileMgmtModel::Row FileMgmtModel::row(Table table, int index) const {
  Row row;
  if (index < 0 || index >= numberOfRows(table)) return row;
  if (const auto* list = fileList(table)) {
    const TQFileItem& item = (*list)[static_cast<size_t>(index)];
    row.image = "file_icon.png";
    row.text = item.name;
    row.detail = fileRowDetailText(item);
    row.indentation = 1;
    row.isFile = true;
    return row;
  }
  // With the index in range and no file list, the table can only be showing its folders.
  row.image = "file.png";
  row.text = table == Table::Photo ? photoDeviceArr_[static_cast<size_t>(index)]
                                   : recordDeviceArr_[static_cast<size_t>(index)];
  return row;
}

std::string FileMgmtModel::sectionHeaderKey() const {
  return (currentFileType_ == kPhotoFolders || currentFileType_ == kPhotoFiles) ? "Photos" : "Records";
}

void FileMgmtModel::openFolder(int type, const std::string& name) {
  currentFileType_ = type;
  if (type == kPhotoFiles) {
    currentPhotoDevice_ = name;
  } else {
    currentRecordDevice_ = name;
  }
  pagingEnabled_ = false;
  titleText_ = name;
  leftLab_.clear();
  rightLab_.clear();
  // Needs the type and device set above, as it picks the folder by them.
  reloadTable(type == kPhotoFiles ? Table::Photo : Table::Record);
}

FileMgmtModel::Action FileMgmtModel::didSelectRow(Table table, int index) {
  if (index < 0 || index >= numberOfRows(table)) return {};
  switch (currentFileType_) {
    case kPhotoFolders:
      if (table != Table::Photo) return {};
      openFolder(kPhotoFiles, photoDeviceArr_[static_cast<size_t>(index)]);
      return {Action::OpenedFolder, index};
    case kRecordFolders:
      if (table != Table::Record) return {};
      openFolder(kRecordFiles, recordDeviceArr_[static_cast<size_t>(index)]);
      return {Action::OpenedFolder, index};
    case kPhotoFiles:
      return table == Table::Photo ? Action{Action::ShowPhoto, index} : Action{};
    case kRecordFiles:
      return table == Table::Record ? Action{Action::PlayRecord, index} : Action{};
    default:
      return {};
  }
}

FileMgmtModel::Action FileMgmtModel::closeButtonTapped() {
  // currentPage_ is not touched, so the pager stays on the page the folder was opened from.
  switch (currentFileType_) {
    case kRecordFiles:
      showRecordFolders();
      pagingEnabled_ = true;
      titleText_.clear();
      reloadTable(Table::Record);
      return {};
    case kPhotoFiles:
      showPhotoFolders();
      pagingEnabled_ = true;
      titleText_.clear();
      reloadTable(Table::Photo);
      return {};
    default:
      // No folder is open, so the back step leaves the screen.
      return {Action::PopScreen, -1};
  }
}

bool FileMgmtModel::commitDelete(Table table, int index) {
  // Once this passes, an open folder implies the matching table: with photo files showing, the
  // record table has 0 rows and ends here.
  if (index < 0 || index >= numberOfRows(table)) return false;
  if (table == Table::Photo && currentFileType_ == kPhotoFolders) {
    std::string name = photoDeviceArr_[static_cast<size_t>(index)];
    SLOG_INFO("photo===%s", name.c_str());
    files_.removePhotoDeviceFolder(name);  // the row goes whatever the outcome
    photoDeviceArr_.erase(photoDeviceArr_.begin() + index);
    return true;
  }
  if (table == Table::Record && currentFileType_ == kRecordFolders) {
    std::string name = recordDeviceArr_[static_cast<size_t>(index)];
    SLOG_INFO("record==%s", name.c_str());
    files_.removerecordDeviceFolder(name);
    recordDeviceArr_.erase(recordDeviceArr_.begin() + index);
    return true;
  }
  TQFileItemList list = table == Table::Photo ? children_.photos() : children_.records();
  if (!list || static_cast<size_t>(index) >= list->size()) return false;
  // The file goes first; its entry is erased only if that worked, so a failure leaves the row in
  // place.
  if (!removeLocalMediaFile((*list)[static_cast<size_t>(index)], files_)) return false;
  list->erase(list->begin() + index);
  return true;
}

}  // namespace samblor
