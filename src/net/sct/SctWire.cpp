/*
 * Translates between raw SCT datagrams and the plain structs of SctWire.h, keeping no state
 * between calls. Incoming bytes go through sctClassify first; the body pointer and length it
 * yields feed the record readers, which get 0 from sctBodyWord for words past the end. Outgoing
 * handshakes and ACKs are laid out as word arrays and end in sctWriteControl, which checks the
 * capacity. sctWriteDataHeader takes no capacity, so its caller must provide 16 writable bytes.
 */
#include "net/sct/SctWire.h"

#include "net/sct/SctSeq.h"

namespace samblor {

SctDatagram sctClassify(const uint8_t* bytes, size_t length) {
  SctDatagram d;
  if (bytes == nullptr || length < kSctHeaderSize) return d;
  const uint32_t w0 = sctGet32(bytes);
  const uint32_t w1 = sctGet32(bytes + 4);
  const uint32_t w2 = sctGet32(bytes + 8);
  const uint32_t w3 = sctGet32(bytes + 12);
  d.body = bytes + kSctHeaderSize;
  d.bodyLength = length - kSctHeaderSize;
  if ((w0 & kSctControlBit) == 0) {
    d.data.seq = w0 & kSctSeqMask;
    d.data.first = (w1 & kSctFirstBit) != 0;
    d.data.last = (w1 & kSctLastBit) != 0;
    d.data.msgNo = w1 & kSctMsgNoMask;
    d.data.timestamp = w2;
    d.data.dstId = w3;
    // A rejected packet is answered with a fresh struct, so the caller never sees Invalid together
    // with half-filled fields or a body pointer.
    if (d.bodyLength == 0 || d.data.msgNo == 0 || d.data.dstId == 0) return SctDatagram{};
    d.kind = SctDatagram::Kind::Data;
    return d;
  }
  if (length < kSctMinControlSize) return SctDatagram{};
  // The type sits in bits 16 to 30: a first word of 0x80060000 shifts to 0x8006, and the mask
  // strips the control bit to leave 6, kSctAck2.
  d.control.type = static_cast<uint16_t>((w0 >> 16) & 0x7FFF);
  d.control.info = w1;
  d.control.timestamp = w2;
  d.control.dstId = w3;
  if (d.control.type > kSctMaxControlType) return SctDatagram{};
  d.kind = SctDatagram::Kind::Control;
  return d;
}

void sctWriteDataHeader(uint8_t* out, const SctDataHeader& h) {
  sctPut32(out, h.seq & kSctSeqMask);
  // Bit 29 belongs to neither the flags nor the number and goes out as 0. With both flags set and
  // message number 5 the word is 0xC0000005.
  sctPut32(out + 4, (h.first ? kSctFirstBit : 0) | (h.last ? kSctLastBit : 0) | (h.msgNo & kSctMsgNoMask));
  sctPut32(out + 8, h.timestamp);
  sctPut32(out + 12, h.dstId);
}

size_t sctWriteControl(uint8_t* out, size_t capacity, uint16_t type, uint32_t info, uint32_t dstId,
                       const uint32_t* words, size_t count) {
  // The padding word brings an empty control packet to 16 + 4 = 20 bytes, the least that
  // sctClassify accepts.
  const size_t n = count == 0 ? 1 : count;
  const size_t length = kSctHeaderSize + 4 * n;
  // Checked before the first write, so a result of 0 leaves the output buffer untouched.
  if (length > capacity) return 0;
  sctPut32(out, kSctControlBit | (uint32_t{type} & 0x7FFF) << 16);
  sctPut32(out + 4, info);
  sctPut32(out + 8, 0);
  sctPut32(out + 12, dstId);
  for (size_t i = 0; i < n; ++i) sctPut32(out + kSctHeaderSize + 4 * i, count == 0 ? 0 : words[i]);
  return length;
}

SctHandshake sctReadHandshake(const uint8_t* body, size_t length) {
  SctHandshake hs;
  // The record constants are byte offsets while sctBodyWord takes a word index, hence the
  // divisions: kIsn is 8, so it is word 2.
  hs.version = sctBodyWord(body, length, SctHandshake::kVersion / 4);
  hs.socketType = sctBodyWord(body, length, SctHandshake::kSocketType / 4);
  hs.isn = sctBodyWord(body, length, SctHandshake::kIsn / 4);
  hs.mss = sctBodyWord(body, length, SctHandshake::kMss / 4);
  hs.flowWindow = sctBodyWord(body, length, SctHandshake::kFlowWindow / 4);
  hs.reqType = static_cast<int32_t>(sctBodyWord(body, length, SctHandshake::kReqType / 4));
  hs.socketId = sctBodyWord(body, length, SctHandshake::kSocketId / 4);
  hs.cookie = sctBodyWord(body, length, SctHandshake::kCookie / 4);
  for (size_t i = 0; i < 4; ++i) hs.peerIp[i] = sctBodyWord(body, length, SctHandshake::kPeerIp / 4 + i);
  return hs;
}

size_t sctWriteHandshake(uint8_t* out, size_t capacity, uint32_t dstId, const SctHandshake& hs) {
  // The order here is the wire layout and must agree with the offsets that sctReadHandshake uses.
  uint32_t words[SctHandshake::kSize / 4] = {
      hs.version, hs.socketType, hs.isn, hs.mss, hs.flowWindow, static_cast<uint32_t>(hs.reqType),
      hs.socketId, hs.cookie, hs.peerIp[0], hs.peerIp[1], hs.peerIp[2], hs.peerIp[3]};
  return sctWriteControl(out, capacity, kSctHandshake, 0, dstId, words, SctHandshake::kSize / 4);
}

uint32_t sctPeerIpWord(uint32_t networkOrderAddr) {
  // Going through the bytes makes the result independent of the host's byte order: address bytes
  // 1, 2, 3, 4 give 0x04030201.
  const auto* b = reinterpret_cast<const uint8_t*>(&networkOrderAddr);
  return (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | uint32_t{b[0]};
}

SctAck sctReadAck(const uint8_t* body, size_t length) {
  SctAck a;
  a.ackNo = sctBodyWord(body, length, SctAck::kAckNo / 4);
  a.rtt = sctBodyWord(body, length, SctAck::kRtt / 4);
  a.rttVar = sctBodyWord(body, length, SctAck::kRttVar / 4);
  a.available = sctBodyWord(body, length, SctAck::kAvailable / 4);
  a.arrivalRate = sctBodyWord(body, length, SctAck::kArrivalRate / 4);
  a.capacity = sctBodyWord(body, length, SctAck::kCapacity / 4);
  return a;
}

size_t sctWriteAck(uint8_t* out, size_t capacity, uint32_t ackSeq, uint32_t dstId, const SctAck& ack) {
  const uint32_t words[SctAck::kSize / 4] = {ack.ackNo, ack.rtt, ack.rttVar, ack.available,
                                             ack.arrivalRate, ack.capacity};
  return sctWriteControl(out, capacity, kSctAck, ackSeq, dstId, words, SctAck::kSize / 4);
}

// The lone number 7 becomes the word 7, the range 5 to 9 becomes 0x80000005 and 9. Masking keeps a
// stray bit 31 from turning a single number into a range.
void sctEncodeLoss(const SctLossRange& r, std::vector<uint32_t>& words) {
  if (r.first == r.last) {
    words.push_back(r.first & kSctSeqMask);
  } else {
    words.push_back((r.first & kSctSeqMask) | kSctLossRangeBit);
    words.push_back(r.last & kSctSeqMask);
  }
}

// Entries are appended, so earlier contents of the vector stay, and so do the entries read before
// a false result. One to three spare bytes at the end are ignored.
bool sctDecodeLoss(const uint8_t* body, size_t length, std::vector<SctLossRange>& out) {
  const size_t count = length / 4;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t w = sctGet32(body + 4 * i);
    if (w & kSctLossRangeBit) {
      if (i + 1 >= count) return false;
      out.push_back({w & kSctSeqMask, sctGet32(body + 4 * (i + 1)) & kSctSeqMask});
      ++i;
    } else {
      out.push_back({w, w});
    }
  }
  return true;
}

}  // namespace samblor
