/*
 * Drives one video cell from connection to stop, tying asynchronous work to the start it belongs
 * to by a session number. A start takes its session from cell_, copies it to liveSession_ and
 * queues the blocking connect on the control queue. Picture and failure callbacks note
 * liveSession_ on their own thread and post to the main queue, where a session that differs from
 * cell_.session() is dropped. Stops go through stopWith, which moves liveSession_ on before it
 * queues the controller's stop, so work still queued for the old session finds itself void.
 * Recording has a queue of its own, and talk-back is a small state machine of flags and two timers
 * on the main queue.
 */
#include "ui/viewing/ChannelViewController.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <random>

#include "base/utilities/FileManager.h"
#include "base/utilities/TQApplicationPreference.h"
#include "base/utilities/TQUtility.h"
#include "device/TQDeviceManager.h"
#include "device/controller/DataController.h"
#include "platform/Log.h"
#include "ui/kit/Localization.h"
#include "ui/kit/TQToastView.h"
#include "ui/kit/UIAlertView.h"
#include "ui/video/PictureView.h"

namespace samblor {

using namespace std::chrono_literals;

namespace {
constexpr auto kStartDelay = 100ms;
constexpr auto kFailureTextDelay = 200ms;
// Counted from the stop; longer than kFailureTextDelay, but the two never follow the same stop,
// since one belongs to StopKind::Live and the other to StopKind::Error.
constexpr auto kClearAgainDelay = 300ms;
constexpr auto kPtzCaptionTime = 2000ms;
constexpr auto kBlinkInterval = 800ms;
// Four blink intervals of 800 ms.
constexpr auto kTalkAnswerTime = 3200ms;
// Microseconds, unlike the other delays: the work runs almost at once, but still after the
// main-queue block that scheduled it.
constexpr auto kSnapshotDelay = 100us;

QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// ---- ChannelView

ChannelView::ChannelView(QWidget* parent) : QWidget(parent) { setObjectName("channelView"); }

void ChannelView::setSelected(bool selected) {
  selected_ = selected;
  update();
}

void ChannelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The 2 pixel pen is centred on the widget's edge, so about half of it is clipped and 1 pixel
  // stays visible. That is why the picture is inset by 1 pixel on each side.
  QPen pen(selected_ ? QColor(231, 92, 24) : QColor::fromRgbF(0.5, 0.5, 0.5), 2);
  p.setPen(pen);
  p.drawRect(QRectF(0, 0, width(), height()));
}

// ---- control: the device controller and the start in flight, shared with the blocks that
// interrupt a blocking start from a global-queue thread.

struct ChannelViewController::Control {
  // Blocks on the queues hold the Control by shared_ptr, so the controller outlives the cell for
  // as long as one of them still needs it.
  std::unique_ptr<DataController> dc = std::make_unique<DataController>();
  // Guards inFlight, and is held while an interrupting stop runs so that the start it aims at
  // cannot be exchanged for another in between.
  std::mutex mutex;
  uint64_t inFlight = 0;  // session whose startLive is running; 0 when none
};

ChannelViewController::ChannelViewController(QWidget* parent, TQDeviceManager* manager)
    : UIViewController(parent), manager_(manager), control_(std::make_shared<Control>()),
      controlQueue_(std::make_unique<SerialQueue>("com.samblor.channelcell")),
      recordQueue_(std::make_unique<SerialQueue>("com.samblor.channelcell.record")) {
  setObjectName("channelCell");
  control_->dc->setDelegate(this);
  resize(320, 260);

  channelView_ = new ChannelView(this);
  channelView_->setGeometry(0, 0, 320, 260);
  glView_ = makePictureView(channelView_);
  glView_->widget()->setObjectName("channelPicture");
  glView_->widget()->setGeometry(1, 1, 318, 258);
  // Touches on the picture reach the cell.
  glView_->widget()->setAttribute(Qt::WA_TransparentForMouseEvents);

  recLabel_ = new QLabel("[REC]", channelView_);
  recLabel_->setObjectName("recordMark");
  recLabel_->setStyleSheet("color: red; background: transparent;");
  recLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  recLabel_->hide();

  titleLabel_ = new QLabel(channelView_);
  titleLabel_->setObjectName("channelTitle");
  titleLabel_->setStyleSheet("color: yellow; background: transparent;");

  spinner_ = new QProgressBar(channelView_);
  spinner_->setObjectName("channelSpinner");
  // An empty range makes Qt show a busy indicator without a percentage.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(40, 8);
  spinner_->hide();

  voiceIcon_ = new QLabel(QStringLiteral("\u266A"), channelView_);
  voiceIcon_->setObjectName("voiceStatus");
  voiceIcon_->setStyleSheet("color: white; background: transparent;");
  voiceIcon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  voiceIcon_->adjustSize();
  voiceIcon_->hide();
  talkIcon_ = new QLabel(QStringLiteral("\u260E"), channelView_);
  talkIcon_->setObjectName("talkStatus");
  talkIcon_->setStyleSheet("color: white; background: transparent;");
  talkIcon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  talkIcon_->adjustSize();
  // Needs the adjustSize calls above: the offset is the real width of the voice icon plus a 2
  // pixel gap.
  talkIcon_->move(voiceIcon_->width() + 2, 0);
  talkIcon_->hide();

  setHasSmallView(false);
  updateChannelViewFrame(QRect(0, 0, 320, 260));
}

// The order matters. Queued blocks use this object's members, and by declaration order the pending
// counters would be destroyed before the queues, so both queues are released here while everything
// they touch still exists.
ChannelViewController::~ChannelViewController() {
  // Starts still waiting in the control queue compare their session with this value and return
  // without connecting.
  liveSession_ = 0;
  DataController& dc = *control_->dc;
  dc.setDelegate(nullptr);
  // Ends a start that is still connecting, so the control queue can finish.
  dc.stopLive();
  recordQueue_.reset();
  controlQueue_.reset();
  {
    std::lock_guard lock(control_->mutex);
    // An interrupting block still waiting on the global queue now finds no matching session and
    // leaves the controller alone.
    control_->inFlight = 0;
  }
  // Covers a start that had passed its session check but reached the controller only after the
  // first stop.
  dc.stopLive();
}

DataController& ChannelViewController::dataController() const { return *control_->dc; }

// Callers capture a raw `this`. The check holds because the cell, a widget, is destroyed on the
// main thread, so it cannot vanish between the check and the work.
void ChannelViewController::onMain(std::function<void()> work) {
  std::weak_ptr<int> alive = alive_;
  mainQueue().async([alive, work = std::move(work)] {
    if (alive.lock()) work();
  });
}

void ChannelViewController::afterOnMain(Duration delay, std::function<void()> work) {
  std::weak_ptr<int> alive = alive_;
  mainQueue().after(delay, [alive, work = std::move(work)] {
    if (alive.lock()) work();
  });
}

void ChannelViewController::runControl(std::function<void(DataController&)> work) {
  // Raised before posting, so isControlIdle is false from the moment of the call and not only once
  // the block runs.
  ++controlPending_;
  auto control = control_;
  controlQueue_->async([this, control, work = std::move(work)] {
    work(*control->dc);
    --controlPending_;
  });
}

// Looks the device up afresh at each call instead of keeping a pointer. The result can be null,
// when the cell has no device (id below 0) or the lookup finds none, so callers test it.
std::shared_ptr<Device> ChannelViewController::currentDevice() const {
  if (cell_.deviceId() < 0) return nullptr;
  TQDeviceManager& m = manager_ ? *manager_ : TQDeviceManager::sharedInstance();
  return m.deviceWithId(cell_.deviceId());
}

void ChannelViewController::setTitle(const QString& text) { titleLabel_->setText(text); }

void ChannelViewController::setSpinnerRunning(bool running) {
  spinner_->setVisible(running);
  if (running) spinner_->raise();
}

// isHidden reports only the spinner's own state; isVisible would also be false whenever the cell
// or a parent is hidden, and would let commands through during a connection.
bool ChannelViewController::isSpinnerRunning() const { return !spinner_->isHidden(); }

// ---- live start

void ChannelViewController::startLive(std::shared_ptr<Device> device, int channel) {
  const int id = device ? device->deviceId() : -1;
  // Checked before the state changes: the current video is stopped only for a real new start.
  if (!device || !ChannelCellState::validChannel(channel) || (id == cell_.deviceId() && channel == cell_.channel())) {
    SLOG_DEBUG("cell: no start for device %d channel %d (the cell shows device %d channel %d)", id, channel,
               cell_.deviceId(), cell_.channel());
    return;
  }
  // Must come before cell_.startLive: stopWith ends the old session and also sets
  // stopRenderingFrame_, hides the spinner and clears the flags, which the lines below then set
  // for the new start.
  if (cell_.isBusy()) stopWith(StopKind::OtherStart);
  cell_.startLive(true, id, channel);
  // The controller threads read this mirror because cell_ itself belongs to the main thread.
  liveSession_ = cell_.session();
  stopRenderingFrame_ = false;
  isFirstgetFrame_ = false;
  connectMode_ = 0;
  setSpinnerRunning(true);
  titleLabel_->show();
  setTitle(L("MSG_Con"));
  const uint64_t session = cell_.session();
  afterOnMain(kStartDelay, [this, device, session] { startLiveDelay(device, session); });
}

void ChannelViewController::startLiveDelay(std::shared_ptr<Device> device, uint64_t session) {
  // A stop or another start within the delay makes this start void.
  if (session != cell_.session()) {
    SLOG_DEBUG("cell: start of session %llu void", static_cast<unsigned long long>(session));
    return;
  }
  // The session check above guarantees that cell_ still holds the channel of this start.
  const int channel = cell_.channel();
  auto control = control_;
  runControl([this, control, device, channel, session](DataController& dc) {
    // Checked again because the block may have waited behind an earlier connection, during which
    // the user could have stopped the cell.
    if (liveSession_ != session) return;
    {
      std::lock_guard lock(control->mutex);
      // Set before the blocking call so that stopWith can recognise the connection it has to
      // interrupt. The lock is released before startLive; held across it, the interrupting block
      // would wait for the very connection it should end.
      control->inFlight = session;
    }
    dc.startLive(device, channel);
    std::lock_guard lock(control->mutex);
    control->inFlight = 0;
  });
}

void ChannelViewController::startPlayRecordFile(std::shared_ptr<Device> device, const std::string& fileName,
                                                const OWSP_DateTime& startTime) {
  if (!device) return;
  // An empty file name for the device already shown asks for nothing new.
  if (device->deviceId() == cell_.deviceId() && fileName.empty()) return;
  playFileName_ = fileName;
  playStartTime_ = startTime;
  connectMode_ = 1;
  // A busy cell is not restarted: only the remembered file, time and mode change, and no
  // connection is queued.
  if (cell_.isBusy()) return;
  cell_.startLive(true, device->deviceId(), 1);
  liveSession_ = cell_.session();
  setSpinnerRunning(true);
  const uint64_t session = cell_.session();
  auto control = control_;
  // The controller connects on the control queue: a playback start blocks as a live one does.
  runControl([this, control, device, fileName, startTime, session](DataController& dc) {
    if (liveSession_ != session) return;
    {
      std::lock_guard lock(control->mutex);
      control->inFlight = session;
    }
    // Mode, time and file name are handed over before startLive, on the same queue, so no other
    // control block can come between them.
    dc.setChannelConnectMode(1);
    dc.setTimeAndName(startTime, fileName);
    dc.startLive(device, 1);
    std::lock_guard lock(control->mutex);
    control->inFlight = 0;
  });
}

// ---- stops

void ChannelViewController::stopLive() { stopWith(StopKind::Live); }

// The kinds differ in what they leave behind. Live forgets that the device had video and clears
// the picture a second time later; OtherStart ends with the connecting caption; Error leaves an
// empty title, which renderFailed fills afterwards.
void ChannelViewController::stopWith(StopKind kind) {
  const uint64_t stopped = cell_.stop();
  liveSession_ = cell_.session();
  stopRenderingFrame_ = true;
  // Runs behind a start that is still connecting, so this queued stop alone could not shorten the
  // wait.
  runControl([](DataController& dc) { dc.stopLive(); });
  // A start still connecting is ended at once from another thread rather than waited for.
  auto control = control_;
  globalQueue().async([control, stopped] {
    std::lock_guard lock(control->mutex);
    // The comparison protects a newer start. If session 5 was stopped but session 7 is connecting
    // by the time this block runs, inFlight is 7 and nothing is stopped.
    if (control->inFlight == stopped) control->dc->stopLive();
  });
  glView_->renderClear();
  isStartAudio_ = false;
  isStartTalk_ = false;
  didStartTalk_ = false;
  shouldShan_ = false;
  talkAsked_ = false;
  if (kind == StopKind::Live) isDeviceHasVideo_ = false;
  setTitle("");
  if (kind == StopKind::OtherStart) setTitle(L("MSG_Con"));
  setSpinnerRunning(false);
  recLabel_->hide();
  voiceIcon_->hide();
  talkIcon_->hide();
  stopTalkTimers();
  if (delegate_) delegate_->channelViewControllerDidStop(this, true);
  if (kind == StopKind::Live) {
    const uint64_t session = cell_.session();
    afterOnMain(kClearAgainDelay, [this, session] {
      // Skipped once another start has taken over, since clearing would wipe that start's caption.
      if (session == cell_.session()) renderClear();
    });
  }
}

void ChannelViewController::renderClear() {
  glView_->renderClear();
  setTitle("");
}

// ---- pictures

void ChannelViewController::renderShow(std::shared_ptr<const YUVPicture> picture, int frameWidth,
                                       int frameHeight, int framerate) {
  videoWidth_ = frameWidth;
  videoHeight_ = frameHeight;
  frameRate_ = framerate;
  // Noted at delivery, on the decoder's side, so a picture that waits through a stop or restart is
  // still recognised as old.
  const uint64_t session = liveSession_;
  // While drawing is off, an entry without a picture is still handed over, so firstPicture can end
  // the spinner and set the title.
  if (stopRenderingFrame_) picture.reset();
  if (picture) ++picturesDecoded_;
  // One hand-off at most; a picture the main thread has not taken yet is replaced.
  if (!pictureSlot_.put({session, std::move(picture), frameWidth, frameHeight})) return;
  onMain([this] {
    auto entry = pictureSlot_.take();
    if (!entry) return;
    firstPicture(entry->session);
    if (entry->picture) drawPicture(entry->session, entry->picture, entry->width, entry->height);
  });
}

void ChannelViewController::firstPicture(uint64_t session) {
  // isFirstgetFrame_ lets the work below run once; startLive clears it for the next connection.
  if (session != cell_.session() || isFirstgetFrame_ || !cell_.isBusy()) return;
  isFirstgetFrame_ = true;
  auto device = currentDevice();
  // Scheduled rather than called, so the block now running draws this picture before the snapshot
  // is requested.
  afterOnMain(kSnapshotDelay, [this, session] {
    if (session == cell_.session()) snapshotnextframe();
  });
  setSpinnerRunning(false);
  isDeviceHasVideo_ = true;
  if (device) {
    setTitle(q(channelTitle(device->name(), cell_.channel())));
    device->setIsOnLine(true);
  }
  if (delegate_) delegate_->channelViewControllerShouldReloadButton(this, device);
}

void ChannelViewController::drawPicture(uint64_t session, const std::shared_ptr<const YUVPicture>& picture,
                                        int w, int h) {
  // Pictures of a stopped start, or arriving while drawing is off, are not drawn.
  if (session != cell_.session() || stopRenderingFrame_) return;
  if (titleLabel_->isHidden()) titleLabel_->show();
  if (isSpinnerRunning()) setSpinnerRunning(false);
  // Fills in a title that was cleared or never set, without overwriting a caption that is showing,
  // such as one for a pan-tilt-zoom command.
  if (titleLabel_->text().isEmpty()) {
    if (auto device = currentDevice()) {
      if (!device->name().empty()) setTitle(q(channelTitle(device->name(), cell_.channel())));
      device->setIsOnLine(true);
    }
  }
  if (TQApplicationPreference::sharedInstance().isFullScreen())
    glView_->renderOnFullScreen(picture, w, h);
  else
    glView_->render(picture, w, h);
  ++framesDrawn_;
}

void ChannelViewController::snapshotnextframe() {
  auto device = currentDevice();
  if (!device) return;
  // The thumbnail folder is keyed by the device name for a nonzero connection type and by the udid
  // otherwise; a negative channel counts as 0.
  const std::string folder = device->deviceConType() != 0 ? device->name() : device->udid();
  const std::string dir =
      FileManager::sharedInstance().getImagePath(folder, static_cast<unsigned>(std::max(cell_.channel(), 0)), true);
  if (dir.empty()) {
    SLOG_ERROR("no thumbnail folder for device %d", device->deviceId());
    return;
  }
  glView_->setTemporaryFolder(FileManager::sharedInstance().tempRecordPath());
  // The fixed name means each channel folder has one thumbnail path, unlike the photos of
  // snapshot(), which get names of their own.
  glView_->takeSnapshot(dir + "lastframe.png", true);
}

void ChannelViewController::snapshot() {
  if (!cell_.isBusy()) return;
  auto device = currentDevice();
  if (!device) return;
  const std::string dir =
      FileManager::sharedInstance().getPhotoPath(device->name(), static_cast<unsigned>(cell_.channel() + 1), true);
  if (dir.empty()) {
    SLOG_ERROR("no photo folder for device %d", device->deviceId());
    return;
  }
  static std::mt19937 random{std::random_device{}()};
  // A name already taken (two snapshots of one second) gets a number when the file is placed.
  glView_->setTemporaryFolder(FileManager::sharedInstance().tempRecordPath());
  // The random part is 0 to 999 and keeps apart most snapshots that share the same time text.
  glView_->takeSnapshot(dir + snapshotFileName(TQUtility::stringWithCurrentTime(), random() % 1000), false);
}

// ---- controller texts

void ChannelViewController::renderFailed(const std::string& text) {
  const uint64_t session = liveSession_;
  onMain([this, session, text] {
    // Also drops a second failure report of the same session, because the first one has already
    // stopped the cell.
    if (session != cell_.session() || !cell_.isBusy()) return;
    setSpinnerRunning(false);
    // Told before stopWith, while cell_ still describes the connection that failed. The delegate
    // then gets channelViewControllerDidStop as well.
    if (delegate_) delegate_->channelViewControllerSessionFailedForDevice(this, cell_.deviceId(), cell_.channel());
    stopWith(StopKind::Error);
    // Taken after the stop, so it names the stopped state; any later start or stop changes it and
    // the text is dropped.
    const uint64_t stopped = cell_.session();
    afterOnMain(kFailureTextDelay, [this, stopped, text] {
      // A start made meanwhile keeps its own title.
      if (stopped == cell_.session()) setTitle(q(text));
    });
  });
}

void ChannelViewController::renderShowText(const std::string& text) {
  onMain([this, text] { setTitle(q(text)); });
}

void ChannelViewController::reloadButton(bool) {
  onMain([this] {
    if (delegate_) delegate_->channelViewControllerShouldReloadButton(this, currentDevice());
  });
}

// ---- recording, audio, stream kind

void ChannelViewController::startRecord() {
  // An idle cell has nothing to record; a running recording goes on.
  if (!cell_.startRecord()) return;
  const uint64_t session = cell_.session();
  std::weak_ptr<int> alive = alive_;
  auto control = control_;
  ++recordPending_;
  recordQueue_->async([this, alive, control, session] {
    // "[REC]" shows only once the file is being written; a start of a stopped view is void.
    const int result = liveSession_ == session ? control->dc->startRecord() : -1;
    mainQueue().async([this, alive, session, result] {
      if (alive.lock()) recordStarted(session, result);
    });
    --recordPending_;
  });
}

// Settles a queued start on the main thread. A result of 0 means the file is being written; what
// follows depends on whether the session and the recording state are still those of the request.
void ChannelViewController::recordStarted(uint64_t session, int result) {
  if (session != cell_.session()) {
    // The view was stopped or restarted meanwhile: no recording of it goes on.
    if (result == 0) {
      auto control = control_;
      // Closes the file on the record queue, as the other record stops do. The block holds only
      // the Control, so it does not depend on the cell.
      recordQueue_->async([control] { control->dc->stopRecord(); });
    }
    return;
  }
  if (cell_.state() != ChannelCellState::kRecording) {
    // Stopped by the user meanwhile; the queued stop ends the file.
    return;
  }
  if (result == 0) {
    recLabel_->show();
    return;
  }
  SLOG_ERROR("the recording could not be started (%d)", result);
  recordFailed(L("RECORD_START_FAILED"));
}

// Takes the cell out of the recording state first, so the delegate already sees it live when it is
// called.
void ChannelViewController::recordFailed(const QString& text) {
  cell_.stopRecord();
  recLabel_->hide();
  auto* toast = new TQToastView(text);
  toast->presentToastView(channelView_);
  if (delegate_) delegate_->channelViewControllerRecordFailed(this, text.toStdString());
}

void ChannelViewController::renderRecordStopped(const std::string& text) {
  const uint64_t session = liveSession_;
  onMain([this, session, text] {
    // The state test keeps a recording the user has already stopped from being reported as failed.
    if (session != cell_.session() || cell_.state() != ChannelCellState::kRecording) return;
    recordFailed(q(text));
  });
}

void ChannelViewController::stopRecord() {
  recLabel_->hide();
  if (!cell_.isBusy()) return;  // an idle cell records nothing
  // The state changes now, while the file is closed later on the record queue. That queue is
  // serial, so a start still waiting there runs first and its file is then ended by this stop.
  cell_.stopRecord();
  auto control = control_;
  std::weak_ptr<int> alive = alive_;
  ++recordPending_;
  recordQueue_->async([this, control, alive] {
    // The end of the file could not be written: the user learns that this recording is damaged.
    if (control->dc->stopRecord() != 0) {
      mainQueue().async([this, alive] {
        if (!alive.lock()) return;
        auto* toast = new TQToastView(L("RECORD_WRITE_FAILED"));
        toast->presentToastView(channelView_);
        if (delegate_) delegate_->channelViewControllerRecordFailed(this, L("RECORD_WRITE_FAILED").toStdString());
      });
    }
    --recordPending_;
  });
}

bool ChannelViewController::startAudio() {
  // The icon and flag change only on success, so a false result leaves the cell as it was.
  if (!control_->dc->startAudio()) return false;
  voiceIcon_->show();
  isStartAudio_ = true;
  return true;
}

void ChannelViewController::stopAudio() {
  voiceIcon_->hide();
  isStartAudio_ = false;
  control_->dc->stopAudio();
}

void ChannelViewController::sendStreamType(int type) { control_->dc->setStreamType(type); }

// ---- pan-tilt-zoom

void ChannelViewController::ptzControl(int code) {
  // Ignored while connecting: the caption would replace the connecting text and there is no
  // picture to steer yet.
  if (!cell_.isBusy() || isSpinnerRunning()) return;
  // Code 0 sends nothing to the device; it only puts the channel title back.
  if (code == 0) {
    if (auto device = currentDevice()) setTitle(q(channelTitle(device->name(), cell_.channel())));
    return;
  }
  if (auto key = ptzCaptionKey(code)) setTitle(L(key->c_str()));
  control_->dc->ptzControl(code);
}

void ChannelViewController::ptzControl(int code, int argument) {
  if (!cell_.isBusy() || isSpinnerRunning()) return;
  const uint64_t session = cell_.session();
  // In this form the caption goes by itself after 2 seconds, whereas the form without an argument
  // leaves it until code 0 or another title replaces it.
  afterOnMain(kPtzCaptionTime, [this, session] { changetext(session); });
  if (code == 0) {
    if (auto device = currentDevice()) setTitle(q(channelTitle(device->name(), cell_.channel())));
    return;
  }
  if (auto key = ptzCaptionKey(code)) setTitle(L(key->c_str()));
  control_->dc->ptzControl(code, argument);
}

void ChannelViewController::changetext(uint64_t session) {
  // The session test keeps a delayed call from writing over the title of a later start.
  if (!cell_.isBusy() || session != cell_.session()) return;
  if (auto device = currentDevice()) setTitle(q(channelTitle(device->name(), cell_.channel())));
}

// ---- talk-back

void ChannelViewController::startTalk() {
  if (!cell_.isBusy()) return;
  control_->dc->startTalk();
  talkAsked_ = true;
  // Holds what the next tick will show: the first tick shows the icon, the second hides it, and so
  // on.
  isShan_ = true;
  didStartTalk_ = false;
  shouldShan_ = true;
  shanTimer_ = std::make_unique<Timer>(mainQueue(), kBlinkInterval, [this] { shanyishan(); });
  shanTimer_->start();
  // A repeated request gets the full answer time; the earlier deadline would otherwise cut it
  // short.
  closeShanHandle_.cancel();
  closeShanPending_ = true;
  std::weak_ptr<int> alive = alive_;
  closeShanHandle_ = mainQueue().after(kTalkAnswerTime, [this, alive] {
    if (alive.lock()) closeshan();
  });
}

void ChannelViewController::showTalkIcon(bool shown) { talkIcon_->setVisible(shown); }

void ChannelViewController::shanyishan() {
  if (!shouldShan_) return;
  showTalkIcon(isShan_);
  isShan_ = !isShan_;
}

// Leaves the icon as the last blink left it, so callers set its final visibility themselves.
void ChannelViewController::stopTalkTimers() {
  if (shanTimer_) shanTimer_->cancel();
  closeShanHandle_.cancel();
  closeShanPending_ = false;
}

bool ChannelViewController::isWaitingForTalkAnswer() const {
  return closeShanPending_ || (shanTimer_ && shanTimer_->isRunning());
}

// Runs when the answer time is over. An answer that came earlier cancels this call through
// stopTalkTimers, so the failure branch is for requests left unanswered.
void ChannelViewController::closeshan() {
  closeShanPending_ = false;
  if (shanTimer_) shanTimer_->cancel();
  shouldShan_ = false;
  if (!didStartTalk_) {
    // The talk-back is given up: a late acceptance must not turn the microphone on.
    if (talkAsked_) control_->dc->stopTalk();
    talkAsked_ = false;
    showTalkIcon(false);
    if (delegate_) delegate_->channelViewControllerDidFailedTalk(this, true);
  }
}

void ChannelViewController::renderTalkGetRsp(bool accepted) {
  onMain([this, accepted] {
    // talkAsked_ is cleared by closeshan, stopTalk and stopWith, so an acceptance that finds it
    // false belongs to a request nobody waits for any more.
    if (accepted && !talkAsked_) {
      // The answer came after the talk was given up or stopped.
      control_->dc->stopTalk();
      return;
    }
    talkAsked_ = false;
    stopTalkTimers();
    shouldShan_ = false;
    didStartTalk_ = accepted;
    isStartTalk_ = accepted;
    if (accepted) {
      showTalkIcon(true);
      if (delegate_) delegate_->channelViewControllerDidFailedTalk(this, false);
      return;
    }
    if (delegate_) delegate_->channelViewControllerDidFailedTalk(this, true);
    // One alert at a time: further refusals only reach the delegate until the user closes the
    // alert with its button.
    if (canalert_) return;
    canalert_ = true;
    std::weak_ptr<int> alive = alive_;
    UIAlertView::present("", L("NOTSUPPORTTALK"), {"OK_BUTTON"}, [this, alive](int index, UIAlertView&) {
      if (alive.lock() && index == 0) canalert_ = false;
    });
  });
}

// Clears talkAsked_ too, so an acceptance still on its way is turned down by renderTalkGetRsp.
void ChannelViewController::stopTalk() {
  isStartTalk_ = false;
  didStartTalk_ = false;
  shouldShan_ = false;
  talkAsked_ = false;
  stopTalkTimers();
  showTalkIcon(false);
  control_->dc->stopTalk();
}

// ---- placement

void ChannelViewController::updateChannelViewFrame(const QRect& rect) {
  setGeometry(rect);
  const int w = rect.width(), h = rect.height();
  channelView_->setGeometry(0, 0, w, h);
  glView_->updateFrame(QRect(1, 1, std::max(w - 2, 0), std::max(h - 2, 0)));
  titleLabel_->setGeometry(3, h - 20, std::max(w - 3, 0), 20);
  recLabel_->setGeometry(w - 40, 0, 40, 20);
  spinner_->move(w / 2 - spinner_->width() / 2, h / 2 - spinner_->height() / 2);
}

void ChannelViewController::resizeEvent(QResizeEvent* event) {
  UIViewController::resizeEvent(event);
  // Handles resizes from outside updateChannelViewFrame. The size comparison ends the recursion,
  // since that method calls setGeometry, which can lead back here.
  if (channelView_->size() != size()) updateChannelViewFrame(geometry());
}

void ChannelViewController::setHasSmallView(bool small) {
  hasSmallView_ = small;
  QFont font = titleLabel_->font();
  font.setPointSize(small ? 10 : 12);
  titleLabel_->setFont(font);
  recLabel_->setFont(font);
}

void ChannelViewController::setSelected(bool selected) { channelView_->setSelected(selected); }

// ---- touches, passed to the grid in its coordinates

void ChannelViewController::mousePressEvent(QMouseEvent* event) {
  if (touchDelegate_) touchDelegate_->touchesBegan(this, mapToParent(event->position().toPoint()));
}

void ChannelViewController::mouseMoveEvent(QMouseEvent* event) {
  if (touchDelegate_) touchDelegate_->touchesMoved(this, mapToParent(event->position().toPoint()));
}

void ChannelViewController::mouseReleaseEvent(QMouseEvent* event) {
  if (touchDelegate_) touchDelegate_->touchesEnded(this, mapToParent(event->position().toPoint()));
}

}  // namespace samblor
