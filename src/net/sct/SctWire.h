#pragma once
// The SCT datagrams: a 16-byte header of four big-endian words, then either opaque payload (data
// packet, bit 31 of word 0 clear) or big-endian body words (control packet, bit 31 set).
// Records are read field by field with bounds checks; a body shorter than its record is read as
// if zero-filled.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace samblor {

constexpr size_t kSctHeaderSize = 16;
constexpr size_t kSctMinControlSize = 20;
constexpr size_t kSctHandshakeSize = 64;
constexpr size_t kSctAckSize = 40;
constexpr uint32_t kSctDefaultMss = 1486;
// Datagram = MSS - 28 bytes; payload = MSS - 44 bytes.
constexpr uint32_t kSctDatagramOverhead = 28;
constexpr uint32_t kSctPayloadOverhead = 44;
// The receiving side reads at most this many bytes of one datagram (default MSS - 28).
constexpr size_t kSctMaxDatagram = kSctDefaultMss - kSctDatagramOverhead;
constexpr uint32_t kSctFlowWindow = 8000;
constexpr uint32_t kSctVersion = 4;
constexpr uint32_t kSctSocketType = 1;
constexpr uint16_t kSctMaxControlType = 10;

enum SctControlType : uint16_t {
  kSctHandshake = 0,
  kSctKeepAlive = 1,
  kSctAck = 2,
  kSctLossReport = 3,
  kSctShutdown = 5,
  kSctAck2 = 6,
};

// Word 1 of a data packet.
constexpr uint32_t kSctFirstBit = 0x80000000;
constexpr uint32_t kSctLastBit = 0x40000000;
constexpr uint32_t kSctMsgNoMask = 0x1FFFFFFF;
constexpr uint32_t kSctControlBit = 0x80000000;
constexpr uint32_t kSctLossRangeBit = 0x80000000;

inline uint32_t sctGet32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void sctPut32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
// Word `index` of a body of `length` bytes; 0 past its end.
inline uint32_t sctBodyWord(const uint8_t* body, size_t length, size_t index) {
  return (index + 1) * 4 <= length ? sctGet32(body + index * 4) : 0;
}

struct SctDataHeader {
  uint32_t seq = 0;
  bool first = false;
  bool last = false;
  uint32_t msgNo = 0;
  uint32_t timestamp = 0;
  uint32_t dstId = 0;
};

struct SctControlHeader {
  uint16_t type = 0;
  uint32_t info = 0;
  uint32_t timestamp = 0;
  uint32_t dstId = 0;
};

// One classified datagram; `body` points into the caller's bytes.
struct SctDatagram {
  enum class Kind { Invalid, Data, Control };
  Kind kind = Kind::Invalid;
  SctDataHeader data;
  SctControlHeader control;
  const uint8_t* body = nullptr;  // payload (data) or body words (control)
  size_t bodyLength = 0;
};

// Classifies a received datagram; Invalid for one the transport drops: shorter than a header,
// a data packet without payload or with message number or destination id 0, a control packet
// shorter than 20 bytes or of a type above 10.
SctDatagram sctClassify(const uint8_t* bytes, size_t length);

// Writes a data packet header (16 bytes).
void sctWriteDataHeader(uint8_t* out, const SctDataHeader& h);
// Re-stamps the time stamp word of a data packet.
inline void sctStampData(uint8_t* datagram, uint32_t timestamp) { sctPut32(datagram + 8, timestamp); }

// Writes a control packet; a body of no words is sent as one word 0. Returns its length, or 0
// when it does not fit `capacity`.
size_t sctWriteControl(uint8_t* out, size_t capacity, uint16_t type, uint32_t info, uint32_t dstId,
                       const uint32_t* words, size_t count);

// Handshake body: twelve words after the header.
struct SctHandshake {
  static constexpr size_t kVersion = 0, kSocketType = 4, kIsn = 8, kMss = 12, kFlowWindow = 16,
                          kReqType = 20, kSocketId = 24, kCookie = 28, kPeerIp = 32, kSize = 48;
  uint32_t version = 0;
  uint32_t socketType = 0;
  uint32_t isn = 0;
  uint32_t mss = 0;
  uint32_t flowWindow = 0;
  int32_t reqType = 0;  // 1 request, -1 response
  uint32_t socketId = 0;
  uint32_t cookie = 0;
  uint32_t peerIp[4] = {0, 0, 0, 0};
};
static_assert(kSctHeaderSize + SctHandshake::kSize == kSctHandshakeSize);

SctHandshake sctReadHandshake(const uint8_t* body, size_t length);
size_t sctWriteHandshake(uint8_t* out, size_t capacity, uint32_t dstId, const SctHandshake& hs);
// The handshake's peer-address word: the four address bytes of an IPv4 address (network order
// in `s_addr`), last byte first.
uint32_t sctPeerIpWord(uint32_t networkOrderAddr);

// ACK body: six words after the header.
struct SctAck {
  static constexpr size_t kAckNo = 0, kRtt = 4, kRttVar = 8, kAvailable = 12, kArrivalRate = 16,
                          kCapacity = 20, kSize = 24;
  uint32_t ackNo = 0;
  uint32_t rtt = 0;
  uint32_t rttVar = 0;
  uint32_t available = 0;
  uint32_t arrivalRate = 0;
  uint32_t capacity = 0;  // estimated packets per second plus 50
};
static_assert(kSctHeaderSize + SctAck::kSize == kSctAckSize);

SctAck sctReadAck(const uint8_t* body, size_t length);
size_t sctWriteAck(uint8_t* out, size_t capacity, uint32_t ackSeq, uint32_t dstId, const SctAck& ack);

// Loss report entries: one word for a single number, two for a range (first | bit 31, last).
struct SctLossRange {
  uint32_t first = 0;
  uint32_t last = 0;
  bool operator==(const SctLossRange&) const = default;
};
inline size_t sctLossWords(const SctLossRange& r) { return r.first == r.last ? 1 : 2; }
// Appends the entry's words.
void sctEncodeLoss(const SctLossRange& r, std::vector<uint32_t>& words);
// Reads every entry of a loss report body; false when a range lacks its second word.
bool sctDecodeLoss(const uint8_t* body, size_t length, std::vector<SctLossRange>& out);

}  // namespace samblor
