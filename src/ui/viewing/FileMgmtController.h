#pragma once
// The local files screen: a two-page pager with the snapshot folders (page 0) and the recording
// folders (page 1); opening a folder lists its files, a photo opens in the photo browser and a
// recording in the movie player. Folders and files can be deleted with the edit button or the
// Delete key. The rules live in FileMgmtModel; this screen draws them.

#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

#include "base/utilities/FileManager.h"
#include "platform/SerialQueue.h"
#include "ui/kit/UIViewController.h"
#include "ui/viewing/FileMgmtModel.h"
#include "ui/viewing/InterfaceOrientation.h"
#include "ui/viewing/PhotoAlbum.h"

class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;

namespace samblor {

class MediaPlayController;
class PhotoBrowseController;

class FileMgmtController : public UIViewController, private FileMgmtChildren {
  Q_OBJECT
 public:
  using Table = FileMgmtModel::Table;
  static constexpr int kHeaderHeight = 20;
  static constexpr int kHintHeight = 24;

  explicit FileMgmtController(const FileManager& files = FileManager::sharedInstance(),
                              PhotoAlbum& album = PhotoAlbum::shared(), DispatchQueue& queue = mainQueue(),
                              QWidget* parent = nullptr);
  ~FileMgmtController() override;

  // The user's actions.
  void closeButtonTapped();
  void editButtonTapped();
  void didSelectRow(Table table, int row);
  void commitDeleteRow(Table table, int row);
  // The Delete key: asks first (a folder goes with everything in it), then deletes the row if it
  // still shows the same entry.
  void askToDeleteRow(Table table, int row);
  // Swipes the pager to `page` and lets it come to rest there (nothing while paging is off).
  void scrollToPage(int page);
  // The pager came to rest at its current offset.
  void scrollViewDidEndDecelerating();

  bool shouldAutorotateTo(InterfaceOrientation orientation) const { return allowsOrientation(orientation); }

  const FileMgmtModel& model() const { return model_; }
  PhotoBrowseController* photoBrowseController() const { return photoBrowseController_.get(); }
  MediaPlayController* mediaPlayController() const { return mediaPlayController_.get(); }
  QScrollArea* scroll() const { return scroll_; }
  QListWidget* photoTable() const { return photoTable_; }
  QListWidget* recordTable() const { return recordTable_; }
  QPushButton* leftLab() const { return leftLab_; }
  QPushButton* rightLab() const { return rightLab_; }
  QLabel* sectionHeader(Table table) const { return table == Table::Photo ? photoHeader_ : recordHeader_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // FileMgmtChildren: the lists go to the browser and the player.
  void setPhotos(TQFileItemList photos) override;
  TQFileItemList photos() const override;
  void setRecords(TQFileItemList records) override;
  TQFileItemList records() const override;

  void layoutPager();
  void updateChrome();
  void reloadTable(Table table);
  void reloadTables();
  QListWidget* table(Table table) const { return table == Table::Photo ? photoTable_ : recordTable_; }
  int pageOffset() const;
  void snapTo(int page);
  void toast(const char* key);

  const FileManager& files_;
  DispatchQueue& queue_;
  std::unique_ptr<PhotoBrowseController> photoBrowseController_;
  std::unique_ptr<MediaPlayController> mediaPlayController_;
  FileMgmtModel model_;
  QScrollArea* scroll_ = nullptr;
  QWidget* pages_ = nullptr;
  QWidget* photoPage_ = nullptr;
  QWidget* recordPage_ = nullptr;
  QLabel* photoHeader_ = nullptr;
  QLabel* recordHeader_ = nullptr;
  QListWidget* photoTable_ = nullptr;
  QListWidget* recordTable_ = nullptr;
  QPushButton* leftLab_ = nullptr;
  QPushButton* rightLab_ = nullptr;
  QTimer settle_;  // the pager comes to rest a moment after the last scroll step
  bool snapping_ = false;
  std::optional<QPoint> dragStart_;
};

}  // namespace samblor
