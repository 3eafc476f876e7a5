/*
 * Runs one search at a time and turns the connection's callbacks into rows. setDeviceItem stores
 * the request, raises the session number and queues the blocking start; the callbacks then send
 * the login and the stored request. Answers hop to the main queue, pass through the catalogue, and
 * its verdict reaches apply, which redraws or ends the search. The session number is what lets
 * queued work notice that a newer search has taken over.
 */
#include "ui/viewing/RemoteRecodeFileList.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "device/TQDeviceManager.h"
#include "device/controller/DataController.h"
#include "platform/Log.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UINavigationController.h"
#include "ui/viewing/PlayRemoteRecordController.h"

namespace samblor {

// The search connection and the start in flight, shared with the block that ends a blocking
// start from a global-queue thread.
struct RemoteRecodeFileList::Control {
  std::unique_ptr<DataController> dc = std::make_unique<DataController>();
  // Guards inFlight. A stop made under this lock also keeps the start from being marked as
  // finished until the stop returns.
  std::mutex mutex;
  uint64_t inFlight = 0;  // session whose startLive is running; 0 when none
};

RemoteRecodeFileList::RemoteRecodeFileList(TQDeviceManager* manager, QWidget* parent)
    : UIViewController(parent), manager_(manager), control_(std::make_shared<Control>()),
      controlQueue_(std::make_unique<SerialQueue>("com.samblor.recordsearch")) {
  setObjectName("remoteRecodeFileList");
  setStyleSheet("background: white;");
  control_->dc->setQueryRecordDelegate(this);
  table_ = new QListWidget(this);
  table_->setObjectName("recordFileTable");
  table_->setTextElideMode(Qt::ElideMiddle);
  table_->setUniformItemSizes(true);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  cappedNote_ = new QLabel(this);
  cappedNote_->setObjectName("recordListCapped");
  cappedNote_->setWordWrap(true);
  cappedNote_->setText(
      L("RECORD_LIST_CAPPED").replace("%d", QString::number(RemoteRecordCatalogue::kMaxFiles)));
  cappedNote_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(cappedNote_);
  layout->addWidget(table_, 1);
  connect(table_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    tableViewDidSelectRow(table_->row(item));
  });
}

RemoteRecodeFileList::~RemoteRecodeFileList() {
  // Queued starts compare their session with this one, so those not yet begun skip startLive.
  ++session_;
  DataController& dc = *control_->dc;
  dc.setQueryRecordDelegate(nullptr);
  // Ends a start that is still connecting, so the control queue can finish.
  dc.stopLive();
  // The queued jobs use `this`, so the queue is ended while the members they touch still exist.
  controlQueue_.reset();
  {
    // A stop block still waiting on the global queue holds the shared Control; with 0 here it
    // finds no matching session and leaves the connection alone.
    std::lock_guard lock(control_->mutex);
    control_->inFlight = 0;
  }
  dc.stopLive();
  ProgressOverlay::hideHUDForView(this);
}

DataController& RemoteRecodeFileList::dataController() const { return *control_->dc; }

void RemoteRecodeFileList::onMain(std::function<void()> work) {
  // The block holds only a weak reference, so work that reaches the main queue after the list is
  // gone is dropped instead of touching freed members.
  std::weak_ptr<int> alive = alive_;
  mainQueue().async([alive, work = std::move(work)] {
    if (alive.lock()) work();
  });
}

void RemoteRecodeFileList::runControl(std::function<void(DataController&)> work) {
  // Counted before queuing, so isControlIdle also covers jobs that are still waiting.
  ++controlPending_;
  auto control = control_;
  controlQueue_->async([this, control, work = std::move(work)] {
    work(*control->dc);
    --controlPending_;
  });
}

void RemoteRecodeFileList::setDeviceItem(std::shared_ptr<Device> device, uint32_t channelMask, uint32_t searchType,
                                         const std::string& startTime, const std::string& endTime) {
  if (!device) return;
  // Must come before the session is raised: stopSearch captures the current number to find the
  // start it has to end.
  if (!stopped_) stopSearch();
  m_objDevice = device;
  m_nChannelMask = channelMask;
  m_nSearchType = searchType;
  m_strStartTime = startTime;
  m_strEndTime = endTime;
  {
    // queryRemoteRecord reads the request on a network thread, hence the lock. An unreadable time
    // leaves it empty.
    std::lock_guard lock(requestMutex_);
    request_ = buildSearchRecord(channelMask, searchType, startTime, endTime);
  }
  catalogue_.clear();
  reloadData();
  const uint64_t session = ++session_;
  searching_ = true;
  stopped_ = false;
  ProgressOverlay::showHUDAddedTo(this, L("RECORD_SEARCHING"));
  setRightBarButtonItem(UIBarButtonItem{L("CANCEL"), [this] { cancelSearch(); }, "recordSearchCancel"});
  auto control = control_;
  // The start blocks (device-server look-up, cloud query): on the control queue.
  runControl([this, control, device, session](DataController& dc) {
    // A start that waited behind other jobs while a newer search began is skipped; with session 2
    // current, the job of session 1 does nothing.
    if (session_ != session) return;
    {
      std::lock_guard lock(control->mutex);
      // Published before the blocking call, so that stopSearch can see from another thread that
      // this start is running.
      control->inFlight = session;
    }
    dc.startLive(device, 1);
    std::lock_guard lock(control->mutex);
    control->inFlight = 0;
  });
}

void RemoteRecodeFileList::endSearching() {
  if (!searching_) return;
  searching_ = false;
  ProgressOverlay::hideHUDForView(this);
  setRightBarButtonItem(std::nullopt);
}

void RemoteRecodeFileList::stopSearch() {
  endSearching();
  if (stopped_) return;
  stopped_ = true;
  // This stop waits its turn behind the start on the serial queue, so it also covers a connection
  // that has just been established.
  runControl([](DataController& dc) { dc.stopLive(); });
  // A start still connecting is ended at once from another thread rather than waited for.
  auto control = control_;
  const uint64_t session = session_;
  globalQueue().async([control, session] {
    std::lock_guard lock(control->mutex);
    // The comparison keeps a late block from ending the start of a newer search: a block for
    // session 1 does nothing once inFlight is 2 or 0.
    if (control->inFlight == session) control->dc->stopLive();
  });
}

void RemoteRecodeFileList::cancelSearch() { stopSearch(); }

void RemoteRecodeFileList::viewWillDisappear(bool) { stopSearch(); }

// Done and KeptAndDone end the search; Dropped leaves the rows as they are, so nothing is redrawn.
void RemoteRecodeFileList::apply(RemoteRecordCatalogue::Step step) {
  if (step == RemoteRecordCatalogue::Step::Done || step == RemoteRecordCatalogue::Step::KeptAndDone) stopSearch();
  if (step != RemoteRecordCatalogue::Step::Dropped) reloadData();
}

void RemoteRecodeFileList::reloadData() {
  const int rows = catalogue_.rowCount();
  // Names are only appended during a search, so only the missing rows are added: with 40 shown and
  // 41 known, one is. Fewer names than rows means the catalogue was cleared, and the table starts
  // afresh.
  if (table_->count() > rows) table_->clear();
  const auto& files = catalogue_.files();
  for (int i = table_->count(); i < rows; ++i) table_->addItem(QString::fromStdString(files[static_cast<size_t>(i)]));
  cappedNote_->setVisible(catalogue_.capped());
}

void RemoteRecodeFileList::tableViewDidSelectRow(int row) {
  if (row < 0 || row >= catalogue_.rowCount() || !m_objDevice) return;
  // An earlier playback screen has been popped by now and stopped its playback then.
  if (player_) player_.release()->deleteLater();
  player_ = std::make_unique<PlayRemoteRecordController>(manager_);
  if (auto* nav = navigationController()) nav->pushViewController(player_.get(), true);
  player_->PlayRemoteRecord(m_objDevice, 0, catalogue_.files()[static_cast<size_t>(row)]);
}

// ---- connection callbacks (network threads)

void RemoteRecodeFileList::queryRemoteRecorddidConnect(const std::string&, int deviceId) {
  // Read when the callback arrives and compared again on the main queue, so an answer still
  // waiting there when a new search starts is discarded.
  const uint64_t session = session_;
  onMain([this, session, deviceId] {
    if (session != session_) return;
    TQDeviceManager& m = manager_ ? *manager_ : TQDeviceManager::sharedInstance();
    if (auto d = m.deviceWithId(deviceId)) m_objDevice = d;
  });
  control_->dc->queryRemoteRequest();
}

void RemoteRecodeFileList::queryRemoteRecord() {
  std::optional<TLV_V_SearchFileRequest> request;
  {
    std::lock_guard lock(requestMutex_);
    // Copied so that the lock is not held while the request is sent.
    request = request_;
  }
  if (!request) {
    SLOG_ERROR("search range not readable: nothing sent");
    return;
  }
  control_->dc->sendRemoteFileSearchRequest(&*request);
}

void RemoteRecodeFileList::deviceDidReceiveSearchResp(Device*, const TLV_V_SearchFileResponse& resp, int) {
  SLOG_INFO("File Search count: %d", resp.count);
  const uint64_t session = session_;
  const int count = resp.count;
  onMain([this, session, count] {
    if (session != session_) return;
    apply(catalogue_.searchResponse(count));
  });
}

void RemoteRecodeFileList::deviceDidReceiveFileInfo(Device*, const TLV_V_FileInfo& info, int) {
  const uint64_t session = session_;
  // The name is extracted while the block is being built, on the calling thread, so the block does
  // not need `info` later.
  onMain([this, session, name = recordFileName(info)] {
    if (session != session_) return;
    const auto step = catalogue_.fileInfo(name);
    if (step != RemoteRecordCatalogue::Step::Dropped)
      SLOG_INFO("File count: %d", static_cast<int>(catalogue_.files().size()));
    apply(step);
  });
}

void RemoteRecodeFileList::queryRemoteRecorddiddisConnect() {
  // The list stays as it is; only the overlay goes, the search being over.
  const uint64_t session = session_;
  onMain([this, session] {
    // stopped_ stays false here, so leaving the screen or starting another search still issues a
    // stopLive for this connection.
    if (session == session_) endSearching();
  });
}

}  // namespace samblor
