#pragma once
// Requests of the application delegate to the sign-in screen. Every operation is optional.

#include "base/datamodel/PushMessage.h"

namespace samblor {

class AppDataSource {
 public:
  virtual ~AppDataSource() = default;
  // Result 1 with flag 2: sign in again silently and refresh the main screen's lists in place.
  virtual void applicationRecievePushResult(int /*result*/, int /*flag*/) {}
  // A sign-in notice arrived: back to the root of the navigation.
  virtual void appPopRootView() {}
  // The user chose to watch the device a push shared.
  virtual void workWithPush(const PushMessage& /*message*/) {}
  // Declared; never sent.
  virtual void applicationRecieveWXMessage() {}
};

}  // namespace samblor
