#pragma once
// The process-wide pool of persistent cloud-server links (ConnetQelServer), keyed by server
// address, for the online-status poll. Links live as long as the process once pooled; the
// delegate of a link is always that of the last caller of createConQelSer.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/cloud/ConnetQelServer.h"

namespace samblor {

class GLConManager {
 public:
  static GLConManager& sharedInstance();

  // The pooled link to the address (its delegate replaced), or a new one connecting to
  // address:port, pooled.
  ConnetQelServer* createConQelSer(const std::string& address, uint16_t port, ConnectQelServerDelegate* delegate);
  // The first pooled link to the address, or none.
  ConnetQelServer* getConServerWithserverIP(const std::string& address) const;

  // A pool whose links deliver on another queue (tests); the shared one uses the main queue.
  explicit GLConManager(DispatchQueue& eventQueue = mainQueue()) : queue_(eventQueue) {}
  GLConManager(const GLConManager&) = delete;
  GLConManager& operator=(const GLConManager&) = delete;

 private:
  DispatchQueue& queue_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<ConnetQelServer>> links_;
};

}  // namespace samblor
