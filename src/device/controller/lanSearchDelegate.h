#pragma once
// Gets every answer of a LAN search, on the searching thread.

#include <cstdint>
#include <memory>

namespace samblor {

class Device;

class lanSearchDelegate {
 public:
  virtual ~lanSearchDelegate() = default;
  // `type` is always 0.
  virtual void newDeviceDidFoundInLan(std::shared_ptr<Device> device, uint16_t type) = 0;
};

}  // namespace samblor
