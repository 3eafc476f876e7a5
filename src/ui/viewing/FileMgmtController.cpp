/*
 * Draws the lists the model describes and turns clicks, drags, keys and scrolling into calls on
 * it. Actions go to the model first, then the screen is redrawn from its new state: updateChrome()
 * for title, buttons and hints, reloadTable() for rows. The photo and record lists are kept by the
 * two child screens, which the model reaches through this class. Scrolling by hand ends, after a
 * short pause timed by settle_, in scrollViewDidEndDecelerating(); moves made by the code itself
 * are masked by snapping_. Row clicks that lead to a refill are queued.
 */
#include "ui/viewing/FileMgmtController.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "platform/Settings.h"
#include "ui/kit/BundleImage.h"
#include "ui/kit/Localization.h"
#include "ui/kit/TQToastView.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/viewing/MediaPlayController.h"
#include "ui/viewing/PhotoBrowseController.h"

namespace samblor {

namespace {

QPixmap resourceImage(const char* name) {
  return bundleImage(name, QSize(24, 24));
}

// One table row: icon, name and detail line, and the delete button shown while editing.
QWidget* makeRowWidget(const FileMgmtModel::Row& row, bool editing, std::function<void()> onDelete) {
  auto* widget = new QWidget;
  auto* layout = new QHBoxLayout(widget);
  // A folder row starts at 4, a file row with indentation 1 at 4 + 16 = 20.
  layout->setContentsMargins(4 + row.indentation * 16, 2, 4, 2);
  auto* icon = new QLabel(widget);
  icon->setObjectName("rowImage");
  icon->setPixmap(resourceImage(row.image.c_str()).scaled(24, 24, Qt::KeepAspectRatio));
  icon->setFixedSize(24, 24);
  layout->addWidget(icon);
  auto* texts = new QVBoxLayout;
  auto* name = new QLabel(QString::fromStdString(row.text), widget);
  name->setObjectName("rowText");
  // A name that looks like markup is shown as it is.
  name->setTextFormat(Qt::PlainText);
  texts->addWidget(name);
  if (row.isFile) {
    QFont bold("Verdana", 14);
    bold.setBold(true);
    name->setFont(bold);
    auto* detail = new QLabel(QString::fromStdString(row.detail), widget);
    detail->setObjectName("rowDetail");
    detail->setTextFormat(Qt::PlainText);
    detail->setFont(QFont("Verdana", 12));
    texts->addWidget(detail);
  }
  layout->addLayout(texts, 1);
  auto* remove = new QPushButton(L("Delete"), widget);
  remove->setObjectName("rowDelete");
  remove->setVisible(editing);
  QObject::connect(remove, &QPushButton::clicked, widget, [onDelete = std::move(onDelete)] { onDelete(); });
  layout->addWidget(remove);
  return widget;
}

}  // namespace

// The child screens are declared before model_, so they exist before it and outlast it. The model
// gets *this while it is still being built, so its constructor must not call back.
FileMgmtController::FileMgmtController(const FileManager& files, PhotoAlbum& album, DispatchQueue& queue,
                                       QWidget* parent)
    : UIViewController(parent),
      files_(files),
      queue_(queue),
      photoBrowseController_(std::make_unique<PhotoBrowseController>(files, album, queue)),
      mediaPlayController_(std::make_unique<MediaPlayController>(album, queue)),
      model_(files, *this) {
  setObjectName("FileMgmtController");
  settle_.setSingleShot(true);
  // Each scroll step starts the 150 ms again, so the pager settles once the steps stop.
  settle_.setInterval(150);
  connect(&settle_, &QTimer::timeout, this, [this] { scrollViewDidEndDecelerating(); });
}

FileMgmtController::~FileMgmtController() {
  // The child screens may still be on a navigation stack; they leave it as they go.
  settle_.stop();
}

// The model hands its photos over here and reads them back for the table, so a row's index is also
// the index the browser is given.
void FileMgmtController::setPhotos(TQFileItemList photos) { photoBrowseController_->setPhotos(std::move(photos)); }
TQFileItemList FileMgmtController::photos() const { return photoBrowseController_->photos(); }
void FileMgmtController::setRecords(TQFileItemList records) {
  mediaPlayController_->setRecords(std::move(records));
}
TQFileItemList FileMgmtController::records() const { return mediaPlayController_->records(); }

void FileMgmtController::viewDidLoad() {
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  pages_ = new QWidget;
  scroll_->setWidget(pages_);

  // Both pages are built alike. The references fill in the members, while the click handler copies
  // list and which, as it outlives this call.
  auto makePage = [this](QWidget*& page, QLabel*& header, QListWidget*& list, Table which, const char* name) {
    page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, kHintHeight);
    column->setSpacing(0);
    header = new QLabel(page);
    header->setObjectName(QString(name) + "Header");
    header->setFixedHeight(kHeaderHeight);
    header->setAlignment(Qt::AlignCenter);
    header->setStyleSheet("background: white; color: black;");
    column->addWidget(header);
    list = new QListWidget(page);
    list->setObjectName(name);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list itself gets the Delete key, its viewport the mouse events; eventFilter() needs
    // both.
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    column->addWidget(list, 1);
    // Handled after the click is over: opening a folder refills the list that sent it.
    connect(list, &QListWidget::itemClicked, this, [this, which, list](QListWidgetItem* item) {
      // The row number is taken now, since the item may be gone when the queued call runs; the
      // model checks the number again.
      int row = list->row(item);
      QMetaObject::invokeMethod(this, [this, which, row] { didSelectRow(which, row); }, Qt::QueuedConnection);
    });
  };
  makePage(photoPage_, photoHeader_, photoTable_, Table::Photo, "photoTable");
  makePage(recordPage_, recordHeader_, recordTable_, Table::Record, "recordTable");

  leftLab_ = new QPushButton(this);
  leftLab_->setObjectName("leftLab");
  leftLab_->setFlat(true);
  rightLab_ = new QPushButton(this);
  rightLab_->setObjectName("rightLab");
  rightLab_->setFlat(true);
  connect(leftLab_, &QPushButton::clicked, this, [this] { scrollToPage(0); });
  connect(rightLab_, &QPushButton::clicked, this, [this] { scrollToPage(1); });

  connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Moves made by snapTo() and scrollToPage() are not the user's and must not start the timer.
    if (snapping_) return;
    if (!model_.pagingEnabled()) {
      snapTo(model_.currentPage());  // the pager stays put while a folder is open
      return;
    }
    if (value != pageOffset()) settle_.start();
  });

  setLeftBarButtonItem(UIBarButtonItem{L("NAV_BAR_TITLE"), [this] { closeButtonTapped(); }, "backBt"});
  updateChrome();
  layoutPager();
}

void FileMgmtController::viewWillAppear(bool) {
  // The calls below use the widgets, so they must exist first; the model then reads the folders
  // before the tables are drawn.
  loadViewIfNeeded();
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
  model_.viewWillAppear();
  layoutPager();
  updateChrome();
  reloadTables();
}

void FileMgmtController::viewDidLayoutSubviews() {
  if (scroll_) layoutPager();
}

int FileMgmtController::pageOffset() const { return model_.currentPage() * std::max(1, width()); }

void FileMgmtController::snapTo(int page) {
  snapping_ = true;
  scroll_->horizontalScrollBar()->setValue(page * std::max(1, width()));
  snapping_ = false;
}

void FileMgmtController::layoutPager() {
  int w = std::max(1, width()), h = height();
  scroll_->setGeometry(0, 0, w, h);
  // Twice the view's width gives a scroll range of 0 to w, with one page at each end.
  pages_->resize(2 * w, h);
  photoPage_->setGeometry(0, 0, w, h);
  recordPage_->setGeometry(w, 0, w, h);
  leftLab_->setGeometry(0, h - kHintHeight, w / 2, kHintHeight);
  // Takes the odd pixel: at width 401 the halves are 200 and 201.
  rightLab_->setGeometry(w / 2, h - kHintHeight, w - w / 2, kHintHeight);
  leftLab_->raise();
  rightLab_->raise();
  // A page's offset depends on the width: page 1 sits at 400 in a view 400 wide and at 500 once it
  // is 500 wide, so each layout snaps again.
  snapTo(model_.currentPage());
}

void FileMgmtController::updateChrome() {
  leftLab_->setText(model_.leftLabKey().empty() ? QString() : L(QString::fromStdString(model_.leftLabKey())));
  rightLab_->setText(model_.rightLabKey().empty() ? QString() : L(QString::fromStdString(model_.rightLabKey())));
  // An empty key means there is no page on that side, or a folder is open.
  leftLab_->setEnabled(!model_.leftLabKey().empty());
  rightLab_->setEnabled(!model_.rightLabKey().empty());
  if (model_.showsFolderBarItems()) {
    setTitle(QString("%1|%2").arg(L("SAMBLOR"), L("Local")));
  } else {
    setTitle(QString::fromStdString(model_.titleText()));
  }
  setRightBarButtonItem(UIBarButtonItem{L(QString::fromStdString(model_.editButtonKey())),
                                        [this] { editButtonTapped(); }, "button"});
  QString header = L(QString::fromStdString(model_.sectionHeaderKey()));
  photoHeader_->setText(header);
  recordHeader_->setText(header);
}

void FileMgmtController::reloadTable(Table which) {
  // With a folder open this reads its files again, so the row count below must be asked after it.
  model_.reloadTable(which);
  QListWidget* list = table(which);
  list->clear();
  int rows = model_.numberOfRows(which);
  for (int i = 0; i < rows; ++i) {
    auto row = model_.row(which, i);
    auto* item = new QListWidgetItem(list);
    item->setData(Qt::AccessibleTextRole, QString::fromStdString(row.text));
    QPointer<FileMgmtController> self(this);
    // Deleting refills the list, so it waits until the row's button has finished its click.
    QWidget* widget = makeRowWidget(row, model_.isEditing(), [self, which, list, item] {
      // Asked at the click and not in the queued call, while the item still exists.
      int index = list->row(item);
      QMetaObject::invokeMethod(
          self, [self, which, index] { if (self) self->commitDeleteRow(which, index); }, Qt::QueuedConnection);
    });
    item->setSizeHint(QSize(0, widget->sizeHint().height()));  // rows take the table's width
    list->setItemWidget(item, widget);
  }
}

void FileMgmtController::reloadTables() {
  reloadTable(Table::Photo);
  reloadTable(Table::Record);
}

// A page beyond either end is held back by the scroll bar's range: at width 400 a step from page 1
// to 2 asks for 800 and stops at 400, so page 1 stays.
void FileMgmtController::scrollToPage(int page) {
  if (!scroll_ || !model_.pagingEnabled()) return;
  snapping_ = true;
  scroll_->horizontalScrollBar()->setValue(page * std::max(1, width()));
  snapping_ = false;
  // The flag kept the timer from starting, so the settling is done here.
  scrollViewDidEndDecelerating();
}

void FileMgmtController::scrollViewDidEndDecelerating() {
  settle_.stop();
  auto page = model_.scrollViewDidEndDecelerating(scroll_->horizontalScrollBar()->value(), std::max(1, width()));
  // No page means a folder is open and nothing is to move.
  if (!page) return;
  snapTo(*page);
  updateChrome();
  reloadTables();
}

void FileMgmtController::didSelectRow(Table which, int row) {
  auto action = model_.didSelectRow(which, row);
  switch (action.kind) {
    case FileMgmtModel::Action::OpenedFolder:
      updateChrome();
      reloadTable(which);
      break;
    case FileMgmtModel::Action::ShowPhoto:
      photoBrowseController_->setCurrentPage(action.index);
      // The navigation stack gets a plain pointer; the screen stays owned here and is used again
      // for the next photo.
      if (auto* nav = navigationController()) nav->pushViewController(photoBrowseController_.get(), false);
      break;
    case FileMgmtModel::Action::PlayRecord:
      mediaPlayController_->playRecordAtIndex(action.index);
      if (auto* nav = navigationController()) nav->pushViewController(mediaPlayController_.get(), false);
      break;
    default:
      break;
  }
}

void FileMgmtController::closeButtonTapped() {
  // Noted before the model goes back to the folders, as it tells which table was showing files.
  int before = model_.currentFileType();
  auto action = model_.closeButtonTapped();
  if (action.kind == FileMgmtModel::Action::PopScreen) {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
    return;
  }
  updateChrome();
  reloadTable(before == FileMgmtModel::kRecordFiles ? Table::Record : Table::Photo);
}

void FileMgmtController::editButtonTapped() {
  model_.editButtonTapped();
  updateChrome();
  // Shows or hides the buttons on the rows already there instead of filling the tables again, so
  // scroll position and selection stay.
  for (QListWidget* list : {photoTable_, recordTable_}) {
    for (int i = 0; i < list->count(); ++i) {
      if (QWidget* row = list->itemWidget(list->item(i))) {
        if (auto* remove = row->findChild<QPushButton*>("rowDelete")) remove->setVisible(model_.isEditing());
      }
    }
  }
}

void FileMgmtController::toast(const char* key) {
  auto* toast = new TQToastView(L(key), queue_);
  toast->presentToastView(this);
}

void FileMgmtController::commitDeleteRow(Table which, int row) {
  // This may run from the event loop after the click, when the tables can have changed.
  if (row < 0 || row >= model_.numberOfRows(which)) return;
  if (!model_.commitDelete(which, row)) {
    toast("DELETE_FAILED");  // the file stays, and so does its row
    return;
  }
  reloadTable(which);
}

void FileMgmtController::askToDeleteRow(Table which, int row) {
  if (row < 0 || row >= model_.numberOfRows(which)) return;
  const auto shown = model_.row(which, row);
  const char* message = !shown.isFile ? "DELETEFolder_MSG" : which == Table::Photo ? "DELETEPhoto_MSG" : "DELETERecord_MSG";
  QPointer<FileMgmtController> self(this);
  UIAlertView::present("", message, {"Delete", "CANCEL"}, [self, which, row, shown](int index, UIAlertView&) {
    // Index 0 is Delete, the first button given above.
    if (!self || index != 0) return;
    // The tables may have changed while the alert was open.
    if (row >= self->model_.numberOfRows(which)) return;
    const auto now = self->model_.row(which, row);
    // The row number alone could point to another entry by now: if row 2 was folder A and a refill
    // put B there, nothing is deleted.
    if (now.text != shown.text || now.isFile != shown.isFile) return;
    self->commitDeleteRow(which, row);
  });
}

bool FileMgmtController::eventFilter(QObject* watched, QEvent* event) {
  // A sideways drag over a table swipes the pager, as a finger would.
  if (watched == photoTable_->viewport() || watched == recordTable_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      dragStart_ = static_cast<QMouseEvent*>(event)->position().toPoint();
    } else if (event->type() == QEvent::MouseButtonRelease && dragStart_) {
      QPoint delta = static_cast<QMouseEvent*>(event)->position().toPoint() - *dragStart_;
      dragStart_.reset();
      // At width 400 a swipe must go more than 100 sideways and over twice as far as up or down:
      // 120 by 50 counts, 120 by 70 does not.
      if (std::abs(delta.x()) > width() / 4 && std::abs(delta.x()) > 2 * std::abs(delta.y())) {
        // Dragging to the left brings in the page on the right.
        if (model_.pagingEnabled()) scrollToPage(model_.currentPage() + (delta.x() < 0 ? 1 : -1));
        return true;  // a swipe is no tap on a row
      }
    }
    return UIViewController::eventFilter(watched, event);
  }
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    for (Table which : {Table::Photo, Table::Record}) {
      // currentRow() is -1 when no row is current, and the key then goes on to the list.
      if (watched == table(which) && table(which)->currentRow() >= 0) {
        askToDeleteRow(which, table(which)->currentRow());
        return true;
      }
    }
  }
  return UIViewController::eventFilter(watched, event);
}

}  // namespace samblor
