#pragma once
// The path broker for one device: finds a way to reach it (cloud server query, a known address
// and mode, direct or LAN TCP, LAN SCT, UDP hole punching, relay), opens one PUConnection on that
// path and hands the device's byte stream to its owner through QelClientDelegate. When the path
// drops or cannot open it falls back: reopen, punch, punch in reverse, ask for a relay or for
// another mode.
//
// Threads. Start operations block their caller (a global-queue thread, never the main thread)
// while they query the cloud, punch a hole or open an SCT connection. Connection events arrive on
// the connection's queue; fail-over work that blocks (relay and failed-UPnP requests, the hole
// punching after a failed SCT path) runs on the client's own work queue, so neither a
// connection's queue nor a sender ever waits for it. All state is guarded by one lock that is
// never held while the client calls out.
//
// Sessions. Every start and stopConnect begins a new session; work, answers and connection
// events of an earlier session are dropped, and stopConnect (like clearing the delegate) waits
// for a callback in progress on another thread, so none arrives after it returns. The owner must
// not hold a lock its callbacks take while it calls stopConnect, a start or the destructor, and
// must not destroy a client from inside the client's own callback or while a start of it runs.
//
// The OWSP parser reads client(), tag() and frame() from the client (OWSPConnection).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/MediaFrame.h"
#include "device/OWSPMessageParser.h"
#include "net/cloud/CallbackGate.h"
#include "net/cloud/PUConnection.h"
#include "net/cloud/QCMessageBuilder.h"
#include "net/cloud/QCMessageParser.h"
#include "net/cloud/QCMessageStream.h"
#include "net/cloud/QelClientDelegate.h"
#include "net/cloud/RetryBackoff.h"
#include "net/cloud/ServerUdp.h"
#include "platform/Error.h"
#include "platform/SerialQueue.h"

namespace samblor {

class QelClient : public OWSPConnection,
                  private PUConnectionDelegate,
                  private HoleDelegate,
                  private QCMessgeParserDelegate {
 public:
  // Connect modes (currentConnectMode).
  enum Mode {
    kStopped = -2,
    kSearching = -1,
    kDirectTCP = 0,
    kRelay = 1,
    kSCT = 2,
    kDistribution = 3,
    kHoleInner = 6,
    kHoleOuter = 7,
    kAddressTCP = 8,
    kDdnsTCP = 9,
    kLanTCP = 10,
  };

  // Error domains and codes reported to the owner.
  static constexpr const char* kDeviceOffline = "DeviceOffline";  // 1000
  static constexpr const char* kP2PErr = "P2PErr";                // 1002
  static constexpr const char* kNETErr = "NETErr";                // 1003
  static constexpr const char* kPingErr = "PingErr";              // 1005
  static constexpr const char* kTCPErr = "TCPErr";                // 1006

  // Bounds of the blocking exchanges with the cloud server; tests shorten them.
  struct Limits {
    int connectTimeoutMs = 4000;  // each connect to a cloud server
    int connectAttempts = 5;
    int sendTimeoutMs = 1000;
    int recvTimeoutMs = 2000;     // each wait for an answer
    int relayExtraReads = 3;      // further waits of a relay request before it starts over
    ServerUdp::Limits hole;
    // Pauses before each TCP reopen of a dropped path; when they run out the owner hears
    // "PingErr" 1005. A path that delivered bytes starts afresh.
    RetryBackoff::Policy reopen{std::chrono::milliseconds(500), std::chrono::seconds(30), 6, 0.5};
    // Pauses between the rounds of an unanswered relay request; then "NETErr" 1003.
    RetryBackoff::Policy relayRounds{std::chrono::seconds(1), std::chrono::seconds(30), 5, 0.5};
  };

  QelClient();
  ~QelClient() override;
  QelClient(const QelClient&) = delete;
  QelClient& operator=(const QelClient&) = delete;

  // ---- starts (blocking on the caller's thread)

  // The cloud start: queries the cloud server (host, or the primary host for none) for the path.
  // The LAN search and the port are not used: the cloud server's port is a setting.
  void startConnect(const std::string& udid, bool shouldSearchLan, const std::optional<std::string>& host, int port);
  void searchinInterNet(const std::string& udid);
  void setupOpenConn(const std::string& udid);
  // A path learned earlier (the status poll's address and mode).
  void startConnectWithQuery(const std::string& udid, const std::string& address, int port, int mode,
                             const std::string& qshost);
  void startConnectJustForIP(const std::string& address, int port);
  void startJustDDNSIP(const std::string& address, int port);
  void startConnectJustForLanTCP(const std::string& address, int port);
  void startConnectJustForLan(const std::string& address, int port);
  // The same SCT start, kept on the LAN: a failed open or a lost link is reported to the owner
  // (qelClientDidDisConnect, "P2PErr" 1002 or the link's error) and never falls back to the cloud.
  void startConnectLanOnly(const std::string& address, int port);
  void startConnectjustHole(const std::string& udid, const std::string& host);
  void stopConnect();

  // ---- fail-over requests (blocking; the client itself runs them on its work queue)

  void setupUDTFailedConn(const std::string& deviceId);
  void setupUPNPFailedConn(const std::string& deviceId);

  // A TCP link to the cloud server host (port from the settings), or 0. The caller owns it.
  int connectServer(const std::string& host);

  // ---- sending (never blocks)

  void sendMessage(const std::vector<uint8_t>& data);
  void sendAudioMessage(const std::vector<uint8_t>& data);

  // ---- state

  int getConnectMode() const;
  int getDeviceConFD() const;
  static std::string stringWithCurrentTime();

  QelClientDelegate* QelClientdelegate() const { return gate_.delegate(); }
  // Waits for a callback in progress on another thread; clear it before the owner dies.
  void setQelClientdelegate(QelClientDelegate* delegate) { gate_.setDelegate(delegate); }
  std::string deviceUdid() const;
  void setDeviceUdid(const std::string& udid);
  const std::string& timestr() const { return timestr_; }
  std::string tcpIP() const;
  int tcpPort() const;
  std::string udpIP() const;
  int udpPort() const;
  std::string qsHost() const;
  void setQsHost(const std::string& host);
  std::string queryId() const;
  bool needRecon() const;
  bool isUDTConnect() const;
  void setIsUDTConnect(bool on);
  bool isReverHole() const;
  int channelMode() const;
  void setChannelMode(int mode);
  int drectConTimes() const;
  long deviceConnectionTag() const;
  void setDeviceConnectionTag(long tag);
  // The links opened at creation and the link of the last query (0 while none).
  int currentsocket1() const;
  int currentsocket2() const;
  int currentsocketfd() const;
  bool hasConnection() const;

  // OWSPConnection
  DeviceClientDelegate* client() const override { return client_; }
  void setClient(DeviceClientDelegate* client) { client_ = client; }
  int tag() const override { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  MediaFrame& frame() override { return frame_; }
  MediaFrame& audioFrame() override { return audioFrame_; }

  void setLimits(const Limits& limits);
  Limits limits() const;

  // Shows the update alert for a connect mode this version does not know (title and message are
  // string-table keys, the buttons "OK_BUTTON" and "CANCEL"); run on the main queue. The app
  // installs its alert here; without one the alert is only logged.
  using UpdateAlertPresenter = std::function<void(const std::string& titleKey, const std::string& messageKey)>;
  static void setUpdateAlertPresenter(UpdateAlertPresenter presenter);

  // The cloud hosts and ports, from the settings.
  static std::string primaryHost();
  static std::string secondaryHost();
  static uint16_t cloudServerPort();
  static uint16_t cloudUdpPort();

  struct Links;
  struct CloudLink;

 private:
  // PUConnectionDelegate
  void connectionDidConnectToHost(PUConnection& connection, const std::string& host, uint16_t port) override;
  void connectionDidReceiveMessage(PUConnection& connection, const std::vector<uint8_t>& data) override;
  void connectionDidDisconnect(PUConnection& connection, const std::optional<Error>& error) override;
  void connectiondidFailedUDT(PUConnection& connection) override;
  // HoleDelegate
  void didHole(bool ok, int udpSocketFD, const std::optional<std::string>& holeIP, int holePort,
               bool isInner) override;
  // QCMessgeParserDelegate
  void qelOpenQSConnResponseFromParser(QCMessageParser& parser, int queryResult, const std::string& address,
                                       uint16_t port, uint32_t connectionId, const std::string& deviceId,
                                       int connectMode) override;

  // The disconnect state machine; a null connection is the client's own failed open.
  void handleDisconnect(PUConnection* connection, const Error& error);
  // Starts a new session: drops the connection and returns the session number.
  uint64_t beginSession(int mode);
  bool isCurrent(uint64_t session) const;
  bool aborted() const;
  bool networkGate(uint64_t session);
  // A new connection installed as the current one (the old one dropped); none when the session
  // has moved on.
  std::shared_ptr<PUConnection> installConnection(uint64_t session, int type);
  // Starts a TCP open on a new connection; whether it started.
  bool openTcp(uint64_t session, const std::string& host, int port, int readTimeout);
  // Opens an SCT connection (blocks up to 5 s), reports success; false after a failure (the
  // connection released, needRecon NO).
  bool openSct(uint64_t session, const std::string& host, int port, int udpSocket);
  void dropConnection();
  void runHole(uint64_t session, bool reverse);
  void post(uint64_t session, std::function<void()> work);
  void relayRequestLater(uint64_t session, const std::string& deviceId);
  // Reads answers until an open answer was handled, the wait ends or the link closes.
  enum class ReadOutcome { Answered, Messages, TimedOut, Closed, Aborted };
  ReadOutcome readAnswer(int fd, QCMessageStream& stream, int ms);
  std::shared_ptr<CloudLink> openLink(const std::string& host);
  bool sendOn(const std::shared_ptr<CloudLink>& link, const std::vector<uint8_t>& bytes);
  // A cloud exchange that got no usable answer: the owner hears "NETErr" 1003 unless stopped.
  void reportNoAnswer(uint64_t session, const char* what);
  // The TCP reopen of a dropped path, after its pause.
  void reopenTcp(uint64_t session, const std::string& host, int port);

  template <class F>
  void report(uint64_t session, F&& f) {
    gate_.call(session, std::forward<F>(f));
  }

  QCMessageBuilder msgBuilder_;
  QCMessageParser msgParser_;
  ServerUdp serverUDP_;
  MediaFrame frame_;
  MediaFrame audioFrame_;
  const std::string timestr_;
  std::atomic<DeviceClientDelegate*> client_{nullptr};
  std::atomic<int> tag_{0};
  std::atomic<bool> destroying_{false};
  // Connection callbacks running now; the destructor waits for them (a connection dropped by
  // one of them is no longer the current one, so clearing its delegate does not wait).
  std::atomic<int> inFlight_{0};
  struct InFlight {
    std::atomic<int>& count;
    explicit InFlight(std::atomic<int>& c) : count(c) { ++count; }
    ~InFlight() { --count; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
  };
  CallbackGate<QelClientDelegate> gate_;

  mutable std::mutex mutex_;
  uint64_t session_ = 1;
  std::string qsHost_;
  std::string queryId_;
  std::string deviceUdid_;
  int currentConnectMode_ = kSearching;
  std::shared_ptr<PUConnection> deviceConnection_;
  bool needRecon_ = false;
  std::string tcpIP_, udpIP_;
  int tcpPort_ = 0, udpPort_ = 0;
  int drectConTimes_ = 0;
  bool lanOnly_ = false;
  bool isReverHole_ = false;
  bool isUDTConnect_ = false;
  int channelMode_ = 0;
  long deviceConnectionTag_ = -1;
  std::shared_ptr<CloudLink> queryLink_;
  Limits limits_;
  RetryBackoff reopen_{limits_.reopen};

  std::shared_ptr<Links> links_;
  std::unique_ptr<SerialQueue> work_;
};

}  // namespace samblor
