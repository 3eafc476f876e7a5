#pragma once
// A packet block: one datagram (header and payload) with the bookkeeping the send and receive
// lists need. Blocks are recycled through SctPacketPool.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/sct/SctWire.h"

namespace samblor {

struct SctPacket {
  static constexpr size_t kCapacity = 1500;

  uint32_t seq = 0;
  uint32_t msgNo = 0;
  bool first = false;
  bool last = false;
  uint16_t length = 0;      // datagram bytes, header included
  uint16_t readOffset = 0;  // payload bytes already handed to the reader
  int64_t freedAt = 0;      // second it went back to the pool
  std::array<uint8_t, kCapacity> bytes;

  uint8_t* payload() { return bytes.data() + kSctHeaderSize; }
  size_t payloadLength() const { return length > kSctHeaderSize ? length - kSctHeaderSize : 0; }
};

using SctPacketPtr = std::unique_ptr<SctPacket>;

}  // namespace samblor
