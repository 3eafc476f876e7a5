// The LAN search and the online status poll of DataController.

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "base/utilities/NETStatusObj.h"
#include "base/utilities/TQApplicationPreference.h"
#include "device/TQDeviceManager.h"
#include "device/controller/ControllerLiveness.h"
#include "device/controller/DataController.h"
#include "device/controller/DiscoveryMessages.h"
#include "net/cloud/DeviceLookup.h"
#include "net/cloud/GLConManager.h"
#include "net/sct/SocketUtil.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace samblor {

std::vector<uint8_t> DataController::buildNetSearch(const std::string& udid) {
  return buildDiscoveryMessage(kStatusQuestionType, udid);
}

std::vector<std::shared_ptr<Device>> DataController::deviceListSnapshot() {
  if (mainQueue().isCurrent()) return TQDeviceManager::sharedInstance().devices();
  // The list belongs to the main queue; wait for it a bounded time, so a search never hangs on a
  // main queue that is busy waiting for this controller.
  auto promise = std::make_shared<std::promise<std::vector<std::shared_ptr<Device>>>>();
  auto future = promise->get_future();
  mainQueue().async([promise] { promise->set_value(TQDeviceManager::sharedInstance().devices()); });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    SLOG_ERROR("device list not reachable: searching without it");
    return {};
  }
  return future.get();
}

std::shared_ptr<DeviceLookup> DataController::lookupFor(const std::shared_ptr<Device>& device) {
  std::lock_guard lock(mutex_);
  auto& slot = lookups_[device->deviceId()];
  if (!slot || slot->device() != device) {
    slot = std::make_shared<DeviceLookup>(device);
    // A look-up blocks for up to half a minute: the controller's end cuts it short.
    auto limits = slot->limits();
    limits.stop = [live = live_] { return !live->alive(); };
    slot->setLimits(limits);
  }
  return slot;
}

void DataController::sendProbePair(int fd) {
  const auto probe = buildDiscoveryMessage(kLanProbeType, std::string());
  const auto port = static_cast<uint16_t>(Settings::shared().integer("lanDiscoveryPort", kDiscoveryPort));
  const std::string broadcast = Settings::shared().string("lanBroadcastAddress", "255.255.255.255");
  const std::string group = Settings::shared().string("lanDiscoveryGroup", "235.10.10.10");
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  UdpSendTo(fd, broadcast.c_str(), port, probe.data(), static_cast<int>(probe.size()));
  on = 0;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  UdpSendTo(fd, group.c_str(), port, probe.data(), static_cast<int>(probe.size()));
}

void DataController::startLanSearch() {
  {
    std::lock_guard lock(mutex_);
    if (!lansearchqueue_) lansearchqueue_ = std::make_unique<SerialQueue>("lansearch");
  }
  lansearchqueue_->async([this] { localSearch(); });
}

void DataController::changeshouldsearch() { shouldsearch_ = false; }

int DataController::localSearch() {
  const auto devices = deviceListSnapshot();
  const bool haveNet = NETStatusObj::sharedInstance().isHaveNet();
  // The list's records belong to the main queue: this thread only reports what it found, and
  // the main queue updates the records (in order, before any later snapshot of the list).
  mainQueue().async([devices, haveNet] {
    for (const auto& d : devices) {
      d->setIsInIner(false);
      if (!haveNet) d->setIsOnLine(false);
    }
  });
  int fd = UdpOpenAndBind(kLanSearchPort);
  if (fd <= 0) fd = UdpOpenAndBind(0);  // port taken: any free one (answers come back to the sender)
  if (fd <= 0) {
    SLOG_ERROR("LAN search: no socket");
    return 0;
  }
  sendProbePair(fd);
  // The search lasts 4 s on the monotonic clock; changeshouldsearch ends it earlier.
  const TimePoint end = Clock::system().now() + std::chrono::seconds(4);
  shouldsearch_ = true;
  const std::string ipstr = TQApplicationPreference::sharedInstance().ipstr().value_or("");
  while (shouldsearch_ && !dying_ && Clock::system().now() < end) {
    const TimePoint waitStart = Clock::system().now();
    char from[kSockAddrTextSize] = {};
    uint16_t fromPort = 0;
    uint8_t buffer[1024];
    const int n = UdpRecvFromTimeOut(fd, from, &fromPort, buffer, sizeof buffer, 1000);
    if (n > 0) {
      if (auto answer = LanAnswer::read(buffer, static_cast<size_t>(n))) {
        std::shared_ptr<Device> listed;
        for (const auto& d : devices)
          if (d->udid() == answer->deviceId) listed = d;
        char text[160];
        std::snprintf(text, sizeof text, "%s,%s,%d,%d", ipstr.c_str(), answer->address.c_str(), fromPort, 0);
        auto apply = [answer = *answer, inHourse = std::string(text)](Device& device) {
          device.setUdid(answer.deviceId);
          device.setAddress(answer.address);
          device.setMediaPort(answer.port);
          device.setConnType(0);
          device.setIsOnLine(true);
          device.setIsInIner(true);
          device.setIsUDTConnect(false);
          device.setInHourseIpStr(inHourse);
        };
        // What the answer said, in a record of its own (the list's record when there is one,
        // copied, so its name and login come along).
        auto found = listed ? std::make_shared<Device>(*listed) : std::make_shared<Device>();
        apply(*found);
        if (listed) mainQueue().async([listed, apply] { apply(*listed); });
        lanSearch_.call(lanSearch_.session(), [&](lanSearchDelegate& d) { d.newDeviceDidFoundInLan(found, 0); });
      }
    }
    if (Clock::system().now() - waitStart > std::chrono::milliseconds(200)) sendProbePair(fd);
  }
  shouldsearch_ = false;
  SockClose(&fd);
  return 0;
}

void DataController::searchAllDevice() {
  {
    std::lock_guard lock(mutex_);
    if (!allsearchqueue_) allsearchqueue_ = std::make_unique<SerialQueue>("searchDevice");
  }
  allsearchqueue_->async([this] {
    {
      // A new pass counts its own questions and answers only.
      std::lock_guard lock(mutex_);
      searchcount_ = 0;
      searchtimes_ = 0;
      bufferdata_.clear();
    }
    localSearch();
    if (NETStatusObj::sharedInstance().isHaveNet()) {
      for (const auto& d : deviceListSnapshot()) {
        if (dying_) return;
        if (d->isInIner()) continue;
        if (d->deviceConType() == 0) {
          if (d->udid().empty()) continue;
          if (d->serverIP().value_or("").empty()) lookupFor(d)->queryServer1();
          if (dying_) return;
          const std::string serverIP = d->serverIP().value_or("");
          // No server known: nobody to ask, and no answer to wait for.
          if (serverIP.empty()) continue;
          {
            std::lock_guard lock(mutex_);
            ++searchcount_;
          }
          const std::string udid = d->udid();
          mainQueue().async([live = live_, serverIP, udid] {
            live->with([&](DataController& self) {
              auto* link = GLConManager::sharedInstance().createConQelSer(serverIP, QelClient::cloudServerPort(), &self);
              if (!link) return;
              {
                std::lock_guard lock(self.mutex_);
                if (std::find(self.links_.begin(), self.links_.end(), link) == self.links_.end())
                  self.links_.push_back(link);
              }
              link->sendMessage(buildNetSearch(udid));
            });
          });
        } else {
          const bool hasAddress = !d->address().empty();
          if ((hasAddress && !d->isOnLine()) || (!hasAddress && d->deviceConType() == 2 && !d->isOnLine()))
            lookupFor(d)->goforgetisOnline();
        }
      }
    }
    globalQueue().after(std::chrono::seconds(3), [live = live_] {
      live->with([](DataController& self) {
        self.allSearch_.call(self.allSearch_.session(), [](AllSearchDelegate& d) { d.AllSearchdidEnd(); });
      });
    });
  });
}

void DataController::connectQelServerDidReadData(ConnetQelServer& link, const std::vector<uint8_t>& data, long) {
  handleStatusAnswerBytes(link.qelServerIP(), link.qelserverport(), data);
}

void DataController::handleStatusAnswerBytes(const std::string& linkIP, int linkPort,
                                             const std::vector<uint8_t>& data) {
  std::vector<StatusAnswer> answers;
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    bufferdata_.insert(bufferdata_.end(), data.begin(), data.end());
    while (bufferdata_.size() >= 4) {
      const size_t length = 4 + (static_cast<size_t>(bufferdata_[2]) | (static_cast<size_t>(bufferdata_[3]) << 8));
      if (bufferdata_.size() < length) break;
      const uint16_t type = static_cast<uint16_t>(bufferdata_[0] | (bufferdata_[1] << 8));
      if (type != kStatusAnswerType) {
        bufferdata_.clear();
        break;
      }
      // Read within this message only (zero-filled when short) and remove exactly this message.
      answers.push_back(StatusAnswer::read(bufferdata_.data(), length));
      bufferdata_.erase(bufferdata_.begin(), bufferdata_.begin() + static_cast<std::ptrdiff_t>(length));
      if (++searchtimes_ >= searchcount_) {
        searchtimes_ = 0;
        searchcount_ = 0;
        ended = true;
      }
    }
  }
  for (const auto& a : answers) {
    std::shared_ptr<Device> device;
    auto current = currentDevice();
    if (current && current->udid() == a.deviceId) device = current;
    else if (mainQueue().isCurrent()) device = TQDeviceManager::sharedInstance().deviceWithUID(a.deviceId);
    if (!device || a.deviceId.empty()) continue;
    if (a.result == 0) {
      device->setQueryAddress(a.address);
      device->setQueryMediaPort(a.port);
      device->setQueryMode(a.mode);
      device->setServerIP(linkIP);
      device->setServerPort(linkPort);
      device->setIsOnLine(true);
    } else {
      // The path it gave earlier is gone with it.
      device->setQueryAddress(std::nullopt);
      if (a.result == 1) {
        // Its server may have changed; the look-up blocks, so not on this queue.
        auto lookup = lookupFor(device);
        runDetached([lookup] { lookup->queryServer1(); });
      }
      device->setIsOnLine(false);
    }
  }
  if (ended) allSearch_.call(allSearch_.session(), [](AllSearchDelegate& d) { d.AllSearchdidEnd(); });
}

}  // namespace samblor
