#pragma once
// The photo browser: the snapshots of one device folder one page at a time, the current file's
// name above them, and a tool bar to save the current photo to the album or delete it. The local
// files screen makes one and reuses it, handing it the folder's list and the chosen index before
// each push.

#include <QPointer>

#include "base/utilities/FileManager.h"
#include "platform/SerialQueue.h"
#include "ui/kit/UIViewController.h"
#include "ui/viewing/CoverFlowView.h"
#include "ui/viewing/InterfaceOrientation.h"
#include "ui/viewing/PhotoAlbum.h"
#include "ui/viewing/PhotoBrowseModel.h"

class QLabel;
class QPushButton;

namespace samblor {

class PhotoBrowseController : public UIViewController, public CoverFlowDataSource, public CoverFlowDelegate {
  Q_OBJECT
 public:
  static constexpr int kBarHeight = 44;
  static constexpr auto kDeleteAnimation = std::chrono::milliseconds(500);

  explicit PhotoBrowseController(const FileManager& files = FileManager::sharedInstance(),
                                 PhotoAlbum& album = PhotoAlbum::shared(), DispatchQueue& queue = mainQueue(),
                                 QWidget* parent = nullptr);
  ~PhotoBrowseController() override;

  void setPhotos(TQFileItemList photos) { model_.setPhotos(std::move(photos)); }
  const TQFileItemList& photos() const { return model_.photos(); }
  void setCurrentPage(int page) { model_.setCurrentPage(page); }
  int currentPage() const { return model_.currentPage(); }

  // The tool bar's actions.
  void saveCurrentImageToPhotoAlbum();
  // Asks first: "Delete" (index 0) deletes, "CANCEL" keeps the photo.
  void deleteCurrentImage();

  bool shouldAutorotateTo(InterfaceOrientation orientation) const { return allowsOrientation(orientation); }

  QLabel* fileNameLabel() const { return fileNameLabel_; }
  QWidget* photoToolBar() const { return photoToolBar_; }
  QPushButton* saveButton() const { return saveButton_; }
  QPushButton* deleteButton() const { return deleteButton_; }
  CoverFlowView* flowView() const { return flowView_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

  // CoverFlowDataSource
  int numberOfPagesInFlowView(CoverFlowView& flowView) override;
  QSize sizeForPageInFlowView(CoverFlowView& flowView) override;
  QWidget* cellForPageAtIndex(CoverFlowView& flowView, int index) override;
  // CoverFlowDelegate
  void didReloadCell(QWidget* cell, int index) override;
  void didScrollToPage(int index, CoverFlowView& flowView) override;
  void didSelectItemAtIndex(int index, CoverFlowView& flowView) override;

 private:
  void deleteConfirmed();
  void fillPage(QWidget* cell, int index);
  void showName(int index);
  void toast(const char* key);
  QRect flowFrame() const;

  const FileManager& files_;
  PhotoAlbum& album_;
  DispatchQueue& queue_;
  PhotoBrowseModel model_;
  QLabel* fileNameLabel_ = nullptr;
  QWidget* photoToolBar_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
  CoverFlowView* flowView_ = nullptr;
  TimerHandle reloadTimer_;
};

}  // namespace samblor
