#pragma once
// What a cloud client tells its owner. Every operation carries the client's timestr, so an owner
// of two clients tells them apart. Calls arrive on the client's threads (the connection's queue,
// the client's work queue, or the thread of a start operation), never under a lock of the client.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace samblor {

class QelClientDelegate {
 public:
  virtual ~QelClientDelegate() = default;
  // A device connection is usable.
  virtual void qelClientDidConnect(const std::string& deviceId, const std::string& timestr) = 0;
  // The attempt or the connection failed.
  virtual void qelClientDidDisConnect(const std::string& timestr, const Error& error) = 0;
  // The device stream was cut: stop parsing before the client tries another path.
  virtual void qelClientDidstopparse(const std::string& timestr) = 0;
  // A relay or distribution connection dropped and may be started again.
  virtual void qelClientShouldRecon(const std::string& timestr, const std::string& udid) = 0;
  // Just before the bytes of the same chunk.
  virtual void qelClientDidRecDataLength(int length, const std::string& udid, const std::string& timestr) = 0;
  virtual void qelClientDidRecData(const std::vector<uint8_t>& data, const std::string& udid,
                                   const std::string& timestr) = 0;
  // The cloud server said whether the device is online.
  virtual void qelClientDidQueryStatus(const std::string& udid, bool isOnLine) = 0;
};

}  // namespace samblor
