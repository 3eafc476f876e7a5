/*
 * Pools links in a vector that both methods scan under one mutex; createConQelSer keeps the lock
 * from search to insertion, so concurrent callers take turns.
 */
#include "net/cloud/GLConManager.h"

namespace samblor {

GLConManager& GLConManager::sharedInstance() {
  static GLConManager* pool = new GLConManager();  // lives as long as the process, like its links
  return *pool;
}

ConnetQelServer* GLConManager::createConQelSer(const std::string& address, uint16_t port,
                                               ConnectQelServerDelegate* delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& link : links_) {
    // The port is not compared, so a pooled link comes back even when another port is asked for,
    // without a new connect.
    if (link->qelServerIP() == address) {
      link->setDelegate(delegate);
      return link.get();
    }
  }
  auto link = std::make_unique<ConnetQelServer>(queue_);
  link->setDelegate(delegate);
  link->connectToHost(address, port);
  links_.push_back(std::move(link));
  return links_.back().get();
}

ConnetQelServer* GLConManager::getConServerWithserverIP(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& link : links_)
    if (link->qelServerIP() == address) return link.get();
  return nullptr;
}

}  // namespace samblor
