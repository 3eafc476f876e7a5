#pragma once
// The record search form: a time range within one day, the channels (chosen on a picker) and the
// record types. The search button checks the range and opens the file list with the choices.

#include <QPointer>
#include <memory>
#include <string>

#include "device/Device.h"
#include "ui/kit/UIViewController.h"
#include "ui/viewing/RemoteRecordRules.h"
#include "ui/viewing/UIChannelSelection.h"

#include <QDateTimeEdit>
#include <QDialog>
class QTableWidget;

namespace samblor {

class RemoteRecodeFileList;
class TQDeviceManager;

class QueryRemoteRecordSetting : public UIViewController, public UIChannelSelectionDelegate {
  Q_OBJECT
 public:
  // `device` may be given now or later with setDevice; `manager` is where device ids are looked
  // up (the shared list when null).
  explicit QueryRemoteRecordSetting(std::shared_ptr<Device> device = nullptr, TQDeviceManager* manager = nullptr,
                                    QWidget* parent = nullptr);
  ~QueryRemoteRecordSetting() override;

  void setDevice(int deviceId);
  void setDevice(std::shared_ptr<Device> device);
  void onBack();
  void onSearch();
  void onChannelSelect(uint32_t channelMask) override;
  // As a tap on a row: section 0 (channels, start, end) or 1 (record types).
  void tapRow(int section, int row);
  // The date picker's "Done".
  void pickerHideOK();

  const std::shared_ptr<Device>& device() const { return m_objDevice; }
  uint32_t channels() const { return m_nChannels; }
  const std::string& startTime() const { return m_stTime; }
  const std::string& endTime() const { return m_enTime; }
  void setStartTime(const std::string& t);
  void setEndTime(const std::string& t);
  uint32_t searchType() const { return m_nSearchType; }
  const RecordTypeSelection& recordTypes() const { return m_alarmTypeSelections; }
  QTableWidget* table(int section) const { return section == 0 ? rangeTable_ : typeTable_; }
  UIChannelSelection* channelSelection() const { return channelSelection_.get(); }
  RemoteRecodeFileList* fileList() const { return fileList_.get(); }
  QDialog* datePicker() const { return picker_; }
  QDateTimeEdit* datePickerEdit() const { return pickerEdit_; }

 private:
  void reloadData();
  void showDatePicker(bool isStartTime);

  TQDeviceManager* manager_;
  std::shared_ptr<Device> m_objDevice;
  uint32_t m_nChannels = 0;
  std::string m_stTime, m_enTime;
  RecordTypeSelection m_alarmTypeSelections;
  uint32_t m_nSearchType = 0;
  bool isStartTime = true;
  QTableWidget* rangeTable_;
  QTableWidget* typeTable_;
  std::unique_ptr<UIChannelSelection> channelSelection_;
  std::unique_ptr<RemoteRecodeFileList> fileList_;
  QPointer<QDialog> picker_;
  QPointer<QDateTimeEdit> pickerEdit_;
};

}  // namespace samblor
