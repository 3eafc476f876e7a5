#pragma once
// Reachability monitor: whether a host can be reached, and through which kind of link, with
// change notifications on the main queue. Status 0 not reachable, 1 through Wi-Fi (or any local
// link), 2 through the cellular network. It only asks the kernel for a route: nothing is sent.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SerialQueue.h"

namespace samblor {

enum class ReachabilityStatus { NotReachable = 0, ViaWiFi = 1, ViaWWAN = 2 };

// Where the monitor learns the state of the links; tests install a fake.
class ReachabilityProbe {
 public:
  virtual ~ReachabilityProbe() = default;
  virtual ReachabilityStatus statusForHost(const std::string& host) = 0;
  // Is a local Wi-Fi (or other local) link up, whatever the internet route?
  virtual bool localWiFiUp() = 0;
};

// The Linux probe: a route to the host (a connected UDP socket, which sends nothing) and the kind
// of interface it leaves by (cellular "wwan*"/"rmnet*"/"ppp*", else local, which counts as Wi-Fi).
class KernelReachabilityProbe : public ReachabilityProbe {
 public:
  ReachabilityStatus statusForHost(const std::string& host) override;
  bool localWiFiUp() override;
};

class NetworkMonitor {
 public:
  using ChangeHandler = std::function<void(ReachabilityStatus)>;

  NetworkMonitor(std::string host, std::shared_ptr<ReachabilityProbe> probe = nullptr,
                 Duration interval = std::chrono::seconds(2), DispatchQueue& notifyQueue = mainQueue());
  ~NetworkMonitor();

  // Starts watching; the handler runs on the notify queue after each change of status.
  void startNotifier(ChangeHandler handler);
  void stopNotifier();
  ReachabilityStatus currentStatus();
  // Probes once now (tests, and a fresh look on activation).
  void poll();

  // The classification operations the network flags use.
  static bool isWiFi();
  static bool is3G();
  static void setSharedProbe(std::shared_ptr<ReachabilityProbe> probe);
  static std::shared_ptr<ReachabilityProbe> sharedProbe();

 private:
  std::string host_;
  std::shared_ptr<ReachabilityProbe> probe_;
  Duration interval_;
  DispatchQueue& notifyQueue_;
  SerialQueue queue_;
  std::unique_ptr<Timer> timer_;
  std::mutex mutex_;
  ChangeHandler handler_;
  ReachabilityStatus last_ = ReachabilityStatus::NotReachable;
  bool known_ = false;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace samblor
