/*
 * Drives one device's live view or playback: it opens the connection, logs in, parses what
 * arrives, and passes pictures, sound, recordings and failures on. A main broker carries the view,
 * and when it ends up on a relay a backup broker tries for a direct path and takes over at its
 * first key frame. Each broker has its own parser, and its events are told apart by timestr or
 * tag. Starts and stops raise session_, and queued work carries the session it was made for, so it
 * does nothing once that view has ended. Shared fields are read and written under mutex_, while
 * brokers, decoder and delegates are mostly called after it is released.
 */
#include "device/controller/DataController.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "base/utilities/UrlEncode.h"
#include "base/utilities/FileManager.h"
#include "base/utilities/NETStatusObj.h"
#include "base/utilities/TQApplicationPreference.h"
#include "base/utilities/TQUtility.h"
#include "device/TQDeviceManager.h"
#include "device/controller/ControllerLiveness.h"
#include "device/controller/DiscoveryMessages.h"
#include "media/mp4/MediaFileNames.h"
#include "media/mp4/Mp4Errors.h"
#include "net/cloud/CloudSettings.h"
#include "net/cloud/DeviceLookup.h"
#include "net/cloud/GLConManager.h"
#include "net/sct/SocketUtil.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace samblor {
namespace {

// Guards the two process-wide hooks below. They are function-local statics, so each is built at
// first use whatever the order of static initialisation elsewhere.
std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
// Hands out a reference to shared state, so the caller must hold hookMutex() for as long as it
// uses the result. The same goes for onScreenIds().
DataController::TextLookup& textLookup() {
  static DataController::TextLookup lookup;
  return lookup;
}
DataController::OnScreenIds& onScreenIds() {
  static DataController::OnScreenIds source;
  return source;
}

// The slot whose parser this thread is feeding (a stop from inside its callbacks resets at once).
thread_local void* tlFeeding = nullptr;

// Turns a refused login's code into the key of the text to show: 2005 gives kOverMaxUser, for
// example, and a code not listed, such as 2001, falls back to kLoginFailed.
const char* keyForLoginError(int code) {
  switch (code) {
    case 2005: return DataController::kOverMaxUser;
    case 2004: return DataController::kLoginError;
    case 2009: return DataController::kNoVideo;
    default: return DataController::kLoginFailed;
  }
}

}  // namespace

// Forwards the talk-back capture's chunks while the controller lives.
class DataController::TalkSink : public AudioControllerDelegate {
 public:
  // Holds the liveness object instead of the controller, so a chunk that arrives while or after
  // the controller ends is dropped by with() and touches no freed memory.
  explicit TalkSink(std::shared_ptr<ControllerLiveness> live) : live_(std::move(live)) {}
  void onRecordBufferReady(const std::vector<uint8_t>& chunk) override {
    live_->with([&](DataController& self) { self.onRecordBufferReady(chunk); });
  }

 private:
  std::shared_ptr<ControllerLiveness> live_;
};

// ---- hooks

void DataController::setTextLookup(TextLookup lookup) {
  std::lock_guard lock(hookMutex());
  textLookup() = std::move(lookup);
}

// Copies the hook under the lock but calls it after the lock is released, so a hook that itself
// sets a new look-up does not deadlock. With no hook installed the key itself is the text.
std::string DataController::localizedText(const std::string& key) {
  TextLookup lookup;
  {
    std::lock_guard lock(hookMutex());
    lookup = textLookup();
  }
  return lookup ? lookup(key) : key;
}

void DataController::setOnScreenDeviceIds(OnScreenIds source) {
  std::lock_guard lock(hookMutex());
  onScreenIds() = std::move(source);
}

// ---- life cycle

DataController::DataController()
    : client_(std::make_unique<QelClient>()),
      backendclient_(std::make_unique<QelClient>()),
      live_(std::make_shared<ControllerLiveness>(this)),
      work_(std::make_unique<SerialQueue>("com.samblor.datacontroller")) {
  // Both brokers report to this one object, so every handler has to work out which path an event
  // came from before it acts on it.
  for (auto* broker : {client_.get(), backendclient_.get()}) {
    broker->setQelClientdelegate(this);
    broker->setClient(this);
  }
  client_->setTag(kMainTag);
  client_->setDeviceConnectionTag(kMainTag);
  backendclient_->setTag(kBackupTag);
  backendclient_->setDeviceConnectionTag(kBackupTag);
}

DataController::~DataController() {
  {
    // The flag is set under mutex_ because startDdns tests it under the same lock just before
    // sending. Either the request is already stored for the cancel below, or none goes out.
    std::lock_guard lock(mutex_);
    dying_ = true;
  }
  // Waits for a use in progress, and such uses take mutex_ themselves (the delayed camera command
  // does), so the lock above must be released first or the two would wait for each other.
  live_->clear();
  shouldsearch_ = false;
  // The delegates are taken away before the stop, so that stopping the brokers does not bring
  // events back into an object that is half torn down.
  for (auto* broker : {client_.get(), backendclient_.get()}) {
    broker->setQelClientdelegate(nullptr);
    broker->setClient(nullptr);
    broker->stopConnect();
  }
  {
    std::lock_guard lock(mutex_);
    if (ddnsRequest_) HttpClient::shared().cancel(ddnsRequest_);
    ddnsRequest_ = 0;
  }
  // The queues go before the wait below: a task dropped unrun gives back its PendingWork count
  // when its closure is destroyed, and the wait is for that count to reach 0.
  work_.reset();
  lansearchqueue_.reset();
  allsearchqueue_.reset();
  {
    std::unique_lock lock(pendingMutex_);
    pendingChanged_.wait(lock, [&] { return pending_ == 0; });
  }
  // Comes after the wait, when counted work can no longer start a decoder or audio again behind
  // this clean-up.
  stopTalkAndAudio();
  stopDecoding();
  std::vector<ConnetQelServer*> links;
  {
    std::lock_guard lock(mutex_);
    links.swap(links_);
  }
  // A link may have been given to another delegate in the meantime, so only links that still point
  // here are cleared.
  for (auto* link : links)
    if (link->delegate() == this) link->setDelegate(nullptr);
  std::shared_ptr<AudioController> talk, audio;
  {
    std::lock_guard lock(mutex_);
    talk = std::move(talkController_);
    audio = std::move(audioController_);
  }
  // The talk controller was given a raw pointer to talkSink_, which is freed with the members
  // after this body, so the pointer is withdrawn here.
  if (talk) talk->setDelegate(nullptr);
  if (audio) audio->setDelegate(nullptr);
}

// Counts one piece of work as pending for as long as its task exists: run, or dropped unrun by a
// queue that stops (the destructor stops the work queue and then waits for the count).
class DataController::PendingWork {
 public:
  explicit PendingWork(DataController& owner) : owner_(&owner) {
    std::lock_guard lock(owner_->pendingMutex_);
    ++owner_->pending_;
  }
  // The moved-from object is left with no owner, so its destructor returns early and one piece of
  // work is counted down once, not twice.
  PendingWork(PendingWork&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  PendingWork(const PendingWork&) = delete;
  PendingWork& operator=(const PendingWork&) = delete;
  PendingWork& operator=(PendingWork&&) = delete;
  ~PendingWork() {
    if (!owner_) return;
    std::lock_guard lock(owner_->pendingMutex_);
    --owner_->pending_;
    // Notified with the lock still held: the destructor waiting on this condition cannot return
    // from its wait, and go on to destroy the condition, before this call is done.
    owner_->pendingChanged_.notify_all();
  }

 private:
  DataController* owner_;
};

// Queues work for one session on the serial queue. The session is compared when the task runs, not
// when it is posted: work posted for session 7 does nothing if a stop has made it 8 by then.
void DataController::postWork(uint64_t session, std::function<void()> work) {
  // Shared because std::function needs a copyable closure and PendingWork can only be moved. The
  // count falls when the last copy of the closure is gone.
  auto pending = std::make_shared<PendingWork>(*this);
  work_->async([this, session, work = std::move(work), pending] {
    if (!dying_ && session_.load() == session) work();
  });
}

// Runs work on the global queue so that it does not hold up the serial one. No session is checked
// here, so the work has to compare it by itself, as startDdns and startBackup do.
void DataController::runDetached(std::function<void()> work) {
  auto pending = std::make_shared<PendingWork>(*this);
  globalQueue().async([this, work = std::move(work), pending] {
    if (!dying_) work();
  });
}

void DataController::runOnWork(std::function<void()> work) {
  {
    std::lock_guard lock(pendingMutex_);
    ++pending_;
  }
  work_->async([this, work = std::move(work)] {
    if (!dying_) work();
    std::lock_guard lock(pendingMutex_);
    --pending_;
    pendingChanged_.notify_all();
  });
}

void DataController::postWorkAfter(uint64_t session, Duration delay, std::function<void()> work) {
  // Not counted as pending: a pause is no work in progress, and the destructor drops it.
  work_->after(delay, [this, session, work = std::move(work)] {
    if (!dying_ && session_.load() == session) work();
  });
}

// A deviceId_ of -1 marks a stopped view. It is read together with the session under one lock
// because stopLive changes both in one step, so the answer is never a mix of before and after.
std::optional<uint64_t> DataController::liveSession() const {
  std::lock_guard lock(mutex_);
  if (deviceId_ == -1) return std::nullopt;
  return session_.load();
}

bool DataController::isBackupOnly(const std::string& timestr, int tag) const {
  // The empty check matters for callers that know only the tag: without it their empty timestr
  // would match a backup broker whose own timestr is empty, and a main path event would be taken
  // for a backup one.
  const bool backup = tag == kBackupTag || (!timestr.empty() && timestr == backendclient_->timestr());
  std::lock_guard lock(mutex_);
  // Once backconnecton_ is set the backup carries the picture, so its failures count like those of
  // the main path and this answers false.
  return backup && !backconnecton_;
}

void DataController::stopBackup(uint64_t session) {
  // Asked for twice: at once, so that bytes already on their way are not parsed as a continuation,
  // and again after the connection is stopped, for bytes that came in between.
  stopParse(backmessageParser_);
  postWork(session, [this] {
    backendclient_->stopConnect();
    stopParse(backmessageParser_);
    backendclient_->setTag(kBackupTag);
    backendclient_->setDeviceConnectionTag(kBackupTag);
  });
}

// Starts the wait for a login answer. Each login takes a new ticket and 0 means nobody is waiting:
// if logins 1 and 2 follow each other, timer 1 finds loginWait_ at 2 and returns, and only timer 2
// can report the silence.
void DataController::loginSent(uint64_t session) {
  uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = loginWait_ = ++loginTicket_;
  }
  postWorkAfter(session, kLoginTimeout, [this, ticket] {
    {
      std::lock_guard lock(mutex_);
      if (loginWait_ != ticket) return;  // answered, or another login sent since
      loginWait_ = 0;
    }
    SLOG_ERROR("the device did not answer the login");
    stopLive();
    showFailure(kLoginFailed);
  });
}

// Puts a new RetryBackoff in place, so restarts already counted under the former policy are
// forgotten.
void DataController::setRestartPolicy(const RetryBackoff::Policy& policy) {
  std::lock_guard lock(mutex_);
  restarts_ = RetryBackoff(policy);
}

// Waits for counted work only: a restart still sitting out its pause does not hold this up. It
// must not be called from inside such work, whose own count would then never reach 0.
void DataController::waitIdle() {
  std::unique_lock lock(pendingMutex_);
  pendingChanged_.wait(lock, [&] { return pending_ == 0; });
}

void DataController::setAudioQueue(DispatchQueue* queue) {
  std::lock_guard lock(mutex_);
  audioQueue_ = queue;
}

// Null stands for the main queue. This takes mutex_, so code already holding the lock picks the
// queue by hand instead, as startAudio does.
DispatchQueue& DataController::audioQueue() const {
  std::lock_guard lock(mutex_);
  return audioQueue_ ? *audioQueue_ : static_cast<DispatchQueue&>(mainQueue());
}

// ---- accessors

#define DC_GETTER(type, name, field) \
  type DataController::name() const { \
    std::lock_guard lock(mutex_);     \
    return field;                     \
  }
// Each getter locks for its own value only. Two getters called one after the other can therefore
// describe different moments; code that needs matching values reads the fields under a single
// lock.
DC_GETTER(int, channelConnectMode, channelConnectMode_)
DC_GETTER(std::string, strPlayFileName, strPlayFileName_)
DC_GETTER(OWSP_DateTime, startTime, startTime_)
DC_GETTER(int, deviceId, deviceId_)
DC_GETTER(int, channel, channel_)
DC_GETTER(int, vision, vision_)
DC_GETTER(int, currentvision, currentvision_)
DC_GETTER(int, recontimes, recontimes_)
DC_GETTER(int, backConTimes, backConTimes_)
DC_GETTER(bool, backconnecton, backconnecton_)
DC_GETTER(bool, isStartDecode, isStartDecode_)
DC_GETTER(bool, isDeviceHasAudio, isDeviceHasAudio_)
DC_GETTER(int, frameRate, frameRate_)
DC_GETTER(int, videoWidth, videoWidth_)
DC_GETTER(int, videoHeight, videoHeight_)
DC_GETTER(bool, isStartTalk, isStartTalk_)
DC_GETTER(bool, isStartAudio, isStartAudio_)
DC_GETTER(std::shared_ptr<AudioController>, audioController, audioController_)
DC_GETTER(std::shared_ptr<AudioController>, talkController, talkController_)
#undef DC_GETTER

void DataController::setChannelConnectMode(int mode) {
  std::lock_guard lock(mutex_);
  channelConnectMode_ = mode;
}
void DataController::setStrPlayFileName(const std::string& name) {
  std::lock_guard lock(mutex_);
  strPlayFileName_ = name;
}
void DataController::setStartTime(const OWSP_DateTime& time) {
  std::lock_guard lock(mutex_);
  startTime_ = time;
}

// Switches the controller to playback. Mode 1 makes qelClientDidConnect send the playback login,
// and deviceDidLogin then asks for this file and start time, so this has to be set before the
// connection comes up. The channel set here lasts until startLive writes its own.
void DataController::setTimeAndName(const OWSP_DateTime& time, const std::string& fileName) {
  std::lock_guard lock(mutex_);
  channelConnectMode_ = 1;
  channel_ = 1;
  strPlayFileName_ = fileName;
  startTime_ = time;
}

// The recorder is copied out under the lock and asked after it. The copy keeps it alive even if
// stopDecoding lets go of it at the same moment. Empty when nothing is being recorded.
std::string DataController::recordingFile() const {
  std::shared_ptr<TQVideoRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    recorder = recorder_;
  }
  return recorder && recorder->recording() ? recorder->currentFileName() : std::string();
}

bool DataController::isRecording() const {
  std::shared_ptr<TQVideoRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    recorder = recorder_;
  }
  return recorder && recorder->recording();
}

std::shared_ptr<Device> DataController::currentDevice() const {
  std::lock_guard lock(mutex_);
  return device_;
}

// Tells whether at least two of the views on screen show this device, on the phone idiom only.
// With ids 7, 7 and 9 the answer is true for 7 and false for 9. startLive then uses the address
// the record already has and skips the dynamic-DNS request.
bool DataController::isStartLive(int deviceId) const {
  if (Settings::shared().string("idiom", "phone") != "phone") return false;
  OnScreenIds source;
  {
    std::lock_guard lock(hookMutex());
    source = onScreenIds();
  }
  if (!source) return false;
  int count = 0;
  for (int id : source())
    if (id == deviceId) ++count;
  return count >= 2;
}

// ---- start

void DataController::startLive(std::shared_ptr<Device> device, int channel) {
  // Restarts pass currentDevice(), which is null while no view has been started. Nothing is
  // changed in that case, not even the session.
  if (!device) return;
  SLOG_DEBUG("startLive: device %d channel %d, connection type %d, on the LAN %d", device->deviceId(), channel,
             device->deviceConType(), device->isInIner() ? 1 : 0);
  uint64_t session;
  {
    std::lock_guard lock(mutex_);
    channel_ = channel;
    device_ = device;
    deviceId_ = device->deviceId();
    // vision_ picks the login form, 3 being the short one and 5 the extended one. The restart flag
    // is used up by this start, so a later ordinary start begins with 5 again.
    vision_ = restartShort_ ? 3 : 5;
    currentvision_ = 5;
    restartShort_ = false;
    // Raised under the same lock that stores the new device, which voids the timers, look-ups and
    // queued work of the start before this one.
    session = ++session_;
  }
  client_->setTag(kMainTag);
  client_->setDeviceConnectionTag(kMainTag);
  backendclient_->setTag(kBackupTag);
  backendclient_->setDeviceConnectionTag(kBackupTag);

  const std::string address = device->address();
  const int port = static_cast<int>(device->mediaPort());
  // Type 1 connects straight to the stored address and type 2 goes by dynamic DNS. The other types
  // go on below: the LAN first, then the cloud.
  switch (device->deviceConType()) {
    case 1:
      client_->startConnectJustForIP(address, port);
      return;
    case 2:
      if (isStartLive(device->deviceId()) && !address.empty()) {
        client_->startJustDDNSIP(address, port);
      } else {
        startDdns(session, device, 0);
      }
      return;
    default: break;
  }
  if (device->isInIner()) {
    client_->startConnectJustForLanTCP(address, port);
    return;
  }
  if (device->serverIP().value_or("").empty()) {
    DeviceLookup lookup(device);
    auto limits = lookup.limits();
    // The look-up runs on the calling thread, so it is given a way to end early when the view is
    // stopped, started anew or destroyed while it waits.
    limits.stop = [this, session] { return dying_.load() || session_.load() != session; };
    lookup.setLimits(limits);
    lookup.queryServer();
    if (!device->serverIP()) device->setServerIP(std::string());
  }
  if (session_.load() != session) return;  // stopped during the look-up
  const std::string serverIP = device->serverIP().value_or("");
  // The look-up was given this very record and may have changed it, so the LAN flag, address and
  // port are read again here and the copies made above are not used.
  if (device->isInIner()) {
    client_->setDeviceUdid(device->udid());
    client_->setQsHost(serverIP);
    client_->startConnectJustForLanTCP(device->address(), static_cast<int>(device->mediaPort()));
  } else if (!device->queryAddress().value_or("").empty()) {
    // An address left by an earlier query is tried before the plain cloud connection. When such a
    // path fails the disconnect handler clears it, so the same path is not tried over and over.
    client_->startConnectWithQuery(device->udid(), *device->queryAddress(),
                                   static_cast<int>(device->queryMediaPort()),
                                   static_cast<int>(device->queryMode()), serverIP);
  } else {
    client_->startConnect(device->udid(), false, serverIP, Device::kDefaultServerPort);
  }
}

// Asks the dynamic-DNS services in turn, starting at index. With two services, a failed or empty
// reply from 0 leads to 1, and a failure there calls this with 2, which is past the end and shows
// kMsgDeviceErr. A reply that arrives but cannot be used ends the search without asking the next
// one.
void DataController::startDdns(uint64_t session, std::shared_ptr<Device> device, size_t index) {
  const auto services = CloudSettings::ddnsServices();
  auto fail = [this, session] {
    postWork(session, [this] {
      stopParse(messageParser_);
      stopParse(backmessageParser_);
      showFailure(kMsgDeviceErr);
    });
  };
  if (index >= services.size()) return fail();
  std::string base = services[index];
  // Lets a service be configured with or without the closing slash, since the path is simply
  // appended.
  if (base.empty() || base.back() != '/') base.push_back('/');
  HttpRequest request;
  request.url = base + DeviceLookup::kDdnsPath + urlEncode(device->ddnsid().value_or(""));
  request.timeout = std::chrono::milliseconds(15000);
  // Sent under the lock, so the destructor either sees the request and cancels it or this sees
  // the destructor and sends nothing.
  std::lock_guard lock(mutex_);
  if (dying_) return;
  // The reply is delivered on the work queue and not inside send(), so the handler may call
  // startDdns again and take mutex_ afresh.
  ddnsRequest_ = HttpClient::shared().send(std::move(request), *work_, [this, session, device, index, fail](const HttpResponse& reply) {
    if (dying_ || session_.load() != session) return;
    if (!reply.ok() || reply.body.empty()) return startDdns(session, device, index + 1);
    const auto answer = DdnsAnswer::parse(reply.body);
    if (answer.shape != DdnsAnswer::Shape::Ok) {
      SLOG_ERROR("dynamic-DNS answer unusable");
      return fail();
    }
    // Kept in the record as well as used here, so a second view of the same device can connect to
    // it without a request.
    device->setAddress(answer.address);
    device->setMediaPort(answer.port);
    const std::string address = answer.address;
    const int port = static_cast<int>(answer.port);
    runDetached([this, session, address, port] {
      if (session_.load() == session) client_->startJustDDNSIP(address, port);
    });
  });
}

// ---- broker events

void DataController::sendLogin(QelClient& broker, bool shortLogin, int mode, int kind) {
  auto device = currentDevice();
  if (!device) return;
  int channel;
  {
    std::lock_guard lock(mutex_);
    channel = channel_;
  }
  // The wait is started before the login is sent. The other way round, a quick answer would clear
  // a wait not yet set, and the timer would later stop a working view. A backup login is not
  // timed, as its silence leaves the main picture running.
  if (&broker == client_.get()) loginSent(session_.load());
  broker.sendMessage(shortLogin ? messageBuilder_.buildLoginRequest(*device, channel)
                                : messageBuilder_.buildLoginRequestExtend(*device, channel, mode, kind));
}

// Runs apart from the caller, which may be a broker event or the serial queue, and checks the
// session again just before connecting because a stop may have come in between.
void DataController::startBackup(uint64_t session, const std::string& udid, const std::string& serverIP) {
  runDetached([this, session, udid, serverIP] {
    if (session_.load() == session) backendclient_->startConnectjustHole(udid, serverIP);
  });
}

void DataController::qelClientDidConnect(const std::string& udid, const std::string& timestr) {
  const uint64_t session = session_.load();
  int deviceId, mode, vision;
  {
    std::lock_guard lock(mutex_);
    deviceId = deviceId_;
    mode = channelConnectMode_;
    vision = vision_;
  }
  // A record query takes the connection over: its delegate decides what to send next, and no live
  // or playback login goes out from here.
  if (records_.delegate()) {
    records_.call(records_.session(), [&](queryRecordDelegate& d) { d.queryRemoteRecorddidConnect(udid, deviceId); });
    return;
  }
  if (mode == 1) {
    client_->setChannelMode(1);
    sendLogin(*client_, false, 2, 0);
    return;
  }
  if (timestr == client_->timestr()) {
    {
      std::lock_guard lock(mutex_);
      // A main connection clears this counter, but restarts_ is cleared only by an accepted video
      // frame. A path that connects and never shows a picture therefore still uses up its
      // restarts.
      recontimes_ = 0;
    }
    sendLogin(*client_, vision == 3, 1, 2);
    // Only a relayed main path is worth improving; on any other the backup broker stays idle.
    if (client_->getConnectMode() == QelClient::kRelay) {
      auto device = currentDevice();
      startBackup(session, udid, device ? device->serverIP().value_or("") : std::string());
    }
  } else if (timestr == backendclient_->timestr()) {
    if (deviceId == -1 || backendclient_->deviceConnectionTag() == -1) return;
    // A backup that is itself relayed gains nothing over the main path, so it is dropped and tried
    // again. If kMaxBackupAttempts were 3, the first two such results would start another try and
    // the third would end them until stopLive clears the count.
    if (backendclient_->getConnectMode() == QelClient::kRelay) {
      // Posted so that the broker is not stopped from within its own connect event.
      postWork(session, [this, session, udid] {
        backendclient_->stopConnect();
        stopParse(backmessageParser_);
        int attempts;
        {
          std::lock_guard lock(mutex_);
          backconnecton_ = false;
          attempts = ++backConTimes_;
        }
        backendclient_->setTag(kBackupTag);
        backendclient_->setDeviceConnectionTag(kBackupTag);
        if (attempts < kMaxBackupAttempts) {
          auto device = currentDevice();
          startBackup(session, udid, device ? device->serverIP().value_or("") : std::string());
        }
      });
    } else {
      sendLogin(*backendclient_, false, 1, 2);
      std::lock_guard lock(mutex_);
      recontimes_ = 0;
    }
  }
}

void DataController::showFailure(const std::string& key) {
  const std::string text = localizedText(key);
  view_.call(view_.session(), [&](renderDelegate& v) { v.renderFailed(text); });
}

void DataController::qelClientDidDisConnect(const std::string& timestr, const Error& error) {
  // Code 0 is an end without an error: nothing is shown and nothing is restarted.
  if (error.code == 0) return;
  const uint64_t session = session_.load();
  // The backup path failing leaves the main stream on screen.
  if (isBackupOnly(timestr, 0)) {
    SLOG_INFO("backup path failed: %s %d", error.domain.c_str(), error.code);
    stopBackup(session);
    return;
  }
  int mode, deviceId;
  {
    std::lock_guard lock(mutex_);
    mode = channelConnectMode_;
    deviceId = deviceId_;
  }
  // In playback the device closing the connection is an ordinary end, so the viewer gets the
  // end-of-record text and no restart follows.
  if (mode == 1) {
    showRecordEnd(session);
    return;
  }
  stopParse(messageParser_);
  stopParse(backmessageParser_);
  // The path the status poll gave has failed: the next start asks the cloud afresh.
  if (auto device = currentDevice()) device->setQueryAddress(std::nullopt);
  switch (error.code) {
    case 1000: showFailure(kMsgDvOff); break;
    // Two limits apply here: recontimes_ may not pass kMaxNoNetRestarts, and restarts_ has to
    // grant another pause. When either says no, the count goes back to 0 and the failure is shown.
    case 1003: {
      if (deviceId == -1) return;
      std::optional<Duration> pause;
      uint64_t live = 0;
      {
        std::lock_guard lock(mutex_);
        // Asked again under the lock, since a stop may have come after deviceId was copied above.
        // The session for the delayed start is read in the same step, so it belongs to a view that
        // is still running.
        if (deviceId_ == -1) return;  // stopped meanwhile
        live = session_.load();
        if (recontimes_ < kMaxNoNetRestarts) {
          ++recontimes_;
          pause = restarts_.next();
        }
        if (!pause) recontimes_ = 0;
      }
      if (pause) {
        // startLive raises the session itself, so if two pauses were scheduled for one session the
        // first to end does the restart and voids the other.
        postWorkAfter(live, *pause, [this] {
          auto device = currentDevice();
          int channel;
          {
            std::lock_guard lock(mutex_);
            channel = channel_;
          }
          startLive(device, channel);
        });
      } else {
        showFailure(kMsgNoNet);
      }
      break;
    }
    case 1005: showFailure(kMsgNetErr); break;
    default: break;
  }
  if (records_.delegate())
    records_.call(records_.session(), [](queryRecordDelegate& d) { d.queryRemoteRecorddiddisConnect(); });
}

void DataController::qelClientDidstopparse(const std::string& timestr) {
  if (timestr == client_->timestr()) stopParse(messageParser_);
  else if (timestr == backendclient_->timestr()) stopParse(backmessageParser_);
}

void DataController::qelClientShouldRecon(const std::string& timestr, const std::string& udid) {
  auto device = currentDevice();
  // A drop reported for a device no longer on view must not restart the present one.
  if (!device || device->udid() != udid) return;
  if (isBackupOnly(timestr, 0)) return stopBackup(session_.load());
  std::optional<Duration> pause;
  uint64_t session;
  {
    std::lock_guard lock(mutex_);
    if (deviceId_ == -1) return;  // a drop racing a stop restarts nothing
    session = session_.load();
    pause = restarts_.next();
  }
  device->setQueryAddress(std::nullopt);
  if (!pause) {
    SLOG_ERROR("relay path keeps dropping: giving up");
    // Whatever restart is still pausing: the stop ends it too.
    runOnWork([this] {
      // This work is not tied to a session, so a view stopped while it was queued has to be
      // recognised here; otherwise a failure would be shown for something the user has already
      // closed.
      if (!liveSession()) return;
      stopLive();
      showFailure(kMsgNetErr);
    });
    return;
  }
  postWorkAfter(session, *pause, [this, device] {
    int channel;
    {
      std::lock_guard lock(mutex_);
      channel = channel_;
    }
    startLive(device, channel);
  });
}

void DataController::qelClientDidQueryStatus(const std::string& udid, bool isOnLine) {
  auto device = currentDevice();
  if (device && device->udid() == udid) {
    device->setIsOnLine(isOnLine);
    view_.call(view_.session(), [](renderDelegate& v) { v.reloadButton(true); });
    return;
  }
  // Not the device on view: the list is the main queue's.
  mainQueue().async([live = live_, udid, isOnLine] {
    // This task can outlive the controller because the main queue is not drained by the
    // destructor, so the controller is reached only through its liveness object.
    live->with([&](DataController& self) {
      if (auto d = TQDeviceManager::sharedInstance().deviceWithUID(udid)) {
        d->setIsOnLine(isOnLine);
        self.view_.call(self.view_.session(), [](renderDelegate& v) { v.reloadButton(true); });
      }
    });
  });
}

// ---- received bytes

void DataController::stopParse(ParserSlot& slot) {
  // Any thread may ask for a reset without waiting for a parse in progress: it only raises a
  // counter, and feed() does the reset before the next chunk.
  slot.resetAsked.fetch_add(1);
  // From inside this parser's own callbacks: end the chunk being parsed now.
  if (tlFeeding == &slot) slot.parser.stopParse();
}

void DataController::feed(ParserSlot& slot, QelClient& broker, const uint8_t* data, size_t size,
                          bool distribution) {
  // One chunk at a time per slot, since the parser and unwrapper keep state between chunks.
  std::lock_guard lock(slot.feed);
  const uint64_t asked = slot.resetAsked.load();
  // With 4 resets asked for and 3 done, the half-parsed state is thrown away and 4 is noted as
  // done. The value read above is stored, not a fresh one, so a request that comes during the
  // reset is served before the next chunk instead of being lost.
  if (asked != slot.resetDone) {
    slot.parser.stopParse();
    slot.unwrapper.clear();
    slot.resetDone = asked;
  }
  // Saved and put back afterwards, so that if a callback feeds another slot on this thread, the
  // outer slot is still recognised as the one being fed.
  void* previous = tlFeeding;
  tlFeeding = &slot;
  if (distribution) {
    slot.unwrapper.append(data, size, [&](const uint8_t* body, size_t n) {
      if (slot.resetAsked.load() != slot.resetDone) return;  // stopped by a callback of this chunk
      slot.parser.parseMessage(body, n, nullptr, &broker);
    });
  } else {
    slot.parser.parseMessage(data, size, nullptr, &broker);
  }
  tlFeeding = previous;
}

void DataController::qelClientDidRecData(const std::vector<uint8_t>& data, const std::string& udid,
                                         const std::string& timestr) {
  (void)udid;
  if (timestr == client_->timestr()) {
    feed(messageParser_, *client_, data.data(), data.size(),
         client_->getConnectMode() == QelClient::kDistribution);
  } else if (timestr == backendclient_->timestr()) {
    // The backup path is fed without unwrapping whatever its mode.
    feed(backmessageParser_, *backendclient_, data.data(), data.size(), false);
  }
}

// ---- parser events

void DataController::deviceDidReceiveVersionInfo(Device*, const TLV_V_VersionInfo& info, int tag) {
  // The backup path's answers never restart the view on screen.
  if (isBackupOnly(std::string(), tag)) return;
  const uint64_t session = session_.load();
  bool restart = false;
  {
    std::lock_guard lock(mutex_);
    // Major version 5 or higher stays with the extended login. With version 4 and vision_ at 5 the
    // view restarts using the short login; the device then answers 4 again with vision_ at 3,
    // which takes the middle branch and only records it. So the restart happens once and does not
    // loop.
    if (info.versionMajor > 4) {
      vision_ = 5;
      currentvision_ = 5;
    } else if (vision_ == 3) {
      currentvision_ = 3;
    } else {
      restart = true;
    }
  }
  if (!restart) return;
  SLOG_INFO("device speaks protocol %d: restarting with the short login", info.versionMajor);
  // Posted because this runs inside the parser's callback, and stopping and starting brokers from
  // there would pull the connection from under the chunk being parsed.
  postWork(session, [this] {
    auto device = currentDevice();
    int channel;
    {
      std::lock_guard lock(mutex_);
      channel = channel_;
    }
    stopLive();
    {
      std::lock_guard lock(mutex_);
      restartShort_ = true;
    }
    startLive(device, channel);
  });
}

void DataController::deviceDidLogin(Device*, int tag) {
  if (tag != kBackupTag) {
    std::lock_guard lock(mutex_);
    // Ends the login wait. A backup login leaves it alone, since the timer belongs to the main
    // path, which may still be unanswered.
    loginWait_ = 0;
  }
  if (records_.delegate()) {
    records_.call(records_.session(), [](queryRecordDelegate& d) { d.queryRemoteRecord(); });
    return;
  }
  TLV_V_PlayRecordRequest request;
  {
    std::lock_guard lock(mutex_);
    if (channelConnectMode_ != 1) return;  // the device starts the live stream by itself
    // Cuts a long name so that the last byte of the field stays free for the terminator: in a
    // field of 64 bytes at most 63 are copied.
    const size_t n = std::min(strPlayFileName_.size(), sizeof request.fileName - 1);
    std::memcpy(request.fileName, strPlayFileName_.data(), n);
    request.startTime = startTime_;
  }
  if (auto packet = messageBuilder_.buildPlayRecordRequest(&request)) client_->sendMessage(*packet);
}

void DataController::deviceFailedLogin(Device*, const Error& error, int tag) {
  SLOG_INFO("login refused: %d", error.code);
  if (isBackupOnly(std::string(), tag)) return stopBackup(session_.load());
  bool show;
  {
    std::lock_guard lock(mutex_);
    if (tag != kBackupTag) loginWait_ = 0;
    // After a restart with the short login vision_ is 3 while currentvision_ stays 5 until the
    // version answer comes. A refusal in that time may still be the first login's and is not
    // shown; when the two agree it is.
    show = vision_ == currentvision_;
  }
  if (!show) return;
  const std::string key = keyForLoginError(error.code);
  // Tied to the session: if a version restart is queued ahead of this, it raises the session and
  // the refusal of the abandoned login is dropped.
  postWork(session_.load(), [this, key] {
    stopLive();
    showFailure(key);
  });
}

void DataController::deviceDidReceiveDeviceInfo(Device*, const TLV_V_DeviceInfo& info, int tag) {
  auto device = currentDevice();
  if (!device) return;
  // A count of 0 means it is not known yet, so the device's answer is taken and saved once and
  // later logins do not overwrite it.
  if (device->channelNum() == 0) {
    device->setChannelNum(Device::clampChannelCount(info.channelNumber));
    view_.call(view_.session(), [](renderDelegate& v) { v.reloadButton(true); });
    // The device list belongs to the main queue, so the save is posted there. The task uses only
    // the shared manager and needs no liveness check.
    mainQueue().async([] { TQDeviceManager::sharedInstance().saveDeviceList(); });
  }
  device->populateDeviceInfo(info, tag);
}

void DataController::devicedidRcvRecordend(Device*) {
  const uint64_t session = session_.load();
  // The session is captured beforehand because stopLive raises it: the end must be noted under the
  // session of the playback that ended, or the once-only check would compare the wrong number.
  postWork(session, [this, session] {
    stopLive();
    showRecordEnd(session);
  });
}

void DataController::showRecordEnd(uint64_t session) {
  // The end marker and the device closing the connection both end a playback: shown once.
  {
    std::lock_guard lock(mutex_);
    if (recordEndShown_ == session) return;
    recordEndShown_ = session;
  }
  showFailure(kRecordEnd);
}

void DataController::deviceDidReceiveStreamFormat(Device*, const TLV_V_StreamDataFormat& format, int tag) {
  (void)tag;
  int channel;
  {
    std::lock_guard lock(mutex_);
    videoWidth_ = format.videoFormat.width;
    videoHeight_ = format.videoFormat.height;
    frameRate_ = format.videoFormat.framerate;
    // Only these types describe sound. Until one of them arrives startAudio refuses, because the
    // format fields would mean nothing.
    if (format.dataType == 1 || format.dataType == 2) {
      isDeviceHasAudio_ = true;
      audioFormat_ = format.audioFormat.waveFormat;
      audioChannel_ = format.audioFormat.channelNumber;
      audioBitPerChannel_ = format.audioFormat.bitsPerSample;
      audioSamplePerSecond_ = static_cast<int>(format.audioFormat.samplesPerSecond);
    }
    channel = channel_;
  }
  auto device = currentDevice();
  if (!device || device->name().empty() || !view_.delegate()) return;
  char suffix[32];
  // Channels count from 0 inside and from 1 on screen: channel 0 gives " ch01" and channel 11
  // gives " ch12".
  std::snprintf(suffix, sizeof suffix, " ch%02d", channel + 1);
  const std::string title = device->name() + suffix;
  view_.call(view_.session(), [&](renderDelegate& v) { v.renderShowText(title); });
}

// ---- video

void DataController::startDecoding() {
  int frameRate;
  {
    // The flag is claimed before the decoder is built, so two frames arriving together do not
    // build two decoders. Building happens outside the lock because it may take a while.
    std::lock_guard lock(mutex_);
    if (isStartDecode_) return;
    isStartDecode_ = true;  // claimed: frames meanwhile wait for the decoder
    if (frameRate_ <= 0) frameRate_ = 25;
    frameRate = frameRate_;
  }
  auto decoder = std::make_shared<TQVideoDecoder>(this);
  // The decoder takes the time per frame in milliseconds: 25 frames a second give 40.0. The rate
  // was forced above 0 first, so this never divides by zero.
  decoder->setupDecoder(1000.0 / frameRate, 0);
  std::shared_ptr<TQVideoDecoder> stale;
  {
    std::lock_guard lock(mutex_);
    // A stop during the build has cleared the flag or the device id. The new decoder is then not
    // published, and is destroyed below once the lock is released.
    if (!isStartDecode_ || deviceId_ == -1) {
      stale = decoder;  // stopped meanwhile
    } else {
      decoder_ = decoder;
      gate_.reset();
      if (!recorder_) {
        recorder_ = std::make_shared<TQVideoRecorder>();
        recorder_->setDelegate(this);
      }
    }
  }
  if (stale) {
    stale->setDelegate(nullptr);
    stale->destroy();
  }
}

// Takes decoder and recorder out under the lock and ends them after it. The decoder's callback
// locks mutex_ too, so waiting for it with the lock held could hang. Calling this again, or with
// nothing started, does no harm.
void DataController::stopDecoding() {
  std::shared_ptr<TQVideoDecoder> decoder;
  std::shared_ptr<TQVideoRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    decoder = std::move(decoder_);
    recorder = std::move(recorder_);
    gate_.reset();
    isbackgetFirstI_ = false;
    isStartDecode_ = false;
  }
  if (decoder) {
    decoder->removeAllFrame();
    decoder->setDelegate(nullptr);
    decoder->destroy();
  }
  if (recorder) {
    // Cut off before the stop, so that ending on purpose is not reported to the view as a
    // recording that ended by itself.
    recorder->setDelegate(nullptr);
    recorder->stop();
  }
}

void DataController::stopClientLive(uint64_t session) {
  postWork(session, [this] {
    client_->stopConnect();
    stopParse(messageParser_);
  });
}

// Takes frames of both paths. The first frame starts the decoder; after that the path rules and
// the gate decide, under one lock, whether a frame goes on to the decoder and recorder.
void DataController::deviceDidReceiveVideoFrame(Device*, std::shared_ptr<const MediaFrame> frame, int tag) {
  if (!frame) return;
  bool needDecoder;
  {
    std::lock_guard lock(mutex_);
    // Without the device id check, a frame arriving late after stopLive would bring the decoder
    // back to life.
    needDecoder = !isStartDecode_ && deviceId_ != -1;
  }
  if (needDecoder) startDecoding();

  const uint64_t session = session_.load();
  bool switchNow = false;
  VideoFrameGate::Verdict verdict;
  int64_t last;
  std::shared_ptr<TQVideoDecoder> decoder;
  std::shared_ptr<TQVideoRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    // Frames that come while another thread is still building the decoder end here.
    if (!decoder_) return;
    if (tag == kBackupTag && !backconnecton_) {
      // The backup takes over only at a key frame, because the frames before it refer to pictures
      // the decoder has never had. Until then the main path keeps the screen.
      if (frame->keyFrame()) isbackgetFirstI_ = true;
      if (!isbackgetFirstI_) {
        dropped_++;
        return;
      }
      backconnecton_ = true;
      switchNow = true;
    } else if (tag == kMainTag && backconnecton_) {
      return;  // the main path is being stopped: only the backup's frames are shown
    }
    // Read before the offer, which may move it on, so the gap message can name the frame before
    // the gap.
    last = gate_.lastFrameIndex();
    verdict = gate_.offer(frame->frameIndex(), frame->keyFrame());
    // A picture that got through shows the path works, so the next drop begins again with the
    // first, shortest pause.
    if (verdict == VideoFrameGate::Verdict::Accept) restarts_.reset();  // the path works
    decoder = decoder_;
    recorder = recorder_;
  }
  if (switchNow) {
    SLOG_INFO("switching to the direct path");
    decoder->resetLastFrame();
    stopClientLive(session);
  }
  if (verdict != VideoFrameGate::Verdict::Accept) {
    dropped_++;
    if (verdict == VideoFrameGate::Verdict::IndexGap)
      SLOG_INFO("frame index gap: %lld after %lld", static_cast<long long>(frame->frameIndex()),
                static_cast<long long>(last));
    return;
  }
  decoder->decodeFrame(frame);
  if (recorder) recorder->addFrame(frame);
}

void DataController::decoderDidDecodeFrame(TQVideoDecoder*, std::shared_ptr<MediaFrame> frame,
                                           std::shared_ptr<const YUVBuffer> yuv) {
  if (!frame || !yuv) return;
  int frameRate;
  {
    std::lock_guard lock(mutex_);
    frameRate = frameRate_;
  }
  view_.call(view_.session(),
             [&](renderDelegate& v) { v.renderShow(yuv, frame->width(), frame->height(), frameRate); });
}

void DataController::videoRecorderDidStop(TQVideoRecorder*, const Error& error) {
  SLOG_ERROR("recording ended by itself: %s %d", error.domain.c_str(), error.code);
  const std::string text = localizedText(kRecordWriteFailed);
  view_.call(view_.session(), [&](renderDelegate& v) { v.renderRecordStopped(text); });
}

// ---- audio

void DataController::deviceDidReceiveAudioFrame(Device*, std::shared_ptr<const MediaFrame> frame, int) {
  std::shared_ptr<AudioController> audio;
  {
    std::lock_guard lock(mutex_);
    if (isStartAudio_) audio = audioController_;
  }
  if (!audio || !frame || frame->buffer().empty()) return;
  audio->playAudioBuffer(frame->buffer());
}

// False means the device has announced no sound. True means only that the start was queued: a
// player that then fails is logged, not reported to the caller.
bool DataController::startAudio() {
  std::shared_ptr<AudioController> audio;
  int format, channels, bits, rate;
  {
    std::lock_guard lock(mutex_);
    if (!isDeviceHasAudio_) return false;
    if (!audioController_) {
      audioController_ = AudioController::create(audioQueue_ ? *audioQueue_ : mainQueue());
    }
    audio = audioController_;
    // Set along with the controller under one lock, so deviceDidReceiveAudioFrame never sees the
    // flag without a controller to play on.
    isStartAudio_ = true;
    format = audioFormat_;
    channels = audioChannel_;
    bits = audioBitPerChannel_;
    rate = audioSamplePerSecond_;
  }
  audioQueue().async([audio, format, channels, bits, rate] {
    if (!audio->startAudioPlay(format, channels, bits, rate)) SLOG_ERROR("audio playback did not start");
  });
  return true;
}

void DataController::stopAudio() {
  std::shared_ptr<AudioController> audio;
  {
    std::lock_guard lock(mutex_);
    audio = audioController_;
    isStartAudio_ = false;
  }
  if (audio) audio->stopAudioPlay();
}

void DataController::stopTalkAndAudio() {
  bool talk, audio;
  {
    std::lock_guard lock(mutex_);
    talk = isStartTalk_;
    audio = isStartAudio_;
  }
  if (talk) stopTalk();
  if (audio) stopAudio();
}

// ---- commands

QelClient* DataController::sender() {
  // The main broker comes first. After the switch to the direct path it is stopped, and commands
  // then go out over the backup. Null when both are stopped, so callers have to check.
  if (client_->getConnectMode() != QelClient::kStopped) return client_.get();
  if (backendclient_->getConnectMode() != QelClient::kStopped) return backendclient_.get();
  return nullptr;
}

void DataController::ptzControl(int command) {
  TLV_V_PTZControlRequest request;
  ControlArgData argument;
  {
    std::lock_guard lock(mutex_);
    // After a short login the device counts channels from 0, otherwise from 1: the first channel
    // is sent as 0 or as 1.
    request.channel = static_cast<uint8_t>(vision_ == 3 ? channel_ : channel_ + 1);
  }
  request.cmdCode = static_cast<uint8_t>(command);
  if (command == 5 || command == 6 || command == 7 || command == 8 || command == 13 || command == 14)
    argument.words[0] = 4;
  if (command >= 9 && command <= 12) argument.words[2] = 4;
  auto packet = messageBuilder_.buildPtzControlRequest(&request, &argument);
  if (!packet) return;
  if (auto* broker = sender()) broker->sendAudioMessage(*packet);
}

void DataController::ptzControl(int command, int value) {
  // The camera takes one command per 100 ms: each command is scheduled after the previous one
  // instead of holding the main queue.
  Duration delay{};
  {
    std::lock_guard lock(mutex_);
    const TimePoint now = mainQueue().clock().now();
    // Three commands given at 0 ms run at 0, 100 and 200 ms and leave ptzNotBefore_ at 300. One
    // given at 350 ms runs at once, because the later of the two times is taken.
    const TimePoint at = std::max(now, ptzNotBefore_);
    ptzNotBefore_ = at + std::chrono::milliseconds(100);
    delay = at - now;
  }
  mainQueue().after(delay, [live = live_, command, value] {
    live->with([&](DataController& self) {
      TLV_V_PTZControlRequest request;
      ControlArgData argument;
      {
        std::lock_guard lock(self.mutex_);
        // Channel and login form are read when the command runs, so a command that waited goes by
        // the state at that moment, not the one when it was given.
        request.channel = static_cast<uint8_t>(self.vision_ == 3 ? self.channel_ : self.channel_ + 1);
      }
      request.cmdCode = static_cast<uint8_t>(command);
      if (command == 5 || command == 6 || command == 7 || command == 8 || command == 13 || command == 14)
        argument.words[0] = 4;
      if (command >= 9 && command <= 12) argument.words[2] = 4;
      argument.words[3] = static_cast<uint32_t>(value);
      if (auto packet = self.messageBuilder_.buildPtzControlRequest(&request, &argument))
        if (auto* broker = self.sender()) broker->sendAudioMessage(*packet);
    });
  });
}

void DataController::startTalk() {
  {
    std::lock_guard lock(mutex_);
    isStartTalk_ = true;
    // Each start and end of talk-back raises this counter. The queued capture start holds it by
    // shared pointer, so it can compare it even after the controller is gone.
    ++*talkSession_;
  }
  if (auto* broker = sender()) broker->sendMessage(messageBuilder_.buildTalkRequest(1, 0));
}

void DataController::stopTalk() {
  std::shared_ptr<AudioController> talk;
  {
    std::lock_guard lock(mutex_);
    isStartTalk_ = false;
    ++*talkSession_;  // a capture start still queued for the ended talk does not run
    talk = talkController_;
  }
  // Goes through the same queue as the capture start, so a start already queued is followed by
  // this stop.
  if (talk) audioQueue().async([talk] { talk->stopAudioRecord(); });
  if (auto* broker = sender()) broker->sendMessage(messageBuilder_.buildTalkRequest(2, 0));
}

void DataController::deviceDidReceiveTalkResp(Device*, const TLV_V_TalkResponse& resp, int) {
  if (resp.result != 1) {
    {
      std::lock_guard lock(mutex_);
      isStartTalk_ = false;
      ++*talkSession_;
    }
    view_.call(view_.session(), [](renderDelegate& v) { v.renderTalkGetRsp(false); });
    return;
  }
  const int code = resp.audioFormat.waveFormat;
  if (AudioController::recorderType(code) < 0) {
    // The device accepts a format nothing here can encode (AAC): no talk-back, and the device
    // is told so it does not wait for audio.
    {
      std::lock_guard lock(mutex_);
      // If the user has already stopped, the device has been told and the view needs no refusal.
      if (!isStartTalk_) return;
      isStartTalk_ = false;
      ++*talkSession_;
    }
    SLOG_ERROR("talk-back refused: the device asks for audio format %d, which cannot be encoded", code);
    if (auto* broker = sender()) broker->sendMessage(messageBuilder_.buildTalkRequest(2, 0));
    view_.call(view_.session(), [](renderDelegate& v) { v.renderTalkGetRsp(false); });
    return;
  }
  std::shared_ptr<AudioController> talk;
  uint64_t session;
  {
    std::lock_guard lock(mutex_);
    if (!isStartTalk_) return;  // stopped before the answer came
    if (!talkController_) {
      talkController_ = AudioController::create(audioQueue_ ? *audioQueue_ : mainQueue());
      // The controller is handed a raw pointer, so the sink is kept as a member and used again for
      // later talks.
      if (!talkSink_) talkSink_ = std::make_shared<TalkSink>(live_);
      talkController_->setDelegate(talkSink_.get());
    }
    talk = talkController_;
    session = *talkSession_;
  }
  audioQueue().async([talk, code, current = talkSession_, session] {
    // A stop after the answer was posted its own stop behind this start; a start after it is void.
    if (current->load() != session) return;
    Error error;
    if (!talk->startAudioRecord(code, &error)) SLOG_ERROR("talk-back capture did not start: %d", error.code);
  });
  view_.call(view_.session(), [](renderDelegate& v) { v.renderTalkGetRsp(true); });
}

// Sends captured sound to the device. If kMaxAudioDataLength were 1000, a chunk of 2500 bytes
// would go out as 1000, 1000 and 500. An empty chunk sends nothing.
void DataController::onRecordBufferReady(const std::vector<uint8_t>& chunk) {
  QelClient* broker = sender();
  if (!broker) return;
  // A chunk longer than one packet carries goes out in several.
  for (size_t off = 0; off < chunk.size(); off += OWSPMessageBuilder::kMaxAudioDataLength) {
    const size_t n = std::min<size_t>(chunk.size() - off, OWSPMessageBuilder::kMaxAudioDataLength);
    if (auto packet = messageBuilder_.buildAudioData(0, chunk.data() + off, n, static_cast<uint32_t>(n)))
      broker->sendAudioMessage(*packet);
  }
}

int DataController::startRecord() {
  std::shared_ptr<TQVideoRecorder> recorder;
  int channel, width, height, frameRate;
  {
    std::lock_guard lock(mutex_);
    recorder = recorder_;
    channel = channel_;
    width = videoWidth_;
    height = videoHeight_;
    frameRate = frameRate_ > 0 ? frameRate_ : 25;
  }
  auto device = currentDevice();
  if (!recorder || !device) return kMp4ErrNoFile;  // nothing decoded yet
  // Asked before a file name is reserved, so a second tap on record leaves no empty file behind.
  if (recorder->recording()) return kMp4ErrAlreadyOpen;
  const std::string folder =
      FileManager::sharedInstance().getRecordPath(device->name(), static_cast<unsigned>(channel + 1), true);
  if (folder.empty()) {
    SLOG_ERROR("no folder for the recording");
    return kMp4ErrCannotCreate;
  }
  // Names have a resolution of one second: a second recording of that second gets a number.
  const std::string path = reserveUniqueFile(folder + TQUtility::stringWithCurrentTime() + ".mp4");
  if (path.empty()) {
    SLOG_ERROR("the recording file could not be created");
    return kMp4ErrCannotCreate;
  }
  // Without a stream format the size is 0 x 0 here; the writer then takes the SPS's.
  const int result = recorder->start(path, width, height, 1000 / frameRate);
  if (result != 0) {
    SLOG_ERROR("recording did not start: %d", result);
    std::error_code ec;
    // Reserving the name has already created the file. It is removed only when it is still empty,
    // so anything already written is kept.
    if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) == 0) std::filesystem::remove(path, ec);
  }
  return result;
}

int DataController::stopRecord() {
  std::shared_ptr<TQVideoRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    recorder = recorder_;
  }
  if (!recorder) return 0;
  // The recorder itself stays in place, so another recording can begin without a new stream. Only
  // stopDecoding lets go of it.
  const int result = recorder->stop();
  if (result != 0) SLOG_ERROR("recording did not finish cleanly: %d", result);
  return result;
}

void DataController::setStreamType(int type) {
  int deviceId, channel;
  {
    std::lock_guard lock(mutex_);
    deviceId = deviceId_;
    channel = channel_;
  }
  if (auto* broker = sender())
    broker->sendMessage(messageBuilder_.buildStreamType(static_cast<uint32_t>(deviceId),
                                                        static_cast<uint32_t>(channel), type));
}

void DataController::queryRemoteRequest() {
  auto device = currentDevice();
  if (!device) return;
  // Another login on the connection already open, with mode 3, where the logins sent on connecting
  // use 1 for the live view and 2 for playback.
  if (auto* broker = sender()) broker->sendMessage(messageBuilder_.buildLoginRequestExtend(*device, 1, 3, 0));
}

void DataController::sendRemoteFileSearchRequest(const TLV_V_SearchFileRequest* request) {
  auto packet = messageBuilder_.buildSearchRequest(request);
  if (!packet) return;
  if (auto* broker = sender()) broker->sendMessage(*packet);
}

void DataController::deviceDidReceiveSearchResp(Device* device, const TLV_V_SearchFileResponse& resp, int) {
  records_.call(records_.session(), [&](queryRecordDelegate& d) { d.deviceDidReceiveSearchResp(device, resp, 0); });
}

void DataController::deviceDidReceiveFileInfo(Device* device, const TLV_V_FileInfo& info, int tag) {
  records_.call(records_.session(), [&](queryRecordDelegate& d) { d.deviceDidReceiveFileInfo(device, info, tag); });
}

// ---- stop

void DataController::stopLive() {
  {
    // One step: a broker event that reads the session after this sees the view stopped.
    std::lock_guard lock(mutex_);
    // Raised before anything is torn down, so that pauses, timers and queued work of this view
    // find another number and do nothing while the rest is being stopped.
    ++session_;
    backConTimes_ = 0;
    // Only the id marks the view as stopped. device_ is kept, so currentDevice() still answers
    // after a stop.
    deviceId_ = -1;
    loginWait_ = 0;
    restarts_.reset();
  }
  // Comes before the brokers are stopped: the device is told that talk-back has ended through
  // sender(), which gives nothing once both connections are down.
  stopTalkAndAudio();
  stopDecoding();
  stopParse(messageParser_);
  stopParse(backmessageParser_);
  client_->stopConnect();
  backendclient_->stopConnect();
  std::lock_guard lock(mutex_);
  backconnecton_ = false;
  vision_ = 5;
}

}  // namespace samblor
