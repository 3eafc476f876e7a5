#pragma once
// Where remote notifications come from: asked to register, the gateway delivers the device token
// and then each push's dictionary, on the main thread. The desktop has no phone push service;
// the loopback back end (LoopbackPushGateway) talks to a local gateway, tests install their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/PropertyList.h"

namespace samblor {

class PushGateway {
 public:
  using TokenHandler = std::function<void(const std::vector<uint8_t>& token)>;
  using PayloadHandler = std::function<void(const PropertyList& payload)>;
  virtual ~PushGateway() = default;
  // `types` is the notification types' bit set (badge, sound, alert).
  virtual void registerForRemoteNotifications(int types, TokenHandler onToken, PayloadHandler onPayload) = 0;
  virtual void unregister() {}

  // The gateway in use; none until one is installed (then registration asks for nothing).
  static std::shared_ptr<PushGateway> shared();
  static void setShared(std::shared_ptr<PushGateway> gateway);
};

}  // namespace samblor
