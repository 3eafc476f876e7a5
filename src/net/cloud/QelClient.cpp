/*
 * Connects to a device and keeps it reachable: a cloud server is asked for the path, a TCP or SCT
 * connection is opened as the answer says, and failures lead on to reopening, hole punching or a
 * relay. Starting or stopping takes a new session number, and queued tasks, parser reports and
 * connection events are checked against the current session or connection, so late ones are
 * dropped. mutex_ guards the shared fields and is released before a connection is closed or the
 * delegate is told. Queries block the thread they run on, which carries its session in tSession.
 */
#include "net/cloud/QelClient.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include "base/utilities/NETStatusObj.h"
#include "net/sct/SocketUtil.h"
#include "platform/Log.h"
#include "net/cloud/CloudSettings.h"

namespace samblor {
namespace {

// The session a blocking run on this thread belongs to (0: none), so the parser's and the hole
// puncher's reports, which carry no session, are judged against it.
thread_local uint64_t tSession = 0;

// Puts a session into tSession for one scope and restores the former value at its end. Scopes
// nest: a task from post() has one, and runHole or setupUDTFailedConn inside it opens another for
// the same session. Without the restore, a later task on the same thread would be judged by a
// finished session.
class SessionScope {
 public:
  explicit SessionScope(uint64_t session) : previous_(tSession) { tSession = session; }
  ~SessionScope() { tSession = previous_; }
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

 private:
  uint64_t previous_;
};

constexpr int kSliceMs = 100;  // longest wait between two checks for a stopped session

std::mutex& presenterMutex() {
  static std::mutex m;
  return m;
}
QelClient::UpdateAlertPresenter& presenter() {
  static QelClient::UpdateAlertPresenter p;
  return p;
}

bool isDottedIPv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A TCP link to a cloud server: up to `attempts` connects of `ms` each, 100 µs apart.
int openCloudLink(const std::string& host, uint16_t port, int ms, int attempts, const std::function<bool()>& stop) {
  // 0 stands for no link in each case: no network, a name that does not resolve, a stop or no
  // attempt left. Callers therefore test for fd > 0.
  if (!NETStatusObj::sharedInstance().isHaveNet()) return 0;
  char address[kSockAddrTextSize] = {0};
  if (GetDomainnameInfo(host.c_str(), port, address, nullptr) != 1) return 0;
  for (int i = 0; i < attempts; ++i) {
    if (stop && stop()) return 0;
    const int fd = TcpOpenConnectTimeOut(address, port, ms);
    if (fd > 0) return fd;
    SLOG_PROC("Failed to connect to %s!, error: %s", address, std::strerror(errno));
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return 0;
}

}  // namespace

// A descriptor of a cloud link, closed with its last holder.
struct QelClient::CloudLink {
  // A thread that blocks on this descriptor holds its own shared_ptr to the link, so another
  // thread that replaces queryLink_ does not close the socket under it.
  int fd;
  explicit CloudLink(int f) : fd(f) {}
  ~CloudLink() { SockClose(&fd); }
  CloudLink(const CloudLink&) = delete;
  CloudLink& operator=(const CloudLink&) = delete;
};

// The two links opened at creation, shared with the task that opens them.
struct QelClient::Links {
  std::mutex mutex;
  std::atomic<bool> closed{false};
  int socket1 = 0, socket2 = 0;
  void close() {
    // The flag goes up before the lock so that the opening task stops between attempts. The mutex
    // settles the rest: either the task has stored its sockets and they are closed here, or it
    // finds the flag set and closes them itself.
    closed = true;
    std::lock_guard<std::mutex> lock(mutex);
    SockClose(&socket1);
    SockClose(&socket2);
  }
  ~Links() { close(); }
};

// ---- settings

std::string QelClient::primaryHost() { return CloudSettings::primaryCloudHost(); }
std::string QelClient::secondaryHost() { return CloudSettings::secondaryCloudHost(); }
uint16_t QelClient::cloudServerPort() { return CloudSettings::cloudServerPort(); }
uint16_t QelClient::cloudUdpPort() { return CloudSettings::cloudUdpPort(); }

void QelClient::setUpdateAlertPresenter(UpdateAlertPresenter p) {
  std::lock_guard<std::mutex> lock(presenterMutex());
  presenter() = std::move(p);
}

// ---- life cycle

std::string QelClient::stringWithCurrentTime() {
  // The last number tells apart two clients made in the same second: consecutive clients of
  // the process never share it.
  static std::atomic<unsigned> counter{std::random_device{}() % 1000};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%02d_%02d_%02d_%02d_%02d_%02d_02d,%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(counter++ % 1000));
  return text;
}

QelClient::QelClient()
    : timestr_(stringWithCurrentTime()),
      links_(std::make_shared<Links>()),
      work_(std::make_unique<SerialQueue>("com.mirvo.qelclient")) {
  msgParser_.setDelegate(this);
  serverUDP_.setDelegate(this);
  serverUDP_.setShouldAbort([this] { return aborted(); });
  audioFrame_.setIsVideo(false);
  qsHost_ = primaryHost();
  const Limits limits = limits_;
  // The task takes links_ and the limits by value and not this, because it may still be connecting
  // after the client is gone.
  globalQueue().async([links = links_, limits] {
    auto stop = [&links] { return links->closed.load(); };
    const uint16_t port = cloudServerPort();
    int fd1 = openCloudLink(primaryHost(), port, limits.connectTimeoutMs, limits.connectAttempts, stop);
    int fd2 = openCloudLink(secondaryHost(), port, limits.connectTimeoutMs, limits.connectAttempts, stop);
    std::lock_guard<std::mutex> lock(links->mutex);
    if (links->closed) {
      SockClose(&fd1);
      SockClose(&fd2);
      return;
    }
    links->socket1 = fd1;
    links->socket2 = fd2;
  });
}

// The order of these steps matters. Setting destroying_ first turns away new events, and the new
// session number makes running waits stop. The connection's delegate is removed before close() so
// that the closing has no client to report to. The loop then waits for event handlers that had
// already entered; they count themselves in inFlight_ before they look at destroying_. The work
// queue goes after that, while the members its tasks use still exist, and the creation links go
// last.
QelClient::~QelClient() {
  destroying_ = true;
  std::shared_ptr<PUConnection> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = gate_.advance();
    old = std::move(deviceConnection_);
  }
  gate_.setDelegate(nullptr);
  if (old) {
    old->setDelegate(nullptr);
    old->close();
    old.reset();
  }
  while (inFlight_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  work_.reset();  // its tasks see the client going and end within one wait slice
  links_->close();
}

void QelClient::setLimits(const Limits& limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  limits_ = limits;
  reopen_ = RetryBackoff(limits.reopen);
  serverUDP_.setLimits(limits.hole);
}

QelClient::Limits QelClient::limits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limits_;
}

// ---- accessors

std::string QelClient::deviceUdid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceUdid_;
}
void QelClient::setDeviceUdid(const std::string& udid) {
  std::lock_guard<std::mutex> lock(mutex_);
  deviceUdid_ = udid;
}
std::string QelClient::tcpIP() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tcpIP_;
}
int QelClient::tcpPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tcpPort_;
}
std::string QelClient::udpIP() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return udpIP_;
}
int QelClient::udpPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return udpPort_;
}
std::string QelClient::qsHost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return qsHost_;
}
void QelClient::setQsHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  qsHost_ = host;
}
std::string QelClient::queryId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queryId_;
}
bool QelClient::needRecon() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return needRecon_;
}
bool QelClient::isUDTConnect() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isUDTConnect_;
}
void QelClient::setIsUDTConnect(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  isUDTConnect_ = on;
}
bool QelClient::isReverHole() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isReverHole_;
}
int QelClient::channelMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channelMode_;
}
void QelClient::setChannelMode(int mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  channelMode_ = mode;
}
int QelClient::drectConTimes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drectConTimes_;
}
long QelClient::deviceConnectionTag() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceConnectionTag_;
}
void QelClient::setDeviceConnectionTag(long tag) {
  std::lock_guard<std::mutex> lock(mutex_);
  deviceConnectionTag_ = tag;
}
int QelClient::currentsocket1() const {
  std::lock_guard<std::mutex> lock(links_->mutex);
  return links_->socket1;
}
int QelClient::currentsocket2() const {
  std::lock_guard<std::mutex> lock(links_->mutex);
  return links_->socket2;
}
// The link of the latest query comes first, and the first creation link stands in for it. The
// number is borrowed: the client keeps ownership and may close it.
int QelClient::currentsocketfd() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queryLink_) return queryLink_->fd;
  }
  return currentsocket1();
}
bool QelClient::hasConnection() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceConnection_ != nullptr;
}
int QelClient::getConnectMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentConnectMode_;
}
int QelClient::getDeviceConFD() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceConnection_ ? deviceConnection_->tempudpsocket() : 0;
}

// ---- sessions and connections

bool QelClient::isCurrent(uint64_t session) const {
  // mutex_ is not recursive, so this method and aborted(), which calls it, must be called without
  // holding it.
  std::lock_guard<std::mutex> lock(mutex_);
  return session == session_ && !destroying_;
}

// Outside a session only destruction counts as an abort; within a SessionScope a newer start or a
// stop does too. The waits in openCloudLink, readAnswer and the relay rounds poll this, which is
// how stopConnect ends a blocked query on another thread.
bool QelClient::aborted() const { return destroying_ || (tSession != 0 && !isCurrent(tSession)); }

// Called first by the start methods. The new number and the removal of the old connection share
// one lock, so no event can match the old connection with the new session. Closing waits until the
// lock is free, because a handler raised by close() would need mutex_ itself.
uint64_t QelClient::beginSession(int mode) {
  std::shared_ptr<PUConnection> old;
  uint64_t session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session = session_ = gate_.advance();
    old = std::move(deviceConnection_);
    currentConnectMode_ = mode;
    lanOnly_ = false;
    reopen_.reset();
  }
  gate_.quiesce();
  if (old) old->close();
  return session;
}

bool QelClient::networkGate(uint64_t session) {
  const auto& flags = NETStatusObj::sharedInstance();
  if (flags.isHaveNet() || flags.isWIFI()) return true;
  report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kNETErr, 1003)); });
  return false;
}

void QelClient::dropConnection() {
  std::shared_ptr<PUConnection> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(deviceConnection_);
  }
  if (old) old->close();
}

// Makes a new connection the current one and closes its predecessor. The session is tested under
// the same lock that stores the pointer, so a stop that comes between the caller's last check and
// this point cannot be followed by a new connection. Null means the session is over or the client
// is ending.
std::shared_ptr<PUConnection> QelClient::installConnection(uint64_t session, int type) {
  auto connection = std::make_shared<PUConnection>(type, static_cast<PUConnectionDelegate*>(this));
  connection->setClient(this);
  std::shared_ptr<PUConnection> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session != session_ || destroying_) return nullptr;
    old = std::move(deviceConnection_);
    deviceConnection_ = connection;
    isUDTConnect_ = type == PUConnection::kTypeSCT;
  }
  if (old) old->close();
  return connection;
}

// True means the open was started, not that the device is connected: that news comes through
// connectionDidConnectToHost. needRecon_ is set in advance so that an early failure event already
// finds the reopen allowed, and it is taken back when the start fails.
bool QelClient::openTcp(uint64_t session, const std::string& host, int port, int readTimeout) {
  auto connection = installConnection(session, PUConnection::kTypeTCP);
  if (!connection) return false;
  connection->setTcptimeout(readTimeout);
  {
    // Stored before the open starts: its events may arrive before open() returns.
    std::lock_guard<std::mutex> lock(mutex_);
    tcpIP_ = host;
    tcpPort_ = port;
    needRecon_ = true;
  }
  // The test comes before the cast, which would turn a port of -1 into 4294967295.
  const bool started = port > 0 && connection->open(host, static_cast<uint32_t>(port));
  if (!started) {
    std::shared_ptr<PUConnection> failed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (deviceConnection_ == connection) {
        failed = std::move(deviceConnection_);
        needRecon_ = false;
      }
    }
    if (failed) failed->close();
  }
  return started;
}

// Unlike openTcp, this method reports success to the delegate itself, and after false the callers
// run handleDisconnect(nullptr, ...) to choose the next path. A udpSocket above 0 comes from hole
// punching and is handed to the connection; when none could be installed it is closed here.
bool QelClient::openSct(uint64_t session, const std::string& host, int port, int udpSocket) {
  auto connection = installConnection(session, PUConnection::kTypeSCT);
  if (!connection) {
    SockClose(&udpSocket);
    return false;
  }
  if (udpSocket > 0) connection->setTempudpsocket(udpSocket);
  const bool ok = port > 0 && connection->open(host, static_cast<uint32_t>(port));
  std::string udid;
  bool current;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current = deviceConnection_ == connection && session == session_;
    if (ok && current) {
      needRecon_ = true;
      udpIP_ = host;
      udpPort_ = port;
    } else if (current) {
      needRecon_ = false;
      // handleDisconnect(nullptr, ...) accepts a failed open only while no connection is
      // installed, hence the reset. The local pointer keeps the object alive for the close()
      // below.
      deviceConnection_.reset();
    }
    udid = deviceUdid_;
  }
  if (!ok || !current) {
    connection->close();
    return false;
  }
  report(session, [&](QelClientDelegate& d) { d.qelClientDidConnect(udid, timestr_); });
  return true;
}

// The session is checked when the task runs, not when it is queued, so tasks left over from a
// stopped session end at once. The queue is serial: a blocking query holds back the tasks behind
// it until it answers, times out or aborts.
void QelClient::post(uint64_t session, std::function<void()> work) {
  work_->async([this, session, work = std::move(work)] {
    if (!isCurrent(session)) return;
    SessionScope scope(session);
    work();
  });
}

void QelClient::relayRequestLater(uint64_t session, const std::string& deviceId) {
  post(session, [this, deviceId] { setupUDTFailedConn(deviceId); });
}

// ---- starts

void QelClient::startConnect(const std::string& udid, bool /*shouldSearchLan*/, const std::optional<std::string>& host,
                             int /*port*/) {
  beginSession(kSearching);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceUdid_ = udid;
    qsHost_ = host.value_or(std::string());
  }
  searchinInterNet(udid);
}

void QelClient::searchinInterNet(const std::string& udid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (qsHost_.empty()) qsHost_ = primaryHost();
  }
  setupOpenConn(udid);
}

std::shared_ptr<QelClient::CloudLink> QelClient::openLink(const std::string& host) {
  const int fd = connectServer(host);
  return fd > 0 ? std::make_shared<CloudLink>(fd) : nullptr;
}

int QelClient::connectServer(const std::string& host) {
  const Limits limits = this->limits();
  return openCloudLink(host, cloudServerPort(), limits.connectTimeoutMs, limits.connectAttempts,
                       [this] { return aborted(); });
}

bool QelClient::sendOn(const std::shared_ptr<CloudLink>& link, const std::vector<uint8_t>& bytes) {
  if (!link) return false;
  // Only a whole request counts: a torn one is no request at all.
  const int size = static_cast<int>(bytes.size());
  return TcpSendTimeOut(link->fd, bytes.data(), size, limits().sendTimeoutMs) == size;
}

void QelClient::reportNoAnswer(uint64_t session, const char* what) {
  if (aborted()) return;
  SLOG_WARN("cloud server: %s", what);
  report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kNETErr, 1003)); });
}

// Waits at most ms for a read that completes a message. Answered means an 0xA002 was among the
// messages, Messages that others came but no answer, Closed that the link ended. Parser reports,
// including the opening of a device connection, happen inside this call.
QelClient::ReadOutcome QelClient::readAnswer(int fd, QCMessageStream& stream, int ms) {
  const uint64_t deadline = ClockGetMonotonicUs() + static_cast<uint64_t>(std::max(ms, 0)) * 1000;
  std::string ip;
  int port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ip = tcpIP_;
    port = tcpPort_;
  }
  uint8_t buffer[1024];
  while (true) {
    if (aborted()) return ReadOutcome::Aborted;
    const uint64_t now = ClockGetMonotonicUs();
    if (now >= deadline) return ReadOutcome::TimedOut;
    // The wait is rounded up to whole milliseconds: 250 µs left give (250 + 999) / 1000 = 1, where
    // plain division would give 0. The cap of 100 ms bounds how long a stop goes unnoticed: 5000
    // ms are waited in about 50 slices.
    const int slice = static_cast<int>(std::min<uint64_t>((deadline - now + 999) / 1000, kSliceMs));
    const int n = TcpRecvTimeOut(fd, buffer, sizeof buffer, slice);
    if (n == -1) continue;
    if (n <= 0) return ReadOutcome::Closed;
    stream.append(buffer, static_cast<size_t>(n));
    bool any = false, answered = false;
    // Every whole message of the read; a partial one waits for the next bytes.
    while (auto message = stream.next()) {
      any = true;
      const uint16_t type = readRecord<QCMessageHeader>(message->data(), message->size()).msgType.get();
      // Types without a fixed body, the punch and its ack among them, do not reach the parser.
      // They still count as messages, so a read that holds nothing else gives Messages and not a
      // further wait.
      if (QCMessageParser::bodySize(type) < 0) {
        SLOG_WARN("cloud message of type 0x%04x dropped", type);
        continue;
      }
      msgParser_.parseMsgData(*message, ip, port);
      if (type == kQCOpenConnResponse) answered = true;
      // The parser calls back into this client and from there the delegate, which may have stopped
      // or restarted it.
      if (aborted()) return ReadOutcome::Aborted;
    }
    if (answered) return ReadOutcome::Answered;
    if (any) return ReadOutcome::Messages;
  }
}

// Runs the whole query on the calling thread. The answer is handled by
// qelOpenQSConnResponseFromParser during readAnswer, so the device connection is started before
// this method returns; what is left to do here is to report the failures.
void QelClient::setupOpenConn(const std::string& udid) {
  const uint64_t session = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
  }();
  SessionScope scope(session);
  // 1: the network.
  if (!NETStatusObj::sharedInstance().isHaveNet()) {
    SLOG_PROC("暂时没有网络");
    report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kNETErr, 1003)); });
    return;
  }
  // 2: a link to the server; the other host when this one cannot be reached.
  std::string host = qsHost();
  auto link = openLink(host);
  if (!link && !aborted()) {
    const std::string primary = primaryHost();
    // An empty host and the primary one, in its given or lower-case spelling, lead to the
    // secondary host; other hosts lead to the primary. The choice is stored in qsHost_, so later
    // relay and UPnP requests start with the host chosen here.
    host = (host.empty() || host == primary || host == lower(primary)) ? secondaryHost() : primary;
    setQsHost(host);
    link = openLink(host);
  }
  if (aborted()) return;
  // 3: the request.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // queryLink_ outlives this call so that setupUPNPFailedConn can send on the same link; null
    // makes it turn to the creation link. queryId_ has to be in place before the request goes out,
    // because the answer is compared with it.
    queryLink_ = link;
    queryId_ = udid;
    deviceUdid_ = udid;
  }
  const auto id = makeQCDeviceId(udid);
  if (!id) {
    SLOG_PROC("Failed to transfer nsstring to bytes !");
    return;
  }
  const auto request = msgBuilder_.buildMsgForOpenQSConnectionRequest(*id);
  // 4: send, with one more link when the first send fails.
  if (!sendOn(link, request)) {
    link = openLink(host);
    if (!link) {
      if (aborted()) return;
      SLOG_PROC("没有连上服务器===%s", host.c_str());
      report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kNETErr, 1003)); });
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queryLink_ = link;
    }
    if (!sendOn(link, request)) return reportNoAnswer(session, "the query could not be sent");
  }
  // 5, 6: the answer.
  QCMessageStream stream;
  if (readAnswer(link->fd, stream, limits().recvTimeoutMs) != ReadOutcome::Answered)
    reportNoAnswer(session, "no answer to the query");
}

void QelClient::qelOpenQSConnResponseFromParser(QCMessageParser&, int queryResult, const std::string& address,
                                                uint16_t port, uint32_t /*connectionId*/,
                                                const std::string& deviceId, int connectMode) {
  // The parser passes no session, so the one of the thread inside readAnswer is used; 0 means the
  // report came from outside a query.
  const uint64_t session = tSession;
  if (session == 0 || !isCurrent(session)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deviceId != queryId_) {
      SLOG_WARN("cloud answer for another device ignored");
      return;
    }
  }
  if (queryResult != 0) {
    report(session, [&](QelClientDelegate& d) {
      d.qelClientDidQueryStatus(deviceId, false);
    });
    report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kDeviceOffline, 1000)); });
    return;
  }
  // Unknown modes skip the address test: they open nothing but must still reach the update prompt
  // in the default branch.
  const bool known = connectMode >= kDirectTCP && connectMode <= kDistribution;
  if (known && (!isDottedIPv4(address) || port == 0)) {
    SLOG_WARN("cloud answer without a usable address ignored (mode %d)", connectMode);
    reportNoAnswer(session, "answer without a usable address");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    currentConnectMode_ = connectMode;
  }
  report(session, [&](QelClientDelegate& d) { d.qelClientDidQueryStatus(deviceId, true); });
  dropConnection();
  switch (connectMode) {
    case kDistribution:
      openTcp(session, address, port, 0);
      break;
    case kSCT:
      // An SCT open tells its failure by the return value alone, so it is fed into the same
      // handler as a dropped connection; in this mode that normally leads to hole punching.
      if (!openSct(session, address, port, 0)) handleDisconnect(nullptr, Error(kP2PErr, 1002));
      break;
    case kDirectTCP:
      openTcp(session, address, port, 5);
      break;
    case kRelay:
      openTcp(session, address, port, 0);
      break;
    default: {
      SLOG_WARN("cloud answer with connect mode %d: the application needs an update", connectMode);
      // The task captures nothing, so it may run after the client has ended. The presenter is
      // copied under the lock and called without it, so it can itself call setUpdateAlertPresenter
      // without a deadlock.
      mainQueue().async([] {
        UpdateAlertPresenter p;
        {
          std::lock_guard<std::mutex> lock(presenterMutex());
          p = presenter();
        }
        if (p) p("UPDATEAVILIBALE", "UPDATEWARING");
      });
      break;
    }
  }
}

void QelClient::startConnectWithQuery(const std::string& udid, const std::string& address, int port, int mode,
                                      const std::string& qshost) {
  const uint64_t session = beginSession(mode);
  if (!networkGate(session)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceUdid_ = udid;
    queryId_ = udid;
    qsHost_ = qshost;
  }
  SessionScope scope(session);
  switch (mode) {
    case kDirectTCP:
      openTcp(session, address, port, 5);
      break;
    case kRelay:
    case kDistribution:
      openTcp(session, address, port, 0);
      break;
    case kSCT:
      if (!openSct(session, address, port, 0)) handleDisconnect(nullptr, Error(kP2PErr, 1002));
      break;
    default:
      break;
  }
}

void QelClient::startConnectJustForIP(const std::string& address, int port) {
  const uint64_t session = beginSession(kAddressTCP);
  if (!networkGate(session)) return;
  if (!openTcp(session, address, port, 10))
    report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kPingErr, 1005)); });
}

void QelClient::startJustDDNSIP(const std::string& address, int port) {
  const uint64_t session = beginSession(kDdnsTCP);
  if (!networkGate(session)) return;
  if (!openTcp(session, address, port, 10))
    report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kPingErr, 1005)); });
}

void QelClient::startConnectJustForLanTCP(const std::string& address, int port) {
  const uint64_t session = beginSession(kLanTCP);
  if (!networkGate(session)) return;
  SessionScope scope(session);
  // With channelMode_ other than 1 the delegate hears 1005, not 1006: the failed open has cleared
  // needRecon_, so handleDisconnect picks PingErr.
  if (!openTcp(session, address, port, 0)) handleDisconnect(nullptr, Error(kTCPErr, 1006));
}

void QelClient::startConnectJustForLan(const std::string& address, int port) {
  const uint64_t session = beginSession(kHoleInner);
  if (!networkGate(session)) return;
  SessionScope scope(session);
  if (openSct(session, address, port, 0)) {
    SLOG_INFO("LAN SCT connection open");
  } else {
    handleDisconnect(nullptr, Error(kP2PErr, 1002));
  }
}

void QelClient::startConnectLanOnly(const std::string& address, int port) {
  const uint64_t session = beginSession(kHoleInner);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after beginSession, which clears it. This flag is the difference from
    // startConnectJustForLan: a failure ends with 1002 and no relay is requested.
    lanOnly_ = true;
  }
  if (!networkGate(session)) return;
  SessionScope scope(session);
  if (!openSct(session, address, port, 0)) handleDisconnect(nullptr, Error(kP2PErr, 1002));
}

void QelClient::startConnectjustHole(const std::string& udid, const std::string& host) {
  const int mode = getConnectMode();
  const uint64_t session = beginSession(mode);
  if (!networkGate(session)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceUdid_ = udid;
    qsHost_ = host;
  }
  runHole(session, false);
}

void QelClient::runHole(uint64_t session, bool reverse) {
  SessionScope scope(session);
  std::string udid, host;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    udid = deviceUdid_;
    host = qsHost_;
  }
  if (reverse)
    serverUDP_.startHole2(udid, host, cloudUdpPort());
  else
    serverUDP_.startHole(udid, host, cloudUdpPort());
}

// Ends the session without telling the delegate. The new number turns queued tasks and running
// waits stale, and the addresses, query id and modes are cleared under the same lock, so a reader
// does not see a half-stopped client.
void QelClient::stopConnect() {
  std::shared_ptr<PUConnection> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = gate_.advance();
    old = std::move(deviceConnection_);
    channelMode_ = 0;
    currentConnectMode_ = kStopped;
    needRecon_ = false;
    tcpIP_.clear();
    udpIP_.clear();
    queryId_.clear();
    tcpPort_ = udpPort_ = 0;
    deviceConnectionTag_ = -1;
    isReverHole_ = false;
    lanOnly_ = false;
  }
  tag_ = -1;
  gate_.quiesce();
  if (old) old->close();
  old.reset();
  frame_.mutableBuffer().clear();
  audioFrame_.mutableBuffer().clear();
}

// The copied pointer keeps the connection alive during the send while mutex_ is free. Data for a
// connection that is missing or not yet up is dropped, not queued.
void QelClient::sendMessage(const std::vector<uint8_t>& data) {
  std::shared_ptr<PUConnection> connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection = deviceConnection_;
  }
  if (connection && connection->connected()) {
    connection->sendMessage(data);
  } else {
    SLOG_INFO("没连上吧大哥，self.tag==%d", tag_.load());
  }
}

void QelClient::sendAudioMessage(const std::vector<uint8_t>& data) {
  std::shared_ptr<PUConnection> connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection = deviceConnection_;
  }
  if (connection && connection->connected()) connection->sendMessage(data);
}

// ---- connection events

void QelClient::connectionDidConnectToHost(PUConnection& connection, const std::string&, uint16_t) {
  InFlight inFlight(inFlight_);
  if (destroying_) return;
  uint64_t session;
  int mode;
  std::string udid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An event of a replaced connection may still arrive; the pointer comparison drops it. The
    // data and failed-UDT handlers start with the same test.
    if (&connection != deviceConnection_.get()) return;
    session = session_;
    mode = currentConnectMode_;
    udid = deviceUdid_;
  }
  if (mode == kDistribution) {
    // The distribution server streams after this request, without a login.
    if (const auto id = makeQCDeviceId(udid)) connection.sendMessage(msgBuilder_.buildMsgForDSRequest(*id));
    return;
  }
  report(session, [&](QelClientDelegate& d) { d.qelClientDidConnect(udid, timestr_); });
}

void QelClient::connectionDidReceiveMessage(PUConnection& connection, const std::vector<uint8_t>& data) {
  InFlight inFlight(inFlight_);
  if (destroying_) return;
  uint64_t session;
  std::string udid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (&connection != deviceConnection_.get()) return;
    session = session_;
    udid = deviceUdid_;
    reopen_.reset();  // the path works: a later drop starts the pauses afresh
  }
  report(session, [&](QelClientDelegate& d) {
    d.qelClientDidRecDataLength(static_cast<int>(data.size()), udid, timestr_);
    d.qelClientDidRecData(data, udid, timestr_);
  });
}

// Normally the connection stays installed while the relay request is queued; the cloud answer then
// replaces it. A LAN-only client has no such way on, so its connection is taken out and closed and
// 1002 ends the attempt.
void QelClient::connectiondidFailedUDT(PUConnection& connection) {
  InFlight inFlight(inFlight_);
  if (destroying_) return;
  uint64_t session;
  std::string udid;
  bool lanOnly = false;
  std::shared_ptr<PUConnection> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (&connection != deviceConnection_.get()) return;
    session = session_;
    udid = deviceUdid_;
    lanOnly = lanOnly_;
    if (lanOnly) old = std::move(deviceConnection_);
  }
  SLOG_INFO("failedudt");
  report(session, [&](QelClientDelegate& d) { d.qelClientDidstopparse(timestr_); });
  if (lanOnly) {
    if (old) old->close();
    old.reset();
    report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kP2PErr, 1002)); });
    return;
  }
  relayRequestLater(session, udid);
}

void QelClient::connectionDidDisconnect(PUConnection& connection, const std::optional<Error>& error) {
  InFlight inFlight(inFlight_);
  if (destroying_) return;
  if (!error) {
    SLOG_INFO("device connection closed");
    return;
  }
  handleDisconnect(&connection, *error);
}

// Chooses under mutex_ what follows an error and acts after the lock is released. A null
// connection stands for an open of this client that failed. A direct TCP path is reopened and then
// leads to the UPnP request; the address, DDNS and LAN paths are reopened until 1005 is reported;
// relay and distribution paths ask the owner to reconnect. A failed SCT path goes to hole
// punching, and a failed punched path to the relay unless the client is LAN-only.
void QelClient::handleDisconnect(PUConnection* connection, const Error& error) {
  SLOG_INFO("device connection ended: %s %d", error.domain.c_str(), error.code);
  enum class Action { None, Upnp, ReopenTcp, PingErr, ShouldRecon, PassOn, Hole, Relay };
  Duration pause{};
  Action action = Action::None;
  std::shared_ptr<PUConnection> old;
  uint64_t session;
  std::string udid, host;
  int port = 0;
  bool reverse = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session = session_;
    udid = deviceUdid_;
    // 2: recorded-file playback ends with any error.
    if (channelMode_ == 1) {
      old = std::move(deviceConnection_);
      action = Action::PassOn;
    } else {
      // 3: only the current connection (none, for the client's own failed opens).
      const bool current = connection ? connection == deviceConnection_.get() : deviceConnection_ == nullptr;
      if (!current) return;
      const int mode = currentConnectMode_;
      switch (mode) {
        case kDirectTCP:
        case kAddressTCP:
        case kDdnsTCP:
        case kLanTCP:
          // While needRecon_ holds, two errors lead to reopens and raise the count to 1 and 2; the
          // third sets it back to 0 and sends the UPnP request. Received data resets reopen_ but
          // not this count.
          if (mode == kDirectTCP && drectConTimes_ >= 2) {
            drectConTimes_ = 0;
            action = Action::Upnp;
          } else if (needRecon_) {
            old = std::move(deviceConnection_);
            if (const auto next = reopen_.next()) {
              ++drectConTimes_;
              host = tcpIP_;
              port = tcpPort_;
              pause = *next;
              action = Action::ReopenTcp;
            } else {
              // A peer that keeps accepting and dropping, or keeps refusing: give up.
              SLOG_WARN("device connection: giving up after %d reopens", reopen_.retries());
              needRecon_ = false;
              action = Action::PingErr;
            }
          } else {
            action = mode == kDirectTCP ? Action::Upnp : Action::PingErr;
          }
          break;
        case kRelay:
        case kDistribution:
          if (needRecon_) {
            old = std::move(deviceConnection_);
            action = Action::ShouldRecon;
          } else {
            action = Action::PassOn;
          }
          break;
        case kSCT:
          old = std::move(deviceConnection_);
          reverse = isReverHole_;
          action = Action::Hole;
          break;
        case kHoleInner:
        case kHoleOuter:
          old = std::move(deviceConnection_);
          action = lanOnly_ ? Action::PassOn : Action::Relay;
          break;
        default:
          break;
      }
    }
  }
  if (old) old->close();
  old.reset();  // may end the connection whose event this is: nothing of it is used below

  // PassOn hands over the original error and skips qelClientDidstopparse, which the other outcomes
  // report before they act.
  if (action == Action::PassOn) {
    report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, error); });
    return;
  }
  report(session, [&](QelClientDelegate& d) { d.qelClientDidstopparse(timestr_); });
  switch (action) {
    case Action::Upnp:
      post(session, [this, udid] { setupUPNPFailedConn(udid); });
      break;
    case Action::ReopenTcp:
      if (work_) {
        // The pause is spent as a delayed task, not a sleep, so this thread is not held. The
        // session is checked again when it ends, because a stop may have come meanwhile.
        work_->after(pause, [this, session, host, port] {
          if (isCurrent(session)) reopenTcp(session, host, port);
        });
      }
      break;
    case Action::PingErr:
      report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kPingErr, 1005)); });
      break;
    case Action::ShouldRecon:
      report(session, [&](QelClientDelegate& d) { d.qelClientShouldRecon(timestr_, udid); });
      break;
    case Action::Hole:
      SLOG_INFO("开始打洞");
      post(session, [this, session, reverse] { runHole(session, reverse); });
      break;
    case Action::Relay:
      SLOG_INFO("走转发,uid=%s", udid.c_str());
      relayRequestLater(session, udid);
      break;
    default:
      break;
  }
}

// Runs after the pause. A started open brings its own events; when the start fails, direct mode
// goes on to the UPnP request and the other modes end with 1005.
void QelClient::reopenTcp(uint64_t session, const std::string& host, int port) {
  SessionScope scope(session);
  const bool started = openTcp(session, host, port, 5);
  int mode;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session != session_) return;
    needRecon_ = started;
    mode = currentConnectMode_;
  }
  // An open that cannot even start brings no event of its own.
  if (!started && mode != kDirectTCP)
    report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kPingErr, 1005)); });
  else if (!started)
    post(session, [this, udid = deviceUdid()] { setupUPNPFailedConn(udid); });
}

// ---- hole punching result, on the thread that ran the punching

void QelClient::didHole(bool ok, int udpSocketFD, const std::optional<std::string>& holeIP, int holePort,
                        bool isInner) {
  const uint64_t session = tSession;
  if (session == 0 || !isCurrent(session)) {
    SLOG_INFO("已经关了");
    // A punched socket is handed over with the success report; with no connection to take it, it
    // has to be closed here.
    if (ok) SockClose(&udpSocketFD);
    return;
  }
  if (ok) {
    SLOG_INFO("打洞成功");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The mode changes before the open, so that a failure of the punched path makes
      // handleDisconnect ask for a relay; left at kSCT it would start punching again.
      currentConnectMode_ = isInner ? kHoleInner : kHoleOuter;
    }
    dropConnection();
    if (!openSct(session, holeIP.value_or(std::string()), holePort, udpSocketFD))
      handleDisconnect(nullptr, Error(kP2PErr, 1002));
    return;
  }
  bool firstFailure;
  long connectionTag;
  std::string udid, host;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag alternates: the first failure turns it on and starts the reverse punch, the second
    // turns it off again and ends the punching. A later run thus begins with a first failure once
    // more.
    firstFailure = !isReverHole_;
    isReverHole_ = firstFailure;
    connectionTag = deviceConnectionTag_;
    udid = deviceUdid_;
    host = qsHost_;
    if (!firstFailure && connectionTag != -1) currentConnectMode_ = kRelay;
  }
  if (firstFailure) {
    SLOG_INFO("走反向打洞,qsHost==%s", host.c_str());
    ServerUdp::stopHole(&udpSocketFD);
    // Its result returns to didHole, where the flag is now set, so the chain ends with the second
    // failure.
    serverUDP_.startHole2(udid, host, cloudUdpPort());
    return;
  }
  if (connectionTag == 100) {
    // The backup client: the owner reads mode 1 and decides.
    report(session, [&](QelClientDelegate& d) { d.qelClientDidConnect(udid, timestr_); });
  } else if (connectionTag == -1) {
    SLOG_INFO("已经关了");
  } else {
    relayRequestLater(session, udid);
  }
}

// ---- fail-over requests

void QelClient::setupUDTFailedConn(const std::string& deviceId) {
  const uint64_t session = tSession != 0 ? tSession : [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
  }();
  SessionScope scope(session);
  const auto id = makeQCDeviceId(deviceId);
  if (!id) {
    SLOG_PROC("Failed to transfer nsstring to bytes !");
    return;
  }
  const auto request = msgBuilder_.buildMsgForFailedUDTQSConnectionRequest(*id);
  RetryBackoff rounds(limits().relayRounds);
  while (!aborted()) {
    // 1, 2: a new link and the request.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queryId_ = deviceId;
    }
    const std::string host = qsHost();
    auto link = openLink(host);
    if (!sendOn(link, request)) {
      link = openLink(host);
      if (!link) {
        if (aborted()) return;
        SLOG_PROC("没有连上服务器===%s", host.c_str());
        report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kNETErr, 1003)); });
        return;
      }
      if (!sendOn(link, request)) return reportNoAnswer(session, "the relay request could not be sent");
    }
    // 3: stopped meanwhile.
    if (aborted()) return;
    // 4, 5: the answer, in up to 1 + relayExtraReads waits; silence starts over after a pause.
    QCMessageStream stream;
    // Three waits are made for relayExtraReads = 2, and a negative setting counts as 0. They share
    // one stream, so a message cut in two by a timeout is still put together.
    const int reads = 1 + std::max(0, limits().relayExtraReads);
    ReadOutcome outcome = ReadOutcome::TimedOut;
    for (int i = 0; i < reads && outcome == ReadOutcome::TimedOut; ++i)
      outcome = readAnswer(link->fd, stream, limits().recvTimeoutMs);
    if (outcome == ReadOutcome::Answered || outcome == ReadOutcome::Aborted) return;
    if (outcome != ReadOutcome::TimedOut) return reportNoAnswer(session, "the relay request was not answered");
    // The link is closed before the pause, as the next round opens its own.
    link.reset();
    const auto pause = rounds.next();
    if (!pause) return reportNoAnswer(session, "the relay request went unanswered in every round");
    if (!RetryBackoff::wait(work_->clock(), *pause, [this] { return aborted(); })) return;
  }
}

// Makes one request, without the rounds of setupUDTFailedConn. Links are tried in order: that of
// the last query or, without one, a duplicate of the first creation link, then a new one. dup
// gives a second descriptor for the same socket, so closing the CloudLink leaves links_->socket1
// open.
void QelClient::setupUPNPFailedConn(const std::string& deviceId) {
  const uint64_t session = tSession != 0 ? tSession : [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
  }();
  SessionScope scope(session);
  const auto id = makeQCDeviceId(deviceId);
  if (!id) {
    SLOG_PROC("Failed to transfer nsstring to bytes !");
    return;
  }
  const auto request = msgBuilder_.buildMsgForFailedUPNPQSConnectionRequest(*id);
  std::shared_ptr<CloudLink> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link = queryLink_;
    queryId_ = deviceId;
  }
  if (!link) {
    std::lock_guard<std::mutex> lock(links_->mutex);
    // The first creation link stays the client's: sent on, never closed here.
    if (links_->socket1 > 0) link = std::make_shared<CloudLink>(dup(links_->socket1));
  }
  // A link kept since the query may have been closed by the server meanwhile, so one failed send
  // is followed by a fresh link before giving up.
  if (!sendOn(link, request)) {
    link = openLink(qsHost());
    if (!link) {
      if (aborted()) return;
      report(session, [&](QelClientDelegate& d) { d.qelClientDidDisConnect(timestr_, Error(kNETErr, 1003)); });
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queryLink_ = link;
    }
    if (!sendOn(link, request)) return reportNoAnswer(session, "the failed-UPnP request could not be sent");
  }
  QCMessageStream stream;
  if (readAnswer(link->fd, stream, limits().recvTimeoutMs) != ReadOutcome::Answered)
    reportNoAnswer(session, "no answer to the failed-UPnP request");
}

}  // namespace samblor
