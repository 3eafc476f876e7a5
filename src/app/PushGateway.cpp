/*
 * Holds the process-wide gateway behind a mutex; shared() returns a counted copy, so a gateway
 * replaced meanwhile lives on until its callers release it.
 */
#include "app/PushGateway.h"

#include <mutex>

namespace samblor {

namespace {
std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<PushGateway>& current() {
  static std::shared_ptr<PushGateway> g;
  return g;
}
}  // namespace

std::shared_ptr<PushGateway> PushGateway::shared() {
  std::lock_guard<std::mutex> l(lock());
  return current();
}

void PushGateway::setShared(std::shared_ptr<PushGateway> gateway) {
  std::lock_guard<std::mutex> l(lock());
  current() = std::move(gateway);
}

}  // namespace samblor
