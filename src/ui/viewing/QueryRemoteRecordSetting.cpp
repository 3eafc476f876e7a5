/*
 * Builds the form that collects a device, a channel mask, two time texts and the record types,
 * then hands them to a file list. Each setter, tap or picker result changes a member and then
 * calls reloadData, which redraws both tables from the members, so the tables hold no state of
 * their own. The channel picker answers through onChannelSelect, and the date picker through
 * pickerHideOK. onSearch needs a readable range and a device before it creates and pushes the
 * list.
 */
#include "ui/viewing/QueryRemoteRecordSetting.h"

#include <QDate>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "base/utilities/TQUtility.h"
#include "device/TQDeviceManager.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ScreenInfo.h"
#include "ui/kit/UINavigationController.h"
#include "ui/viewing/RecordTableCells.h"
#include "ui/viewing/RemoteRecodeFileList.h"

namespace samblor {

namespace {
// The same layout that dayStartText and parseRecordTime use: six numbers joined by dashes. A
// different one here would make picked times fail the range check.
constexpr const char* kTimeFormat = "yyyy-MM-dd-HH-mm-ss";
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

QueryRemoteRecordSetting::QueryRemoteRecordSetting(std::shared_ptr<Device> device, TQDeviceManager* manager,
                                                   QWidget* parent)
    : UIViewController(parent), manager_(manager) {
  setObjectName("queryRemoteRecordSetting");
  setTitle(L("QueryRemoteVideo"));
  setLeftBarButtonItem(UIBarButtonItem{L("CANCEL"), [this] { onBack(); }, "searchCancel"});
  setRightBarButtonItem(UIBarButtonItem{L("SEARCH"), [this] { onSearch(); }, "searchStart"});
  // The default range is the whole current day, from 00-00-00 to 23-59-59, which passes
  // isSearchableRange unchanged.
  const QDate today = QDate::currentDate();
  m_stTime = dayStartText(today.year(), today.month(), today.day());
  m_enTime = dayEndText(today.year(), today.month(), today.day());

  rangeTable_ = makeRecordTable(this, "searchRangeTable");
  typeTable_ = makeRecordTable(this, "recordTypeTable");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(rangeTable_, 3);
  layout->addWidget(typeTable_, 5);
  connect(rangeTable_, &QTableWidget::cellClicked, this, [this](int row, int) { tapRow(0, row); });
  connect(typeTable_, &QTableWidget::cellClicked, this, [this](int row, int) { tapRow(1, row); });
  rangeTable_->setRowCount(3);
  typeTable_->setRowCount(RecordTypeSelection::kRows);
  // Goes last, because it ends in reloadData, which fills rows of both tables; they must exist
  // with their row counts set.
  setDevice(std::move(device));
}

QueryRemoteRecordSetting::~QueryRemoteRecordSetting() {
  if (picker_) delete picker_.data();
}

void QueryRemoteRecordSetting::setDevice(int deviceId) {
  TQDeviceManager& m = manager_ ? *manager_ : TQDeviceManager::sharedInstance();
  setDevice(m.deviceWithId(deviceId));
}

void QueryRemoteRecordSetting::setDevice(std::shared_ptr<Device> device) {
  m_objDevice = std::move(device);
  // A new device resets the choice to all of its channels, as a mask chosen for another device may
  // not fit its channel count.
  m_nChannels = m_objDevice ? everyChannelMask(m_objDevice->channelNum()) : 0;
  reloadData();
}

void QueryRemoteRecordSetting::setStartTime(const std::string& t) {
  m_stTime = t;
  reloadData();
}

void QueryRemoteRecordSetting::setEndTime(const std::string& t) {
  m_enTime = t;
  reloadData();
}

void QueryRemoteRecordSetting::onBack() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(false);
}

void QueryRemoteRecordSetting::onChannelSelect(uint32_t channelMask) {
  m_nChannels = channelMask;
  reloadData();
}

void QueryRemoteRecordSetting::onSearch() {
  // Both times must be readable, the start before the end, and both on the same day; otherwise
  // nothing is stored and no list opens.
  if (!isSearchableRange(m_stTime, m_enTime)) {
    TQUtility::showAlert("", "DATEERROR");
    return;
  }
  m_nSearchType = m_alarmTypeSelections.searchType();
  // Without a device the search type has been stored, but the current list stays and no screen is
  // pushed.
  if (!m_objDevice) return;
  // The list of an earlier search has been popped by now; it stopped its connection then.
  fileList_ = std::make_unique<RemoteRecodeFileList>(manager_);
  if (auto* nav = navigationController()) nav->pushViewController(fileList_.get(), true);
  fileList_->setDeviceItem(m_objDevice, m_nChannels, m_nSearchType, m_stTime, m_enTime);
}

void QueryRemoteRecordSetting::tapRow(int section, int row) {
  if (section == 1) {
    m_alarmTypeSelections.tap(row);
    reloadData();
    return;
  }
  switch (row) {
    case 0: {
      channelSelection_ = std::make_unique<UIChannelSelection>();
      // The current mask goes in so that the picker opens with the earlier choice marked; one
      // channel is offered when there is no device.
      channelSelection_->setTotalChannels(m_objDevice ? m_objDevice->channelNum() : 1, m_nChannels);
      channelSelection_->setDelegate(this);
      if (auto* nav = navigationController()) nav->pushViewController(channelSelection_.get(), true);
      break;
    }
    case 1: showDatePicker(true); break;
    case 2: showDatePicker(false); break;
    default: break;
  }
}

void QueryRemoteRecordSetting::showDatePicker(bool startTime) {
  // Remembers which row the picker is for; pickerHideOK reads it to decide which time to
  // overwrite.
  isStartTime = startTime;
  if (picker_) delete picker_.data();
  auto* sheet = new QDialog(this);
  sheet->setObjectName("datePicker");
  sheet->setWindowTitle(L("Date_Time"));
  auto* layout = new QVBoxLayout(sheet);
  auto* done = new QPushButton(L("Done"), sheet);
  done->setObjectName("datePickerDone");
  layout->addWidget(done, 0, Qt::AlignRight);
  auto* edit = new QDateTimeEdit(sheet);
  edit->setObjectName("datePickerEdit");
  edit->setDisplayFormat(kTimeFormat);
  // A tablet's picker starts at the row's time, a phone's at the current time.
  if (ScreenInfo::isPad()) {
    const QDateTime shown = QDateTime::fromString(q(startTime ? m_stTime : m_enTime), kTimeFormat);
    edit->setDateTime(shown.isValid() ? shown : QDateTime::currentDateTime());
  } else {
    edit->setDateTime(QDateTime::currentDateTime());
  }
  layout->addWidget(edit);
  connect(done, &QPushButton::clicked, this, [this] { pickerHideOK(); });
  picker_ = sheet;
  pickerEdit_ = edit;
  sheet->setModal(true);
  sheet->show();
}

void QueryRemoteRecordSetting::pickerHideOK() {
  // Both pointers are cleared below, so a second call, or one with no picker open, changes
  // nothing.
  if (!picker_ || !pickerEdit_) return;
  const std::string picked = pickerEdit_->dateTime().toString(kTimeFormat).toStdString();
  if (isStartTime) m_stTime = picked;
  else m_enTime = picked;
  picker_->hide();
  // Deletion is deferred because this runs inside the click signal of a button the dialog owns;
  // deleting the dialog here would destroy the sender during its own signal.
  picker_->deleteLater();
  picker_ = nullptr;
  pickerEdit_ = nullptr;
  reloadData();
}

void QueryRemoteRecordSetting::reloadData() {
  const uint32_t all = m_objDevice ? everyChannelMask(m_objDevice->channelNum()) : 0;
  // With four channels the full mask is 0xF and shows as "All", 0x5 shows as "[1,3]" and 0 as
  // "[NULL]". Without a device both masks are normally 0, which also reads "All".
  const QString channels = m_nChannels == all ? L("All") : q(channelMaskToString(m_nChannels));
  setRecordRow(rangeTable_, 0, L("CHANNEI_ID"), channels, false);
  setRecordRow(rangeTable_, 1, L("START_TIME"), m_stTime.empty() ? L("TODAY") : q(m_stTime), false);
  setRecordRow(rangeTable_, 2, L("END_TIME"), m_enTime.empty() ? L("TODAY") : q(m_enTime), false);
  for (int row = 0; row < RecordTypeSelection::kRows; ++row)
    setRecordRow(typeTable_, row, L(RecordTypeSelection::keyForRow(row)), QString(),
                 m_alarmTypeSelections.isSelected(row));
}

}  // namespace samblor
