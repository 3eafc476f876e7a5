#pragma once
// The channel picker of the record search form: an "All" row and one row per channel; "Done"
// reports the chosen mask to the delegate and pops the picker.

#include <cstdint>

#include "ui/kit/UIViewController.h"
#include "ui/viewing/RemoteRecordRules.h"

class QTableWidget;

namespace samblor {

class UIChannelSelectionDelegate {
 public:
  virtual ~UIChannelSelectionDelegate() = default;
  virtual void onChannelSelect(uint32_t channelMask) = 0;
};

class UIChannelSelection : public UIViewController {
  Q_OBJECT
 public:
  explicit UIChannelSelection(QWidget* parent = nullptr);

  void setTotalChannels(int total, uint32_t curChannelMask);
  void addSelectChannel(int channel);
  // The "Done" button.
  void onChannelSelect();
  // As a tap on the row (0 = "All").
  void tapRow(int row);

  UIChannelSelectionDelegate* delegate() const { return delegate_; }
  void setDelegate(UIChannelSelectionDelegate* d) { delegate_ = d; }
  uint32_t channels() const { return m_nChannels; }
  const ChannelSelectionModel& model() const { return model_; }
  QTableWidget* table() const { return table_; }

 private:
  void reloadData();

  UIChannelSelectionDelegate* delegate_ = nullptr;
  uint32_t m_nChannels = 0;
  ChannelSelectionModel model_;
  QTableWidget* table_;
};

}  // namespace samblor
