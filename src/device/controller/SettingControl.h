#pragma once
// The engine of the access-point Wi-Fi setup. While the phone is joined to the camera's own
// hotspot it finds the camera by LAN discovery, opens an SCT connection to it through a cloud
// client of its own (LAN only: no cloud fall-back), sends one OWSP Wi-Fi configuration request
// with the home network's name and password, keeps the link alive with heartbeats and reports
// the camera's answer (or why none came) to its SettingDelegate.
//
// What is trusted: an answer is read only when it is a whole 0xA008 message, names exactly the
// device id the user picked, and names the address it came from; the connection goes to that
// sender only. The process-wide network flags are read, never written.
//
// Threads. LanSearchAndConnect blocks its caller (a global-queue thread) for the search (up to
// searchTime) and the SCT open (up to 5 s). Received bytes, the answer and the delegate calls
// arrive on the connection's receive thread; heartbeats and the answer deadline run on the
// setting's own queue. close() may come from any thread. Keep the object alive while a search
// runs (hold it in a shared_ptr that the search block copies).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/DeviceClientDelegate.h"
#include "device/OWSPMessageParser.h"
#include "device/controller/SettingDelegate.h"
#include "net/cloud/CallbackGate.h"
#include "net/cloud/QelClientDelegate.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

namespace samblor {

class QelClient;

// One LAN discovery answer as the Wi-Fi setup reads it.
struct WifiLanAnswer {
  std::string deviceId;  // 32-byte text at 4
  std::string address;   // 32-byte text at 40
  uint16_t port = 0;     // u16 at 36, or at 38 when that is 0 or 0xFFFF
};

// The answer, or none for anything else: another type, a message shorter than its 72 bytes, no
// device id, no usable port, or an address other than `source` (the datagram's sender).
std::optional<WifiLanAnswer> readWifiLanAnswer(const uint8_t* data, size_t size, const std::string& source);

// A network name or password the camera's 32-byte fields hold whole.
constexpr size_t kWifiFieldBytes = 32;
inline bool wifiTextFits(const std::string& utf8) { return utf8.size() <= kWifiFieldBytes; }

class SettingControl : public QelClientDelegate, public DeviceClientDelegate {
 public:
  static constexpr uint16_t kSearchPort = 23456;
  static constexpr auto kDefaultSearchTime = std::chrono::milliseconds(5000);
  static constexpr auto kDefaultAnswerTime = std::chrono::milliseconds(4000);
  static constexpr auto kHeartbeatInterval = std::chrono::milliseconds(5000);

  SettingControl();
  ~SettingControl() override;
  SettingControl(const SettingControl&) = delete;
  SettingControl& operator=(const SettingControl&) = delete;

  // Searches, connects and sends (blocking). Returns false when it ended without a connection
  // (the failure, if any, was reported).
  bool LanSearchAndConnect();
  // Ends the search after its current wait.
  void changeshouldsearch();
  // Stops the search, the heartbeats and the connection; nothing more is reported.
  void close();

  std::string ssid() const;
  void setSsid(std::string ssid);
  // The password is kept in memory only and never logged.
  std::string pwd() const;
  void setPwd(std::string pwd);
  std::string gid() const;
  void setGid(std::string gid);
  SettingDelegate* delegate() const { return gate_.delegate(); }
  // Waits for a delegate call in progress on another thread: clear it before the delegate dies.
  void setDelegate(SettingDelegate* delegate) { gate_.setDelegate(delegate); }

  // The 116-byte request: name, network name and password in 32-byte fields (name = SSID).
  static std::vector<uint8_t> buildRequestMsg(const std::string& name, const std::string& ssid,
                                              const std::string& pwd);
  // The 16-byte heartbeat.
  static std::vector<uint8_t> buildHeartbeatRequest();
  void heartBeat();

  // Tests shorten the waits.
  void setSearchTime(std::chrono::milliseconds t) { searchTime_ = t; }
  void setAnswerTime(std::chrono::milliseconds t) { answerTime_ = t; }

  // QelClientDelegate
  void qelClientDidConnect(const std::string& deviceId, const std::string& timestr) override;
  void qelClientDidDisConnect(const std::string& timestr, const Error& error) override;
  void qelClientDidstopparse(const std::string&) override {}
  void qelClientShouldRecon(const std::string&, const std::string&) override {}
  void qelClientDidRecDataLength(int, const std::string&, const std::string&) override {}
  void qelClientDidRecData(const std::vector<uint8_t>& data, const std::string& udid,
                           const std::string& timestr) override;
  void qelClientDidQueryStatus(const std::string&, bool) override {}
  // DeviceClientDelegate
  void deviceDidRecvWIFIRSP(Device* device, const TLV_V_WifiConfigResponse& resp, int tag) override;

 private:
  enum class Stage { Idle, Searching, Connecting, Sent, Done };
  // Ends the attempt once: stops the timers and reports (unless closed).
  void finish(uint64_t attempt, std::optional<bool> answer, SettingFailure failure);
  void stopTimers();
  void sendProbe(int fd);

  mutable std::mutex mutex_;
  std::string ssid_, pwd_, gid_;
  Stage stage_ = Stage::Idle;
  uint64_t attempt_ = 0;
  TimePoint sentAt_{};  // when the request went out
  bool closed_ = false;
  std::atomic<bool> shouldsearch_{false};
  std::chrono::milliseconds searchTime_ = kDefaultSearchTime;
  std::chrono::milliseconds answerTime_ = kDefaultAnswerTime;

  CallbackGate<SettingDelegate> gate_;
  std::unique_ptr<SerialQueue> queue_;  // heartbeats and the answer deadline
  std::unique_ptr<Timer> timer_;        // the heartbeat timer
  TimerHandle answerDeadline_;
  OWSPMessageParser parser_;            // used on the receive thread only
  OWSPBasicConnection parsed_;
  std::unique_ptr<QelClient> client_;   // made by the first search and kept
};

}  // namespace samblor
