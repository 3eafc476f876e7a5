#pragma once
// Builds the cloud requests that the cloud client sends (stateless).

#include <cstdint>
#include <vector>

#include "net/cloud/QCMessages.h"

namespace samblor {

class QCMessageBuilder {
 public:
  // 0xA017: open a connection to the device (36 bytes, header length 32).
  std::vector<uint8_t> buildMsgForOpenQSConnectionRequest(const QCDeviceId& deviceId) const;
  // 0xA019: the direct path failed (40 bytes, header length 36).
  std::vector<uint8_t> buildMsgForFailedUPNPQSConnectionRequest(const QCDeviceId& deviceId) const;
  // 0xA013: the SCT path failed, asks for a relay (40 bytes, header length 36).
  std::vector<uint8_t> buildMsgForFailedUDTQSConnectionRequest(const QCDeviceId& deviceId) const;
  // 0x0103: first message on a distribution connection (36 bytes, header length 32).
  std::vector<uint8_t> buildMsgForDSRequest(const QCDeviceId& deviceId) const;
};

}  // namespace samblor
