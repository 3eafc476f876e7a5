/*
 * Keeps a table of channel rows in step with a selection model. Taps and setters change the model
 * first and then redraw the whole table from it, so the rows hold no state of their own. The mask
 * in m_nChannels is taken from the model when Done is pressed; until then it stays the one last
 * passed in.
 */
#include "ui/viewing/UIChannelSelection.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/kit/Localization.h"
#include "ui/kit/UINavigationController.h"
#include "ui/viewing/RecordTableCells.h"

namespace samblor {

UIChannelSelection::UIChannelSelection(QWidget* parent) : UIViewController(parent) {
  setObjectName("channelSelection");
  resize(320, 385);
  setTitle(L("CHANNELS"));
  setRightBarButtonItem(UIBarButtonItem{L("Done"), [this] { onChannelSelect(); }, "channelsDone"});
  table_ = makeRecordTable(this, "channelTable");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(table_);
  connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) { tapRow(row); });
  // One unchosen channel until the owner calls setTotalChannels.
  model_.setTotalChannels(1, 0);
  reloadData();
}

void UIChannelSelection::setTotalChannels(int total, uint32_t curChannelMask) {
  model_.setTotalChannels(total, curChannelMask);
  m_nChannels = curChannelMask;
  reloadData();
}

void UIChannelSelection::addSelectChannel(int channel) {
  model_.addSelectChannel(channel);
  reloadData();
}

void UIChannelSelection::tapRow(int row) {
  if (row < 0 || row >= model_.rowCount()) return;
  model_.tapRow(row);
  reloadData();
}

void UIChannelSelection::onChannelSelect() {
  m_nChannels = model_.mask();
  if (delegate_) delegate_->onChannelSelect(m_nChannels);
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

void UIChannelSelection::reloadData() {
  table_->setRowCount(model_.rowCount());
  setRecordRow(table_, 0, L("All"), QString(), model_.selectedAll());
  // Row k stands for bit k - 1: four channels give five rows, and row 3 shows bit 2.
  for (int k = 1; k < model_.rowCount(); ++k)
    setRecordRow(table_, k, QStringLiteral("%1: %2").arg(L("DEVICE_CHANNEL")).arg(k), QString(),
                 model_.isChannelSelected(k - 1));
}

}  // namespace samblor
