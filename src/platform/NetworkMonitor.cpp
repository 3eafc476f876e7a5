/*
 * Finds out whether a host has a route and over which kind of interface, and reports changes. The
 * kernel probe resolves the host, connects a UDP socket and matches the local address the kernel
 * picked against the interface list. A NetworkMonitor polls its probe from a timer on its own
 * queue and posts a changed status to the notify queue. The mutex guards the handler and the last
 * known status, because poll() may also be called from outside that queue.
 */
#include "platform/NetworkMonitor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/Log.h"
#include "platform/Settings.h"

namespace samblor {
namespace {

// Returns the name of the interface that owns the given local address, or an empty string when
// none matches or the list cannot be read.
std::string interfaceFor(const sockaddr* local) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string name;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != local->sa_family) continue;
    if (local->sa_family == AF_INET) {
      auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      auto* b = reinterpret_cast<const sockaddr_in*>(local);
      if (a->sin_addr.s_addr == b->sin_addr.s_addr) name = i->ifa_name;
    } else if (local->sa_family == AF_INET6) {
      auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      auto* b = reinterpret_cast<const sockaddr_in6*>(local);
      if (memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0) name = i->ifa_name;
    }
    if (!name.empty()) break;
  }
  freeifaddrs(list);
  return name;
}

bool isCellular(const std::string& ifname) {
  // rfind with position 0 is a prefix test: "wwan0" matches, "wlan0" does not.
  return ifname.rfind("wwan", 0) == 0 || ifname.rfind("rmnet", 0) == 0 || ifname.rfind("ppp", 0) == 0;
}

std::mutex& probeMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ReachabilityProbe>& probeSlot() {
  static std::shared_ptr<ReachabilityProbe> probe = std::make_shared<KernelReachabilityProbe>();
  return probe;
}

}  // namespace

ReachabilityStatus KernelReachabilityProbe::statusForHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  // Resolving a host name can block, which is why the monitor's timer polls on a queue of its own.
  // The port is a placeholder, as no datagram is sent to it.
  if (host.empty() || getaddrinfo(host.c_str(), "80", &hints, &res) != 0 || !res) return ReachabilityStatus::NotReachable;
  ReachabilityStatus status = ReachabilityStatus::NotReachable;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // Connecting a UDP socket only picks a route; no datagram leaves.
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      sockaddr_storage local{};
      socklen_t len = sizeof local;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        std::string ifname = interfaceFor(reinterpret_cast<sockaddr*>(&local));
        // An empty interface name is not cellular, so a route whose interface cannot be found
        // counts as Wi-Fi.
        status = isCellular(ifname) ? ReachabilityStatus::ViaWWAN : ReachabilityStatus::ViaWiFi;
      }
    }
    close(fd);
    // The first address with a route decides; a failed one, such as IPv6 on an IPv4-only machine,
    // just leads to the next.
    if (status != ReachabilityStatus::NotReachable) break;
  }
  freeaddrinfo(res);
  return status;
}

bool KernelReachabilityProbe::localWiFiUp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool up = false;
  for (ifaddrs* i = list; i && !up; i = i->ifa_next) {
    // Only IPv4 addresses count, so an interface that has nothing but IPv6 does not make the link
    // "up".
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    std::string name = i->ifa_name;
    // A wired LAN serves the same purpose here as the phone's Wi-Fi.
    up = !isCellular(name);
  }
  freeifaddrs(list);
  return up;
}

NetworkMonitor::NetworkMonitor(std::string host, std::shared_ptr<ReachabilityProbe> probe, Duration interval,
                               DispatchQueue& notifyQueue)
    : host_(std::move(host)),
      probe_(probe ? std::move(probe) : sharedProbe()),
      interval_(interval),
      notifyQueue_(notifyQueue),
      queue_("com.samblor.reachability") {}

NetworkMonitor::~NetworkMonitor() {
  *alive_ = false;
  // The timer is cancelled first, then the empty sync waits for polls already queued, since they
  // use the members that are about to be destroyed.
  stopNotifier();
  queue_.sync([] {});
}

void NetworkMonitor::startNotifier(ChangeHandler handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }
  timer_ = std::make_unique<Timer>(queue_, interval_, [this] { poll(); });
  timer_->start();
  // Polls at once instead of waiting for the first interval, so the handler soon learns the
  // starting status.
  queue_.async([this] { poll(); });
}

void NetworkMonitor::stopNotifier() {
  if (timer_) timer_->cancel();
  std::lock_guard<std::mutex> lock(mutex_);
  // A notification already posted carries its own copy of the handler and is not withdrawn by
  // this.
  handler_ = nullptr;
}

// Asks the probe directly and leaves the remembered status alone, so it does not swallow a change
// that poll() would report.
ReachabilityStatus NetworkMonitor::currentStatus() { return probe_->statusForHost(host_); }

void NetworkMonitor::poll() {
  ReachabilityStatus status = probe_->statusForHost(host_);
  ChangeHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first poll counts as a change even when the result is NotReachable, because nothing is
    // known yet. After that, equal results are dropped. The status is recorded even without a
    // handler, so a handler installed later hears of the next change, not of the present status.
    if (known_ && status == last_) return;
    known_ = true;
    last_ = status;
    handler = handler_;
  }
  if (!handler) return;
  // The block holds the shared flag and a copy of the handler rather than the monitor, so it does
  // nothing if the monitor is destroyed before it runs.
  auto alive = alive_;
  notifyQueue_.async([alive, handler, status] {
    if (*alive) handler(status);
  });
}

void NetworkMonitor::setSharedProbe(std::shared_ptr<ReachabilityProbe> probe) {
  std::lock_guard<std::mutex> lock(probeMutex());
  probeSlot() = probe ? std::move(probe) : std::make_shared<KernelReachabilityProbe>();
}

std::shared_ptr<ReachabilityProbe> NetworkMonitor::sharedProbe() {
  std::lock_guard<std::mutex> lock(probeMutex());
  return probeSlot();
}

bool NetworkMonitor::isWiFi() { return sharedProbe()->localWiFiUp(); }

bool NetworkMonitor::is3G() {
  // The general internet route: the configured test host stands for "the internet".
  return sharedProbe()->statusForHost(Settings::shared().string("reachabilityHost", "127.0.0.1")) ==
         ReachabilityStatus::ViaWWAN;
}

}  // namespace samblor
