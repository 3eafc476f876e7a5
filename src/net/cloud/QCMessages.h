#pragma once
// Cloud messages: the cloud server protocol (TCP), the hole-punching exchange with the cloud UDP
// server and the device, and the LAN discovery probe and answer.
//
// Every message is a 4-byte little-endian header (u16 msgType, u16 body length) and a body of a
// fixed size per type. The records below mirror the wire byte for byte: integers are stored as
// little-endian byte pairs and quads, texts as fixed NUL-padded fields, so a record is copied in
// and out of a buffer with one bounded copy and every size is checked at compile time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace samblor {

struct LE16 {
  uint8_t b[2];
  uint16_t get() const { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
  void set(uint16_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
  }
};

struct LE32 {
  uint8_t b[4];
  uint32_t get() const {
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
  }
  int32_t getSigned() const { return static_cast<int32_t>(get()); }
  void set(uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// A fixed text field: read up to the first NUL or the end of the field, never beyond.
template <size_t N>
struct FixedText {
  char c[N];
  std::string str() const { return std::string(c, strnlen(c, N)); }
  // Writes the text NUL-padded; false (field left zeroed) when it does not fit in `room` bytes.
  bool set(std::string_view text, size_t room = N) {
    std::memset(c, 0, N);
    if (text.size() > room || text.size() > N || text.find('\0') != std::string_view::npos) return false;
    std::memcpy(c, text.data(), text.size());
    return true;
  }
};

static_assert(sizeof(LE16) == 2 && sizeof(LE32) == 4 && sizeof(FixedText<32>) == 32);

// Message types.
enum QCMessageType : uint16_t {
  kQCOpenConnRequest = 0xA017,
  kQCFailedUPNPConnRequest = 0xA019,
  kQCFailedUDTConnRequest = 0xA013,
  kQCDistributionRequest = 0x0103,
  kQCOpenConnResponse = 0xA002,
  kQCOpenConnResponse3 = 0xA01E,
  kQCCloseConnResponse = 0xA004,
  kQCStatusResponse = 0xA006,
  kQCUDTAddrResponse = 0x2003,
  kQCExternalAddrRequest = 0x2010,
  kQCExternalAddrResponse = 0x2011,
  kQCPunchRelayRequest = 0x3001,
  kQCPunchRelayAck = 0x3002,
  kQCPunch = 0x1008,
  kQCLanSearchProbe = 0xA007,
  kQCLanSearchResponse = 0xA008,
};

struct QCMessageHeader {
  LE16 msgType;
  LE16 length;
};
static_assert(sizeof(QCMessageHeader) == 4);
constexpr size_t kQCHeaderSize = sizeof(QCMessageHeader);

// The cloud id of a device on the wire: ASCII, at most 32 bytes, NUL-padded (no terminator when
// it fills the field).
using QCDeviceId = FixedText<32>;

// Makes the wire id of a device: characters outside ASCII become '?'. Refuses an empty id and one
// longer than 32 bytes (cutting it would name another device).
std::optional<QCDeviceId> makeQCDeviceId(std::string_view udid);

// Body of 0xA017, 0x0103, 0x2010, 0xA007 and of the punch 0x1008 this side sends.
struct QelDeviceIdBody {
  QCDeviceId deviceId;
};
static_assert(sizeof(QelDeviceIdBody) == 32);

// Body of 0xA019 and 0xA013.
struct QelFailedConnBody {
  QCDeviceId deviceId;  // 0
  LE32 reserved;        // 32, sent as 0
};
static_assert(sizeof(QelFailedConnBody) == 36 && offsetof(QelFailedConnBody, reserved) == 32);

// Body of 0xA002.
struct QelOpenConnResponse {
  LE32 queryResult;       // 0: online
  LE32 connectMode;       // 0 direct TCP, 1 relay TCP, 2 SCT, 3 distribution TCP
  QCDeviceId deviceId;    // 8
  FixedText<32> address;  // 40
  LE32 connectionId;      // 72
  LE16 port;              // 76
  LE16 unused;            // 78
};
static_assert(sizeof(QelOpenConnResponse) == 80 && offsetof(QelOpenConnResponse, deviceId) == 8 &&
              offsetof(QelOpenConnResponse, address) == 40 && offsetof(QelOpenConnResponse, connectionId) == 72 &&
              offsetof(QelOpenConnResponse, port) == 76);

// Body of 0xA01E.
struct QelOpenConnResponse3 {
  LE32 queryResult;
  LE32 connectMode;
  QCDeviceId deviceId;            // 8
  FixedText<32> address;          // 40
  LE32 connectionId;              // 72
  LE16 port;                      // 76
  LE16 internalPort;              // 78
  FixedText<68> internalAddress;  // 80, to the end of the body
};
static_assert(sizeof(QelOpenConnResponse3) == 148 && offsetof(QelOpenConnResponse3, internalPort) == 78 &&
              offsetof(QelOpenConnResponse3, internalAddress) == 80);

// Body of 0xA004.
struct QelCloseConnResponse {
  QCDeviceId deviceId;
  LE32 connectionId;  // 32
};
static_assert(sizeof(QelCloseConnResponse) == 36);

// Body of 0xA006.
struct QelStatusResponse {
  QCDeviceId deviceId;
  uint8_t status;      // 32
  uint8_t reserve[3];  // 33
};
static_assert(sizeof(QelStatusResponse) == 36 && offsetof(QelStatusResponse, status) == 32);

// Body of 0x2003.
struct QelUDTAddrResponse {
  QCDeviceId deviceId;
  LE32 connectionId;      // 32
  FixedText<32> address;  // 36
  LE16 port;              // 68
  LE16 unused;            // 70
};
static_assert(sizeof(QelUDTAddrResponse) == 72 && offsetof(QelUDTAddrResponse, address) == 36 &&
              offsetof(QelUDTAddrResponse, port) == 68);

// Body of 0x2011.
struct QelCUdpGetTermAddrRes {
  QCDeviceId deviceId;
  FixedText<16> selfAddress;   // 32: own external address, as the server saw the phone
  FixedText<16> peerAddress;   // 48: device external address
  FixedText<16> innerAddress;  // 64: device LAN address
  LE16 selfPort;               // 80
  LE16 peerPort;               // 82
  LE16 innerPort;              // 84
  LE16 unused;                 // 86
};
static_assert(sizeof(QelCUdpGetTermAddrRes) == 88 && offsetof(QelCUdpGetTermAddrRes, selfAddress) == 32 &&
              offsetof(QelCUdpGetTermAddrRes, peerAddress) == 48 && offsetof(QelCUdpGetTermAddrRes, innerAddress) == 64 &&
              offsetof(QelCUdpGetTermAddrRes, selfPort) == 80 && offsetof(QelCUdpGetTermAddrRes, innerPort) == 84);

// Body of 0x3001.
struct QelPunchRelayRequest {
  QCDeviceId deviceId;
  LE32 zero;                  // 32
  FixedText<16> destAddress;  // 36: the device's external address
  FixedText<16> srcAddress;   // 52: own external address
  LE16 destPort;              // 68
  LE16 srcPort;               // 70
};
static_assert(sizeof(QelPunchRelayRequest) == 72 && offsetof(QelPunchRelayRequest, destAddress) == 36 &&
              offsetof(QelPunchRelayRequest, srcAddress) == 52 && offsetof(QelPunchRelayRequest, destPort) == 68);

// Body of 0xA008.
struct QelSearchDeviceResponse {
  QCDeviceId deviceId;
  LE16 type;              // 32 (i16, not used)
  LE16 port;              // 34: the device's TCP media port
  FixedText<32> address;  // 36: the device's LAN address
};
static_assert(sizeof(QelSearchDeviceResponse) == 68 && offsetof(QelSearchDeviceResponse, port) == 34 &&
              offsetof(QelSearchDeviceResponse, address) == 36);

// Copies a record out of a buffer: at most sizeof(T) bytes, zero-filled when shorter.
template <typename T>
T readRecord(const uint8_t* data, size_t length) {
  T record;
  std::memset(&record, 0, sizeof record);
  if (data && length) std::memcpy(&record, data, length < sizeof record ? length : sizeof record);
  return record;
}

// A message of one header and one body record; the header's length is the body size.
template <typename T>
std::vector<uint8_t> encodeQCMessage(uint16_t type, const T& body) {
  QCMessageHeader header;
  header.msgType.set(type);
  header.length.set(static_cast<uint16_t>(sizeof(T)));
  std::vector<uint8_t> out(sizeof header + sizeof(T));
  std::memcpy(out.data(), &header, sizeof header);
  std::memcpy(out.data() + sizeof header, &body, sizeof(T));
  return out;
}

// The messages that their senders write directly: the hole-punching requests and the LAN probe.
namespace QCMessages {
// 0x2010, 36 bytes.
std::vector<uint8_t> externalAddressRequest(const QCDeviceId& id);
// 0x1008, 36 bytes.
std::vector<uint8_t> punch(const QCDeviceId& id);
// 0x3001, 76 bytes; empty when an address does not fit its 16-byte field.
std::vector<uint8_t> punchRelayRequest(const QCDeviceId& id, std::string_view destAddress, uint16_t destPort,
                                       std::string_view srcAddress, uint16_t srcPort);
// 0xA007, 36 bytes with an all-zero id: every device answers.
std::vector<uint8_t> lanSearchProbe();
}  // namespace QCMessages

}  // namespace samblor
