#pragma once
// Cuts one cloud message off the front of received bytes and reports it to the delegate.
// A parser is used from one thread at a time (its owner's); the delegate is not owned.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/cloud/QCMessages.h"

namespace samblor {

class QCMessageParser;

// Operations do nothing unless the delegate overrides them. Texts arrive bounded by their fields.
class QCMessgeParserDelegate {
 public:
  virtual ~QCMessgeParserDelegate() = default;
  // 0xA002
  virtual void qelOpenQSConnResponseFromParser(QCMessageParser& /*parser*/, int /*queryResult*/,
                                               const std::string& /*address*/, uint16_t /*port*/,
                                               uint32_t /*connectionId*/, const std::string& /*deviceId*/,
                                               int /*connectMode*/) {}
  // 0xA01E (the last two arguments are always "" and 0)
  virtual void qelOpenQSConnResponseFromParser3(QCMessageParser& /*parser*/, int /*queryResult*/,
                                                const std::string& /*address*/, uint16_t /*port*/,
                                                uint32_t /*connectionId*/, const std::string& /*deviceId*/,
                                                int /*connectMode*/, const std::string& /*intAddress*/,
                                                uint16_t /*intPort*/, const std::string& /*udpServerIp*/,
                                                int /*udpServerPort*/) {}
  // 0xA006
  virtual void qelQueryQSStatusResponseFromParser(QCMessageParser& /*parser*/, const std::string& /*deviceId*/,
                                                  uint8_t /*status*/, const std::array<uint8_t, 3>& /*reverse*/) {}
  // 0xA004
  virtual void qelCloseQSConnResponseFromParser(QCMessageParser& /*parser*/, uint32_t /*connectionId*/,
                                                const std::string& /*deviceId*/) {}
  // 0xA008
  virtual void qelSearchDeviceResponseFromParser(QCMessageParser& /*parser*/, const std::string& /*deviceId*/,
                                                 uint16_t /*type*/, const std::string& /*address*/,
                                                 uint16_t /*port*/) {}
  // 0x2003
  virtual void qelGetUDTResponseFromParser(QCMessageParser& /*parser*/, const std::string& /*deviceId*/,
                                           const std::string& /*address*/, uint16_t /*port*/,
                                           uint32_t /*connectionId*/) {}
  // 0x2011: the peer's external and internal address and port, then the phone's own.
  virtual void qelGetTAddrResponseFromParser(QCMessageParser& /*parser*/, const std::string& /*deviceId*/,
                                             const std::string& /*extAddr*/, uint16_t /*extPort*/,
                                             const std::string& /*innerAddr*/, uint16_t /*innerPort*/,
                                             const std::string& /*selfAddr*/, uint16_t /*selfPort*/) {}
  // 0x1008: a punch from the device; what counts is where it came from.
  virtual void qelGetUDPHoleRes(int /*result*/, const std::string& /*ip*/, int /*port*/) {}
  // Never sent.
  virtual void qelDidFailedGetUDTResponse() {}
};

class QCMessageParser {
 public:
  // Returned for a type this protocol does not know: more than any received block, so the caller
  // discards what it holds.
  static constexpr int kUnknownMessage = 102400;
  // Only the front of a block can hold the message to cut.
  static constexpr size_t kParseWindow = 1024;

  QCMessgeParserDelegate* delegate() const { return delegate_; }
  void setDelegate(QCMessgeParserDelegate* delegate) { delegate_ = delegate; }

  // The bytes the front message occupies (header and its type's fixed body), 0 while incomplete,
  // kUnknownMessage for an unknown type. The declared length field is not consulted.
  int parseMsgData(const uint8_t* data, size_t length, const std::string& fromIP, int port);
  int parseMsgData(const std::vector<uint8_t>& data, const std::string& fromIP, int port) {
    return parseMsgData(data.data(), data.size(), fromIP, port);
  }

  // Body size of a message type, or -1 for a type that carries no body or is unknown.
  static int bodySize(uint16_t type);

  // Per-type readers: copy the fields of one body into the caller's variables. False, with the
  // outputs untouched, when the body is shorter than its record.
  static bool parseOpenQSConnResponse(const uint8_t* body, size_t length, int& queryResult, std::string& ip,
                                      uint16_t& port, uint32_t& connectionId, std::string& deviceId,
                                      int& connectionMode);
  static bool parseQueryQSStatusResponse(const uint8_t* body, size_t length, std::string& deviceId,
                                         uint8_t& status, std::array<uint8_t, 3>& reverse);
  static bool parseCloseQSConnResponse(const uint8_t* body, size_t length, uint32_t& connectionId,
                                       std::string& deviceId);
  static bool parseSearchDeviceResponse(const uint8_t* body, size_t length, std::string& deviceId, uint16_t& type,
                                        std::string& address, uint16_t& bindPort);
  static bool parseGetUDTAddrResponse(const uint8_t* body, size_t length, std::string& deviceId,
                                      std::string& address, uint16_t& bindPort, uint32_t& connectionId);
  static bool parseGetTAddrResponse(const uint8_t* body, size_t length, std::string& deviceId,
                                    std::string& extAddr, uint16_t& extPort, std::string& innerAddr,
                                    uint16_t& innerPort, std::string& selfAddr, uint16_t& selfPort);

 private:
  QCMessgeParserDelegate* delegate_ = nullptr;
};

}  // namespace samblor
