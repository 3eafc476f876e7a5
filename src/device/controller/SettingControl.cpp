/*
 * Runs one Wi-Fi setup attempt from search to result. LanSearchAndConnect probes until the wanted
 * device id answers and connects client_ to it; qelClientDidConnect then sends the request and
 * starts the heartbeat and the deadline. A camera answer, a disconnect, the deadline and a failed
 * search all end in finish, where stage_ lets only the first of them report. stage_, attempt_ and
 * closed_ are shared between threads under mutex_, which is released before calls to the client or
 * the delegate. The device id and network texts must be set before the search starts.
 */
#include "device/controller/SettingControl.h"

#include <algorithm>
#include <cstdlib>

#include "device/OWSPMessageBuilder.h"
#include "device/controller/DiscoveryMessages.h"
#include "net/cloud/PUConnection.h"
#include "net/cloud/QelClient.h"
#include "net/sct/SocketUtil.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace samblor {

namespace {
// Has no bounds check, unlike the readers in DiscoveryMessages.cpp: the caller must have checked
// the size first.
uint16_t le16(const uint8_t* d) { return static_cast<uint16_t>(d[0] | (d[1] << 8)); }
}  // namespace

const char* settingFailureKey(SettingFailure failure) {
  switch (failure) {
    case SettingFailure::InvalidInput: return "WIFI_TEXT_LONG";
    case SettingFailure::NoNetwork: return "WIFI_NO_NET";
    case SettingFailure::NoSocket: return "WIFI_NO_NET";
    case SettingFailure::CameraNotFound: return "WIFI_NOT_FOUND";
    case SettingFailure::ConnectFailed: return "WIFI_CONN_FAILED";
    case SettingFailure::LinkLost: return "WIFI_LINK_LOST";
    case SettingFailure::NoAnswer: return "WIFI_NO_ANSWER";
  }
  // Reached only by a value outside the cases above. The switch has no default label, so a
  // compiler can warn when a new enumerator lacks its key.
  return "WIFI_CONN_FAILED";
}

std::optional<WifiLanAnswer> readWifiLanAnswer(const uint8_t* data, size_t size, const std::string& source) {
  if (!data || size < LanAnswer::kSize || le16(data) != kLanAnswerType) return std::nullopt;
  // The length word must cover the fields read.
  if (le16(data + 2) < LanAnswer::kSize - 4) return std::nullopt;
  WifiLanAnswer a;
  a.deviceId = readTextField(data, size, 4, 32);
  a.address = readTextField(data, size, 40, 32);
  a.port = le16(data + 36);
  // Both 0 and 0xFFFF mean no port here, so the word at 38 gets its turn: bytes FF FF 88 13 from
  // offset 36 give 0x1388 = 5000.
  if (a.port == 0 || a.port == 0xFFFF) a.port = le16(data + 38);
  if (a.deviceId.empty() || a.port == 0 || a.port == 0xFFFF) return std::nullopt;
  // The camera speaks for itself only: an answer naming another host is not followed.
  if (a.address != source) return std::nullopt;
  return a;
}

// The client is made at once (not by the first search), so close() from another thread never
// races with its creation.
SettingControl::SettingControl()
    : queue_(std::make_unique<SerialQueue>("com.samblor.wifisetting")), client_(std::make_unique<QelClient>()) {
  parsed_.setClient(this);
}

// The order matters: close() silences reports first, and client_ goes after the queue because the
// heartbeat and deadline tasks running there use it.
SettingControl::~SettingControl() {
  close();
  setDelegate(nullptr);
  client_->setQelClientdelegate(nullptr);
  timer_.reset();
  queue_.reset();  // no heartbeat or deadline runs after this
  client_.reset();
}

std::string SettingControl::ssid() const {
  std::lock_guard lock(mutex_);
  return ssid_;
}
void SettingControl::setSsid(std::string ssid) {
  std::lock_guard lock(mutex_);
  ssid_ = std::move(ssid);
}
std::string SettingControl::pwd() const {
  std::lock_guard lock(mutex_);
  return pwd_;
}
void SettingControl::setPwd(std::string pwd) {
  std::lock_guard lock(mutex_);
  pwd_ = std::move(pwd);
}
std::string SettingControl::gid() const {
  std::lock_guard lock(mutex_);
  return gid_;
}
void SettingControl::setGid(std::string gid) {
  std::lock_guard lock(mutex_);
  gid_ = std::move(gid);
}

std::vector<uint8_t> SettingControl::buildRequestMsg(const std::string& name, const std::string& ssid,
                                                     const std::string& pwd) {
  return OWSPMessageBuilder::buildWifiConfigRequest(name, ssid, pwd);
}

std::vector<uint8_t> SettingControl::buildHeartbeatRequest() { return OWSPMessageBuilder::buildHeartbeatRequest(); }

void SettingControl::heartBeat() { client_->sendMessage(buildHeartbeatRequest()); }

void SettingControl::changeshouldsearch() { shouldsearch_ = false; }

void SettingControl::sendProbe(int fd) {
  const auto probe = buildDiscoveryMessage(kLanProbeType, std::string());
  const auto port = static_cast<uint16_t>(Settings::shared().integer("lanDiscoveryPort", 1500));
  const std::string group = Settings::shared().string("lanDiscoveryGroup", "235.10.10.10");
  UdpSendTo(fd, group.c_str(), port, probe.data(), static_cast<int>(probe.size()));
}

bool SettingControl::LanSearchAndConnect() {
  uint64_t attempt;
  std::string gid, ssid, pwd;
  {
    std::lock_guard lock(mutex_);
    // The deadline task keeps the number it was started with, so raising it here makes a deadline
    // left from an earlier attempt do nothing.
    attempt = ++attempt_;
    stage_ = Stage::Searching;
    // Lets the object be used again after close().
    closed_ = false;
    gid = gid_;
    ssid = ssid_;
    pwd = pwd_;
  }
  // The limit counts bytes, not characters: 32 pass, 33 are refused, and an accented letter in
  // UTF-8 takes two or more. An empty password is accepted, an empty network name is not.
  if (gid.empty() || ssid.empty() || !wifiTextFits(ssid) || !wifiTextFits(pwd)) {
    SLOG_ERROR("Wi-Fi setting refused: device id or network texts missing or over %zu bytes", kWifiFieldBytes);
    finish(attempt, std::nullopt, SettingFailure::InvalidInput);
    return false;
  }
  int fd = UdpOpenAndBind(kSearchPort);
  if (fd <= 0) fd = UdpOpenAndBind(0);  // port taken: any free one (answers come back to the sender)
  if (fd <= 0) {
    SLOG_ERROR("Wi-Fi setting: no UDP socket for the search");
    finish(attempt, std::nullopt, SettingFailure::NoSocket);
    return false;
  }
  // UDP may lose datagrams, so three probes go out at once and the loop adds another on each pass.
  for (int i = 0; i < 3; ++i) sendProbe(fd);
  // Must come before startConnectLanOnly, or the connect callback that sends the request would
  // have no receiver.
  client_->setQelClientdelegate(this);

  shouldsearch_ = true;
  std::optional<WifiLanAnswer> found;
  const TimePoint end = Clock::system().now() + searchTime_;
  while (shouldsearch_ && Clock::system().now() < end) {
    sendProbe(fd);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::system().now());
    // Waits at most a second, so that changeshouldsearch and close() are noticed soon, and no
    // longer than the search has left: with 300 ms to go it waits 300. The lower bound keeps the
    // wait positive when the end passes between the two clock readings.
    const int wait = static_cast<int>(std::clamp<int64_t>(left.count(), 1, 1000));
    char from[kSockAddrTextSize] = {};
    uint16_t fromPort = 0;
    uint8_t buffer[1024];
    const int n = UdpRecvFromTimeOut(fd, from, &fromPort, buffer, sizeof buffer, wait);
    if (n <= 0) continue;
    auto answer = readWifiLanAnswer(buffer, static_cast<size_t>(n), from);
    if (!answer) {
      SLOG_INFO("Wi-Fi setting: a datagram of %d bytes from %s is not a usable answer", n, from);
      continue;
    }
    // The probe carries no device id, so other cameras may answer too; they are passed over and
    // the search goes on.
    if (answer->deviceId != gid) continue;
    found = answer;
    break;
  }
  shouldsearch_ = false;
  SockClose(&fd);

  {
    std::lock_guard lock(mutex_);
    // Ends without a report: after close() none is wanted, and a newer attempt reports for itself.
    if (closed_ || attempt != attempt_) return false;
    // Set before the connection starts, because qelClientDidConnect sends the request only in this
    // stage.
    if (found) stage_ = Stage::Connecting;
  }
  if (!found) {
    SLOG_INFO("Wi-Fi setting: camera %s not found on this network", gid.c_str());
    finish(attempt, std::nullopt, SettingFailure::CameraNotFound);
    return false;
  }
  // Called without mutex_, since the connection callbacks lock it and would otherwise block.
  client_->startConnectLanOnly(found->address, found->port);
  std::lock_guard lock(mutex_);
  return stage_ == Stage::Sent || (stage_ == Stage::Done && attempt == attempt_);
}

void SettingControl::qelClientDidConnect(const std::string&, const std::string&) {
  std::string ssid, pwd;
  uint64_t attempt;
  {
    std::lock_guard lock(mutex_);
    // One request per search: a reconnect of the same link does not send it again.
    if (stage_ != Stage::Connecting) {
      SLOG_INFO("Wi-Fi setting: connected again, request already sent");
      return;
    }
    // Set before the request leaves: deviceDidRecvWIFIRSP drops an answer that arrives in any
    // other stage.
    stage_ = Stage::Sent;
    sentAt_ = Clock::system().now();
    attempt = attempt_;
    ssid = ssid_;
    pwd = pwd_;
  }
  parser_.resetDataBuffer();
  client_->sendMessage(buildRequestMsg(ssid, ssid, pwd));
  auto timer = std::make_unique<Timer>(*queue_, kHeartbeatInterval, [this] { heartBeat(); });
  timer->start();
  const TimerHandle deadline = queue_->after(answerTime_, [this, attempt] {
    {
      std::lock_guard lock(mutex_);
      // An answer or disconnect in time has moved the stage to Done, and a new search has raised
      // attempt_; either way there is nothing left to report.
      if (attempt != attempt_ || stage_ != Stage::Sent) return;
    }
    SLOG_INFO("Wi-Fi setting: the camera did not answer");
    // Comes before stopConnect, so a disconnect caused by stopping finds the stage Done and cannot
    // replace this result.
    finish(attempt, std::nullopt, SettingFailure::NoAnswer);
    client_->stopConnect();
  });
  std::lock_guard lock(mutex_);
  timer_ = std::move(timer);
  answerDeadline_ = deadline;
}

void SettingControl::qelClientDidDisConnect(const std::string&, const Error& error) {
  uint64_t attempt;
  Stage stage;
  TimePoint sentAt;
  {
    std::lock_guard lock(mutex_);
    attempt = attempt_;
    stage = stage_;
    sentAt = sentAt_;
  }
  SLOG_INFO("Wi-Fi setting: connection ended: %s %d", error.domain.c_str(), error.code);
  // Once the result is settled, the end of the link is expected and not a failure.
  if (stage == Stage::Done || stage == Stage::Idle) return;
  SettingFailure failure = SettingFailure::ConnectFailed;
  if (error.domain == QelClient::kNETErr) {
    failure = SettingFailure::NoNetwork;
  } else if (stage == Stage::Sent) {
    // An SCT link ends by itself after a silence of its receive limit: a camera that dropped the
    // link did so long before that.
    const auto silence = std::chrono::milliseconds(PUConnection::kSctRecvTimeoutMs) - std::chrono::milliseconds(500);
    // The half second allows for the link's silence having begun a little before sentAt. If the
    // receive limit were 3000 ms, an end 2600 ms after the request would count as NoAnswer and one
    // after 800 ms as LinkLost.
    failure = Clock::system().now() - sentAt >= silence ? SettingFailure::NoAnswer : SettingFailure::LinkLost;
  }
  finish(attempt, std::nullopt, failure);
}

void SettingControl::qelClientDidRecData(const std::vector<uint8_t>& data, const std::string&, const std::string&) {
  parser_.parseMessage(data, nullptr, &parsed_);
}

void SettingControl::deviceDidRecvWIFIRSP(Device*, const TLV_V_WifiConfigResponse& resp, int) {
  uint64_t attempt;
  {
    std::lock_guard lock(mutex_);
    if (stage_ != Stage::Sent) return;
    attempt = attempt_;
  }
  // Results other than 1 and 48 are still answers: they reach the delegate as
  // wifididConfig(false), and the failure passed to finish below goes unused.
  const bool ok = resp.result == 1 || resp.result == 48;
  SLOG_INFO("Wi-Fi setting: camera answered %u", static_cast<unsigned>(resp.result));
  finish(attempt, ok, SettingFailure::ConnectFailed);
  client_->stopConnect();
}

void SettingControl::stopTimers() {
  std::unique_ptr<Timer> timer;
  {
    std::lock_guard lock(mutex_);
    // Moving the timer out under the lock means that, of two threads stopping at once, only one
    // gets it to cancel.
    timer = std::move(timer_);
    answerDeadline_.cancel();
  }
  if (timer) timer->cancel();  // a firing in progress holds its own copy of the task
}

void SettingControl::finish(uint64_t attempt, std::optional<bool> answer, SettingFailure failure) {
  {
    std::lock_guard lock(mutex_);
    // The check and the change to Done share one lock, so when the deadline and an answer meet,
    // the second returns here.
    if (attempt != attempt_ || stage_ == Stage::Done) return;
    stage_ = Stage::Done;
    if (closed_) answer.reset();
  }
  stopTimers();
  bool closed;
  {
    // Read again because close() may have come from another thread while the timers were being
    // stopped.
    std::lock_guard lock(mutex_);
    closed = closed_;
  }
  if (closed) return;
  // Called without mutex_, so the delegate can use the accessors, which lock it.
  gate_.call(gate_.session(), [&](SettingDelegate& d) {
    if (answer)
      d.wifididConfig(*answer);
    else
      d.wifiSettingDidFail(failure);
  });
}

void SettingControl::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Done is set before the connection stops, so the disconnect that follows is not reported. A
    // running search sees shouldsearch_ after its current wait, then closed_, and returns false.
    stage_ = Stage::Done;
  }
  shouldsearch_ = false;
  stopTimers();
  client_->stopConnect();
}

}  // namespace samblor
