/*
 * Collects a network name and password in two table rows and shows them as a symbol on a pushed
 * screen. The fields live in cells that are thrown away on each reload, so ssid_ and password_
 * carry what has to survive. The done button copies the fields into them, encodes, and lets
 * didEncode open the symbol screen from the event loop. A change of orientation rebuilds the rows.
 */
#include "ui/manage/WIFIViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "base/utilities/WiFiSSID.h"
#include "ui/kit/ListTable.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ScreenInfo.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"

namespace samblor {

namespace {
constexpr int kRowHeight = 44;
}

WIFIViewController::WIFIViewController(QWidget* parent) : UIViewController(parent) {}

WIFIViewController::~WIFIViewController() = default;

void WIFIViewController::viewDidLoad() {
  setTitle(L("TWOD_BIR"));
  setLeftBarButtonItem(UIBarButtonItem{L("NAV_BAR_TITLE"),
                                       [this] {
                                         if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
                                       },
                                       "backButton"});
  setRightBarButtonItem(UIBarButtonItem{L("SURE"), [this] { doneButtonTapped(); }, "sureButton"});
  // When no network is known, a name given earlier through setSsid stays.
  if (auto name = WiFiSSID::sharedInstance().fetchSSIDInfo()) ssid_ = QString::fromStdString(*name);

  table_ = ListTable::fill(this, "tableView", 2);
  table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  reloadData();
  landscape_ = ScreenInfo::isLandscape(size());
}

void WIFIViewController::viewWillAppear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
}

// Builds one row and hands its edit back through the reference. The cell has no parent until the
// caller gives it to the table, which then owns it.
QWidget* WIFIViewController::makeCell(const QString& objectName, const QString& labelKey,
                                      QPointer<QLineEdit>& field) {
  auto* cell = new QWidget;
  cell->setObjectName(objectName);
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(10, 0, 10, 0);
  auto* label = new QLabel(L(labelKey), cell);
  label->setProperty("tag", 1);
  auto* edit = new QLineEdit(cell);
  edit->setProperty("tag", 2);
  edit->setObjectName(objectName + "Field");
  // No autocorrection or automatic capitals: a Qt line edit has none.
  edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  edit->setAlignment(Qt::AlignCenter);
  edit->setFrame(false);
  // Return can thus end editing twice, once for the key and once for the lost focus; the handler
  // just copies the text, so a repeat changes nothing.
  connect(edit, &QLineEdit::returnPressed, edit, [edit] { edit->clearFocus(); });
  connect(edit, &QLineEdit::editingFinished, this, [this] { textFieldDidEndEditing(); });
  row->addWidget(label);
  row->addWidget(edit, 1);
  field = edit;
  return cell;
}

void WIFIViewController::reloadData() {
  // A reload can be asked for before viewDidLoad has made the table.
  if (!table_) return;
  // Cells are made anew, as the table asks for its rows again.
  table_->setCellWidget(0, 0, makeCell("viewcell1", "SSID", wifitextField_));
  viewcell1_ = table_->cellWidget(0, 0);
  // The table deletes the cell it replaces, so text typed there is lost unless it was stored
  // first.
  wifitextField_->setText(ssid_);
  table_->setCellWidget(1, 0, makeCell("viewcell", "USER_PWD", textField_));
  viewcell_ = table_->cellWidget(1, 0);
  textField_->setText(password_);
}

void WIFIViewController::textFieldDidEndEditing() {
  // Runs for both fields but stores just the password. A typed name reaches ssid_ when the done
  // button is tapped.
  if (textField_) password_ = textField_->text();
}

void WIFIViewController::doneButtonTapped() {
  if (textField_) textField_->clearFocus();
  // Reads both fields directly, so the values are current whether or not a field had the focus.
  // The null tests cover a call before the rows exist.
  if (wifitextField_) ssid_ = wifitextField_->text();
  if (textField_) password_ = textField_->text();
  encode(dataMatrixSymbolText(ssid_, password_));
}

void WIFIViewController::encode(const QString& text) {
  // The encoding itself runs here, on the calling thread; only the delivery is put off.
  std::optional<DataMatrixResult> result = encodeDataMatrix(text);
  // Delivered after the current event, not waited for; dropped if this screen is gone.
  QMetaObject::invokeMethod(this, [this, result = std::move(result)] { didEncode(result); }, Qt::QueuedConnection);
}

void WIFIViewController::didEncode(const std::optional<DataMatrixResult>& result) {
  // An empty symbol screen would leave the user waiting for a code the camera can never read.
  if (!result || result->image.isNull()) {
    UIAlertView::present("", "DM_ENCODE_FAILED", {"OK_BUTTON"});
    return;
  }
  // Destroys the symbol screen of an earlier encoding, so pointers obtained from imageView() end
  // here.
  imageView_ = std::make_unique<DMImageView>();
  imageView_->setDelegate(this);
  QPointer<DMImageView> target = imageView_.get();
  // The timer fires after this call returns, when the reference may be gone, so it takes its own
  // QImage, which shares the pixels.
  QImage image = result->image;
  // With the screen as context, the timer is dropped if that screen is destroyed during the delay.
  QTimer::singleShot(kSetImageDelayMs, imageView_.get(), [target, image] {
    if (target) target->setimage(image);
  });
  if (auto* nav = navigationController()) nav->pushViewController(imageView_.get(), false);
}

void WIFIViewController::viewDidLayoutSubviews() {
  const bool landscape = ScreenInfo::isLandscape(size());
  // A resize within the same orientation must not count as a rotation, since that would wipe the
  // typed password. The first layout has nothing to compare with and just records the state.
  if (landscape_ && *landscape_ != landscape) {
    // Stored before the reload, so that a layout caused by the new cells is not taken for another
    // rotation.
    landscape_ = landscape;
    didRotateFromInterfaceOrientation();
    return;
  }
  landscape_ = landscape;
}

void WIFIViewController::didRotateFromInterfaceOrientation() {
  // The password is not kept across a rotation; the name row shows `ssid` again.
  password_.clear();
  reloadData();
}

}  // namespace samblor
