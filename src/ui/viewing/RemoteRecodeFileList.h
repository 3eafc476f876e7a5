#pragma once
// The remote record file list: one record search on a device over a connection of its own, the
// names found in arrival order, and the playback screen for a tapped name.
//
// Threads. The connection starts and stops on the list's control queue, never on the main
// thread; the progress overlay covers the list meanwhile and the bar's cancel ends the search.
// The connection's callbacks arrive on its network threads: they send the login and the search
// there, and hand answers to the main queue without waiting for it. The catalogue lives on the
// main queue and is bounded.

#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/Device.h"
#include "device/controller/queryRecordDelegate.h"
#include "platform/SerialQueue.h"
#include "ui/kit/UIViewController.h"
#include "ui/viewing/RemoteRecordRules.h"

class QLabel;
class QListWidget;

namespace samblor {

class DataController;
class PlayRemoteRecordController;
class TQDeviceManager;

class RemoteRecodeFileList : public UIViewController, public queryRecordDelegate {
  Q_OBJECT
 public:
  // `manager` is where device ids are looked up (the shared list when null).
  explicit RemoteRecodeFileList(TQDeviceManager* manager = nullptr, QWidget* parent = nullptr);
  ~RemoteRecodeFileList() override;

  // Stores the search and starts it.
  void setDeviceItem(std::shared_ptr<Device> device, uint32_t channelMask, uint32_t searchType,
                     const std::string& startTime, const std::string& endTime);
  void viewWillDisappear(bool animated) override;
  // The bar's cancel while the search runs.
  void cancelSearch();
  // As a tap on the row: opens the playback screen for its name.
  void tableViewDidSelectRow(int row);

  // ---- queryRecordDelegate (network threads)
  void queryRemoteRecorddidConnect(const std::string& udid, int deviceId) override;
  void queryRemoteRecord() override;
  void deviceDidReceiveSearchResp(Device* device, const TLV_V_SearchFileResponse& resp, int tag) override;
  void deviceDidReceiveFileInfo(Device* device, const TLV_V_FileInfo& info, int tag) override;
  void queryRemoteRecorddiddisConnect() override;

  // ---- state (main thread)
  const RemoteRecordCatalogue& catalogue() const { return catalogue_; }
  bool isSearching() const { return searching_; }
  QListWidget* table() const { return table_; }
  QLabel* cappedNote() const { return cappedNote_; }
  PlayRemoteRecordController* player() const { return player_.get(); }
  DataController& dataController() const;
  const std::shared_ptr<Device>& device() const { return m_objDevice; }
  // True when no start or stop is queued or running on the control queue (tests).
  bool isControlIdle() const { return controlPending_ == 0; }

 private:
  struct Control;
  void stopSearch();
  void endSearching();
  void reloadData();
  void onMain(std::function<void()> work);
  void runControl(std::function<void(DataController&)> work);
  void apply(RemoteRecordCatalogue::Step step);

  TQDeviceManager* manager_;
  std::shared_ptr<Control> control_;
  std::unique_ptr<SerialQueue> controlQueue_;
  std::atomic<int> controlPending_{0};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::atomic<uint64_t> session_{0};

  std::mutex requestMutex_;
  std::optional<TLV_V_SearchFileRequest> request_;  // what queryRemoteRecord sends

  // main thread
  std::shared_ptr<Device> m_objDevice;
  uint32_t m_nChannelMask = 0;
  uint32_t m_nSearchType = 0;
  std::string m_strStartTime, m_strEndTime;
  RemoteRecordCatalogue catalogue_;
  bool searching_ = false;
  bool stopped_ = true;
  QListWidget* table_;
  QLabel* cappedNote_;
  std::unique_ptr<PlayRemoteRecordController> player_;
};

}  // namespace samblor
