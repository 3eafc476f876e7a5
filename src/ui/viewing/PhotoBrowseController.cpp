/*
 * Connects a paging view to the photo model and keeps the name label in step with the current
 * page. The flow view asks for page counts and cells, and fillPage turns each page index into a
 * photo through the model; scrolling reports back and moves the model's current page, which saving
 * and deleting then act on. Deleting goes from the question to deleteConfirmed, where the model's
 * outcome decides whether to close, reload later or step back. The widgets exist only after
 * viewDidLoad.
 */
#include "ui/viewing/PhotoBrowseController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "platform/Log.h"
#include "ui/kit/Localization.h"
#include "ui/kit/TQToastView.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/viewing/PhotoPageView.h"

namespace samblor {

PhotoBrowseController::PhotoBrowseController(const FileManager& files, PhotoAlbum& album, DispatchQueue& queue,
                                             QWidget* parent)
    : UIViewController(parent), files_(files), album_(album), queue_(queue) {
  setObjectName("PhotoBrowseController");
}

PhotoBrowseController::~PhotoBrowseController() {
  // The flow view is a child widget, so it is destroyed by the base class after this object's own
  // members are gone. Clearing its pointers first keeps it from calling back into a half-destroyed
  // screen.
  reloadTimer_.cancel();
  if (flowView_) {
    flowView_->setDataSource(nullptr);
    flowView_->setDelegate(nullptr);
  }
}

QRect PhotoBrowseController::flowFrame() const {
  // The bars take 44 at the top and 44 at the bottom: a 320 by 480 view leaves a 320 by 392 page
  // area starting at y 44. A view shorter than both bars gets height 0, not a negative one.
  return QRect(0, kBarHeight, width(), std::max(0, height() - 2 * kBarHeight));
}

void PhotoBrowseController::viewDidLoad() {
  fileNameLabel_ = new QLabel(this);
  fileNameLabel_->setObjectName("fileNameLabel");
  fileNameLabel_->setAlignment(Qt::AlignCenter);
  fileNameLabel_->setGeometry(0, 0, width(), kBarHeight);

  photoToolBar_ = new QWidget(this);
  photoToolBar_->setObjectName("photoToolBar");
  photoToolBar_->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
  auto* bar = new QHBoxLayout(photoToolBar_);
  saveButton_ = new QPushButton(L("SavetoPhoto"), photoToolBar_);
  saveButton_->setObjectName("saveButton");
  deleteButton_ = new QPushButton(L("Delete"), photoToolBar_);
  deleteButton_->setObjectName("deleteButton");
  bar->addWidget(saveButton_);
  bar->addStretch();
  bar->addWidget(deleteButton_);
  connect(saveButton_, &QPushButton::clicked, this, [this] { saveCurrentImageToPhotoAlbum(); });
  connect(deleteButton_, &QPushButton::clicked, this, [this] { deleteCurrentImage(); });

  flowView_ = new CoverFlowView(flowFrame(), this);
  flowView_->setDataSource(this);
  flowView_->setDelegate(this);
  flowView_->setMinimumPageAlpha(0.6);
  flowView_->setMinimumPageScale(0.96);
  flowView_->lower();  // below every other subview
  flowView_->reloadData();
}

void PhotoBrowseController::viewWillAppear(bool) {
  loadViewIfNeeded();
  flowView_->scrollToPage(model_.currentPage());
  // The screen is reused with a new list, and the reload in viewDidLoad belongs to the first
  // loading only, so the pages are rebuilt on each appearance.
  flowView_->reloadData();
  showName(model_.currentPage());
}

void PhotoBrowseController::viewDidLayoutSubviews() {
  // Layout can arrive before the view is loaded. The flow view is created last in viewDidLoad, so
  // once it is set the label and tool bar exist too.
  if (!flowView_) return;
  SLOG_INFO("Rotate from: %d,,page ==%d", width() > height() ? 1 : 0, model_.currentPage());
  flowView_->setGeometry(flowFrame());
  fileNameLabel_->setGeometry(0, 0, width(), kBarHeight);
  photoToolBar_->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
}

void PhotoBrowseController::showName(int index) {
  if (fileNameLabel_) fileNameLabel_->setText(QString::fromStdString(model_.nameAt(index)));
}

int PhotoBrowseController::numberOfPagesInFlowView(CoverFlowView&) { return model_.numberOfPages(); }

QSize PhotoBrowseController::sizeForPageInFlowView(CoverFlowView&) {
  return QSize(width(), std::max(0, height() - 2 * kBarHeight));
}

void PhotoBrowseController::fillPage(QWidget* cell, int index) {
  auto photo = model_.photoIndexForPage(index);
  auto* page = qobject_cast<PhotoPageView*>(cell);
  if (!page || !photo) return;
  page->loadFile(QString::fromStdString(model_.filePathAt(*photo)));
  // Filling a page other than the current one must not change the label.
  if (index == model_.currentPage()) showName(*photo);
}

QWidget* PhotoBrowseController::cellForPageAtIndex(CoverFlowView& flowView, int index) {
  SLOG_INFO("index==%d,count==%d", index, model_.count());
  if (model_.count() == 0) return nullptr;
  QWidget* cell = flowView.dequeueReusableCell();
  // The cast yields null both for an empty reuse queue and for a cell of another type; deleting a
  // null cell does nothing.
  if (!qobject_cast<PhotoPageView*>(cell)) {
    delete cell;
    cell = new PhotoPageView(&flowView);
  }
  fillPage(cell, index);
  return cell;
}

void PhotoBrowseController::didReloadCell(QWidget* cell, int index) {
  SLOG_INFO("indec=%d", index);
  fillPage(cell, index);
}

void PhotoBrowseController::didScrollToPage(int index, CoverFlowView&) {
  // The name comes from the model's page, not from `index`: with 5 photos, a scroll to 7 makes
  // page 0 current.
  if (model_.scrolledToPage(index)) showName(model_.currentPage());
}

void PhotoBrowseController::didSelectItemAtIndex(int index, CoverFlowView&) {
  SLOG_INFO("didSelectItemAtIndex: %d", index);
}

void PhotoBrowseController::toast(const char* key) {
  auto* toast = new TQToastView(L(key), queue_);
  toast->presentToastView(this);
}

void PhotoBrowseController::saveCurrentImageToPhotoAlbum() {
  if (!model_.isValidIndex(model_.currentPage())) {
    SLOG_INFO("Invalid image index!");
    return;
  }
  std::string path = model_.filePathAt(model_.currentPage());
  // Decoding is only a check; the album receives the file's path, not this image. An unreadable
  // picture is logged and shows no toast.
  if (PhotoPageView::readImage(QString::fromStdString(path)).isNull()) {
    SLOG_ERROR("not saving a picture that cannot be read");
    return;
  }
  // "Saved" only once the copy is in the album.
  toast(album_.saveImage(path).empty() ? "SaveFailed" : "Saved");
}

void PhotoBrowseController::deleteCurrentImage() {
  // The screen may be gone when the alert is answered, so the answer goes through a guarded
  // pointer.
  QPointer<PhotoBrowseController> self(this);
  UIAlertView::present("", "DELETEPhoto_MSG", {"Delete", "CANCEL"}, [self](int index, UIAlertView&) {
    if (self && index == 0) self->deleteConfirmed();
  });
}

void PhotoBrowseController::deleteConfirmed() {
  using O = PhotoBrowseModel::DeleteOutcome;
  // The callback removes the file before the model drops its list entry, so a failed removal
  // leaves the page in place.
  auto outcome = model_.deleteCurrent([this](const TQFileItem& item) { return removeLocalMediaFile(item, files_); });
  switch (outcome) {
    case O::InvalidIndex:
      return;
    case O::Failed:
      toast("DELETE_FAILED");
      return;
    default:
      break;
  }
  toast("DeleteSusccess");
  if (outcome == O::Emptied) {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
    // -1 is not a valid index, so the model returns an empty name and the label is cleared.
    showName(-1);
    flowView_->reloadData();
    return;
  }
  if (outcome == O::NextMovedIn) {
    // The page number is unchanged, so no scroll is needed, only new contents once the 500 ms have
    // passed. Cancelling the earlier timer means two quick deletions lead to one reload, timed
    // from the second.
    QPointer<PhotoBrowseController> self(this);
    reloadTimer_.cancel();
    reloadTimer_ = queue_.after(kDeleteAnimation, [self] {
      if (self && self->flowView_) self->flowView_->reloadData();
    });
    return;
  }
  // Only MovedBack gets here. Deleting index 4 of 5 photos makes 3 current, so the label, the
  // pages and the scroll position must all follow.
  showName(model_.currentPage());
  flowView_->reloadData();
  flowView_->scrollToPage(model_.currentPage());
}

}  // namespace samblor
