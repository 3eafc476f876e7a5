/*
 * Reads one message from the front of a buffer: parseMsgData takes the type from the header, looks
 * up the fixed body size, waits for that many bytes and then calls the delegate operation for the
 * type. The static readers copy a body record into plain values and can also be used without a
 * parser object. The delegate pointer is the one piece of state, and a missing delegate changes
 * nothing in the returned byte count, so a caller can advance through its data either way.
 */
#include "net/cloud/QCMessageParser.h"

#include "platform/Log.h"

namespace samblor {

// A new response type needs a case here and one in the switch of parseMsgData; with a case here
// alone its bytes would be consumed without a report. QCMessageStream also relies on these sizes
// to cut the TCP stream, and takes -1 as the sign to use the declared length.
int QCMessageParser::bodySize(uint16_t type) {
  switch (type) {
    case kQCOpenConnResponse: return sizeof(QelOpenConnResponse);
    case kQCOpenConnResponse3: return sizeof(QelOpenConnResponse3);
    case kQCCloseConnResponse: return sizeof(QelCloseConnResponse);
    case kQCStatusResponse: return sizeof(QelStatusResponse);
    case kQCUDTAddrResponse: return sizeof(QelUDTAddrResponse);
    case kQCExternalAddrResponse: return sizeof(QelCUdpGetTermAddrRes);
    case kQCLanSearchResponse: return sizeof(QelSearchDeviceResponse);
    default: return -1;
  }
}

int QCMessageParser::parseMsgData(const uint8_t* data, size_t length, const std::string& fromIP, int port) {
  if (!data) return 0;
  // The largest known message is 4 + 148 = 152 bytes, so the clamp does not cut a message short. A
  // body record above 1020 bytes would be held as incomplete for good.
  if (length > kParseWindow) length = kParseWindow;
  if (length < kQCHeaderSize) return 0;
  const auto header = readRecord<QCMessageHeader>(data, length);
  const uint16_t type = header.msgType.get();

  if (type == kQCPunch) {
    if (delegate_) delegate_->qelGetUDPHoleRes(1, fromIP, port);
    // The count covers the header alone, even when a 32-byte id follows as in the messages
    // QCMessages::punch builds.
    return static_cast<int>(kQCHeaderSize);
  }
  if (type == kQCPunchRelayAck) return static_cast<int>(kQCHeaderSize);

  const int size = bodySize(type);
  if (size < 0) {
    SLOG_WARN("Unknow msg type:%x", type);
    return kUnknownMessage;
  }
  // An incomplete message is not reported in part: 0xA002 needs 4 + 80 = 84 bytes, so 83 give 0
  // and the caller has to come back with more.
  if (length < kQCHeaderSize + static_cast<size_t>(size)) return 0;
  const uint8_t* body = data + kQCHeaderSize;
  const size_t bodyLength = static_cast<size_t>(size);
  const int total = static_cast<int>(kQCHeaderSize) + size;

  switch (type) {
    case kQCOpenConnResponse: {
      int result = 0, mode = 0;
      std::string ip, id;
      uint16_t p = 0;
      uint32_t connectionId = 0;
      // The result needs no check: the length test above ensures the record is there and
      // bodyLength equals its size, so the readers in this switch cannot refuse.
      parseOpenQSConnResponse(body, bodyLength, result, ip, p, connectionId, id, mode);
      if (delegate_) delegate_->qelOpenQSConnResponseFromParser(*this, result, ip, p, connectionId, id, mode);
      break;
    }
    case kQCOpenConnResponse3: {
      // This layout matches 0xA002 up to the port, then uses the two bytes that are unused there
      // for the internal port and appends the internal address.
      const auto r = readRecord<QelOpenConnResponse3>(body, bodyLength);
      if (delegate_)
        delegate_->qelOpenQSConnResponseFromParser3(*this, r.queryResult.getSigned(), r.address.str(), r.port.get(),
                                                    r.connectionId.get(), r.deviceId.str(),
                                                    r.connectMode.getSigned(), r.internalAddress.str(),
                                                    r.internalPort.get(), std::string(), 0);
      break;
    }
    case kQCStatusResponse: {
      std::string id;
      uint8_t status = 0;
      std::array<uint8_t, 3> reserve{};
      parseQueryQSStatusResponse(body, bodyLength, id, status, reserve);
      if (delegate_) delegate_->qelQueryQSStatusResponseFromParser(*this, id, status, reserve);
      break;
    }
    case kQCCloseConnResponse: {
      std::string id;
      uint32_t connectionId = 0;
      parseCloseQSConnResponse(body, bodyLength, connectionId, id);
      if (delegate_) delegate_->qelCloseQSConnResponseFromParser(*this, connectionId, id);
      break;
    }
    case kQCLanSearchResponse: {
      std::string id, address;
      uint16_t deviceType = 0, bindPort = 0;
      parseSearchDeviceResponse(body, bodyLength, id, deviceType, address, bindPort);
      if (delegate_) delegate_->qelSearchDeviceResponseFromParser(*this, id, deviceType, address, bindPort);
      break;
    }
    case kQCUDTAddrResponse: {
      std::string id, address;
      uint16_t bindPort = 0;
      uint32_t connectionId = 0;
      parseGetUDTAddrResponse(body, bodyLength, id, address, bindPort, connectionId);
      if (delegate_) delegate_->qelGetUDTResponseFromParser(*this, id, address, bindPort, connectionId);
      break;
    }
    case kQCExternalAddrResponse: {
      std::string id, ext, inner, self;
      uint16_t extPort = 0, innerPort = 0, selfPort = 0;
      parseGetTAddrResponse(body, bodyLength, id, ext, extPort, inner, innerPort, self, selfPort);
      if (delegate_) delegate_->qelGetTAddrResponseFromParser(*this, id, ext, extPort, inner, innerPort, self, selfPort);
      break;
    }
    default: break;
  }
  return total;
}

bool QCMessageParser::parseOpenQSConnResponse(const uint8_t* body, size_t length, int& queryResult, std::string& ip,
                                              uint16_t& port, uint32_t& connectionId, std::string& deviceId,
                                              int& connectionMode) {
  if (!body || length < sizeof(QelOpenConnResponse)) return false;
  const auto r = readRecord<QelOpenConnResponse>(body, length);
  // Result and mode are read as signed, so the bytes FF FF FF FF arrive as -1 and not as
  // 4294967295.
  queryResult = r.queryResult.getSigned();
  connectionMode = r.connectMode.getSigned();
  deviceId = r.deviceId.str();
  ip = r.address.str();
  connectionId = r.connectionId.get();
  port = r.port.get();
  return true;
}

bool QCMessageParser::parseQueryQSStatusResponse(const uint8_t* body, size_t length, std::string& deviceId,
                                                 uint8_t& status, std::array<uint8_t, 3>& reverse) {
  if (!body || length < sizeof(QelStatusResponse)) return false;
  const auto r = readRecord<QelStatusResponse>(body, length);
  deviceId = r.deviceId.str();
  status = r.status;
  // The three bytes are passed on raw, without a meaning given to them here.
  for (int i = 0; i < 3; ++i) reverse[i] = r.reserve[i];
  return true;
}

bool QCMessageParser::parseCloseQSConnResponse(const uint8_t* body, size_t length, uint32_t& connectionId,
                                               std::string& deviceId) {
  if (!body || length < sizeof(QelCloseConnResponse)) return false;
  const auto r = readRecord<QelCloseConnResponse>(body, length);
  deviceId = r.deviceId.str();
  connectionId = r.connectionId.get();
  return true;
}

bool QCMessageParser::parseSearchDeviceResponse(const uint8_t* body, size_t length, std::string& deviceId,
                                                uint16_t& type, std::string& address, uint16_t& bindPort) {
  if (!body || length < sizeof(QelSearchDeviceResponse)) return false;
  const auto r = readRecord<QelSearchDeviceResponse>(body, length);
  deviceId = r.deviceId.str();
  type = r.type.get();
  bindPort = r.port.get();
  address = r.address.str();
  return true;
}

bool QCMessageParser::parseGetUDTAddrResponse(const uint8_t* body, size_t length, std::string& deviceId,
                                              std::string& address, uint16_t& bindPort, uint32_t& connectionId) {
  if (!body || length < sizeof(QelUDTAddrResponse)) return false;
  const auto r = readRecord<QelUDTAddrResponse>(body, length);
  deviceId = r.deviceId.str();
  connectionId = r.connectionId.get();
  address = r.address.str();
  bindPort = r.port.get();
  return true;
}

bool QCMessageParser::parseGetTAddrResponse(const uint8_t* body, size_t length, std::string& deviceId,
                                            std::string& extAddr, uint16_t& extPort, std::string& innerAddr,
                                            uint16_t& innerPort, std::string& selfAddr, uint16_t& selfPort) {
  if (!body || length < sizeof(QelCUdpGetTermAddrRes)) return false;
  // The record starts with the phone's own address while the parameters start with the peer's
  // external one. The strings and ports have the same types, so a mix-up in this order would still
  // compile; parseMsgData must pass its variables in the parameter order.
  const auto r = readRecord<QelCUdpGetTermAddrRes>(body, length);
  deviceId = r.deviceId.str();
  selfAddr = r.selfAddress.str();
  extAddr = r.peerAddress.str();
  innerAddr = r.innerAddress.str();
  selfPort = r.selfPort.get();
  extPort = r.peerPort.get();
  innerPort = r.innerPort.get();
  return true;
}

}  // namespace samblor
