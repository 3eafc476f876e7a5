// SCT datagrams byte by byte, and the cyclic sequence arithmetic.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "net/sct/SctSeq.h"
#include "net/sct/SctWire.h"

namespace samblor {
namespace {

// Splits a word into four bytes, most significant first, by shifting, so the expected datagrams
// don't depend on the host's byte order: 0x80010000 becomes 80 01 00 00.
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> v;
  for (uint32_t w : ws) {
    v.push_back(static_cast<uint8_t>(w >> 24));
    v.push_back(static_cast<uint8_t>(w >> 16));
    v.push_back(static_cast<uint8_t>(w >> 8));
    v.push_back(static_cast<uint8_t>(w));
  }
  return v;
}

// Sequence numbers run from 0 to 0x7FFFFFFF and wrap. The offset is the shorter way round: from
// 0x7FFFFFF0 it takes 0x10 steps to reach 0 and 0x10 more to reach 0x10, hence 0x20.
TEST(SctSeq, CyclicDifference) {
  struct Case {
    uint32_t a, b;
    int32_t off;
  } cases[] = {
      {5, 9, 4},
      {9, 5, -4},
      {0x7FFFFFFF, 0, 1},              // the wrap
      {0x7FFFFFF0, 0x10, 0x20},
      {0x10, 0x7FFFFFF0, -0x20},
      {0, 0x3FFFFFFF, 0x3FFFFFFF},     // largest forward step
      {0, 0x40000000, -0x40000000},    // 2^30 counts the other way
      {0, 0x40000001, -0x3FFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(sctSeqOff(c.a, c.b), c.off) << c.a << " -> " << c.b;
  // Adding wraps in both directions and leaves bit 31 clear, the bit that marks a control datagram
  // in the first header word.
  EXPECT_EQ(sctSeqAdd(0x7FFFFFFF, 1), 0u);
  EXPECT_EQ(sctSeqAdd(0, -1), 0x7FFFFFFFu);
}

TEST(SctSeq, MessageNumbersSkipZero) {
  EXPECT_EQ(sctMsgNext(0), 1u);
  EXPECT_EQ(sctMsgNext(1), 2u);
  EXPECT_EQ(sctMsgNext(0x1FFFFFFD), 0x1FFFFFFEu);
  // The successor of 0x1FFFFFFE is 1: the numbering skips 0, which sctClassify rejects in a data
  // datagram, and does not use 0x1FFFFFFF either.
  EXPECT_EQ(sctMsgNext(0x1FFFFFFE), 1u);
}

TEST(SctWire, DataHeaderLayout) {
  uint8_t b[16];
  // The two flags are bits 31 and 30 of the second word, above the message number: 0x80000000 +
  // 0x40000000 + 0x1FFFFFFE = 0xDFFFFFFE.
  sctWriteDataHeader(b, SctDataHeader{0x7FFFFFFF, true, true, 0x1FFFFFFE, 0xA1B2C3D4, 0x01020304});
  EXPECT_EQ(std::vector<uint8_t>(b, b + 16), words({0x7FFFFFFF, 0xDFFFFFFE, 0xA1B2C3D4, 0x01020304}));
  // With both flags set, swapped bits would go unnoticed, so each flag is also written alone.
  sctWriteDataHeader(b, SctDataHeader{1, true, false, 7, 0, 9});
  EXPECT_EQ(sctGet32(b + 4), 0x80000007u);
  sctWriteDataHeader(b, SctDataHeader{2, false, true, 7, 0, 9});
  EXPECT_EQ(sctGet32(b + 4), 0x40000007u);
}

// Both kinds need more than the 16 header bytes, so four words alone are dropped and a fifth makes
// them acceptable. Bit 31 of the first word separates control from data.
TEST(SctWire, ClassifyKeepsAndDrops) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    SctDatagram::Kind kind;
  } cases[] = {
      {"data", words({5, 0xC0000001, 0, 77, 0xAABBCCDD}), SctDatagram::Kind::Data},
      {"data without payload", words({5, 0xC0000001, 0, 77}), SctDatagram::Kind::Invalid},
      {"data with message number 0", words({5, 0xC0000000, 0, 77, 1}), SctDatagram::Kind::Invalid},
      {"data for destination 0", words({5, 0xC0000001, 0, 0, 1}), SctDatagram::Kind::Invalid},
      {"short header", std::vector<uint8_t>(15, 0), SctDatagram::Kind::Invalid},
      {"keep-alive", words({0x80010000, 0, 0, 77, 0}), SctDatagram::Kind::Control},
      {"control of 16 bytes", words({0x80010000, 0, 0, 77}), SctDatagram::Kind::Invalid},
      {"type 4 is accepted", words({0x80040000, 0, 0, 77, 0}), SctDatagram::Kind::Control},
      {"type 10 is accepted", words({0x800A0000, 0, 0, 77, 0}), SctDatagram::Kind::Control},
      {"type 11 is dropped", words({0x800B0000, 0, 0, 77, 0}), SctDatagram::Kind::Invalid},
      {"type 12 is dropped", words({0x800C0000, 0, 0, 77, 0}), SctDatagram::Kind::Invalid},
  };
  for (const auto& c : cases) {
    const SctDatagram d = sctClassify(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(d.kind, c.kind) << c.what;
  }
  // The type sits in the upper half of the first word below bit 31, so 0x8006 reads as type 6.
  const auto ka = words({0x80060000, 0x1234, 0, 77, 0});
  const SctDatagram d = sctClassify(ka.data(), ka.size());
  EXPECT_EQ(d.control.type, kSctAck2);
  EXPECT_EQ(d.control.info, 0x1234u);
  EXPECT_EQ(d.control.dstId, 77u);
}

// The filler word makes the datagram 16 + 4 = 20 bytes, since a control datagram of 16 bytes would
// be dropped by sctClassify. A buffer one byte too small gives 0.
TEST(SctWire, ControlWithoutBodyCarriesOneZeroWord) {
  uint8_t b[64];
  ASSERT_EQ(sctWriteControl(b, sizeof b, kSctShutdown, 0, 0x42, nullptr, 0), 20u);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 20), words({0x80050000, 0, 0, 0x42, 0}));
  EXPECT_EQ(sctWriteControl(b, 19, kSctShutdown, 0, 0x42, nullptr, 0), 0u);
}

TEST(SctWire, HandshakeRoundTripAndAddressWord) {
  SctHandshake hs;
  hs.version = 4;
  hs.socketType = 1;
  hs.isn = 0x12345678;
  hs.mss = 1486;
  hs.flowWindow = 8000;
  hs.reqType = -1;
  hs.socketId = 0x0BADF00D;
  hs.cookie = 0xC00C1E;
  in_addr a{};
  inet_aton("192.168.1.20", &a);
  hs.peerIp[0] = sctPeerIpWord(a.s_addr);
  uint8_t b[64];
  // 16 header bytes and a 48-byte body make 64. The destination id 0 lands in the fourth header
  // word, at b + 12.
  ASSERT_EQ(sctWriteHandshake(b, sizeof b, 0, hs), 64u);
  EXPECT_EQ(sctGet32(b), 0x80000000u);
  EXPECT_EQ(sctGet32(b + 12), 0u);
  EXPECT_EQ(sctGet32(b + 16 + 20), 0xFFFFFFFFu);  // request type -1
  // The first address word starts 32 bytes into the body, and its bytes go out in reverse order of
  // the dotted text.
  EXPECT_EQ(std::vector<uint8_t>(b + 48, b + 52), (std::vector<uint8_t>{20, 1, 168, 192}));
  const SctHandshake back = sctReadHandshake(b + 16, 48);
  EXPECT_EQ(back.isn, hs.isn);
  EXPECT_EQ(back.reqType, -1);
  EXPECT_EQ(back.socketId, hs.socketId);
  EXPECT_EQ(back.cookie, hs.cookie);
  // A short handshake reads as zero-filled, never past its end.
  const SctHandshake cut = sctReadHandshake(b + 16, 10);
  // Ten bytes hold version, socketType and half of isn. The half word is not used: isn reads 0,
  // although its bytes 12 34 are there.
  EXPECT_EQ(cut.version, 4u);
  EXPECT_EQ(cut.socketType, 1u);
  EXPECT_EQ(cut.isn, 0u);
  EXPECT_EQ(cut.cookie, 0u);
}

TEST(SctWire, AckLayout) {
  uint8_t b[40];
  // Six body words after the header: 16 + 24 = 40 bytes. The 9 goes into the second header word.
  ASSERT_EQ(sctWriteAck(b, sizeof b, 9, 0x77, SctAck{100, 2000, 300, 7990, 0, 1050}), 40u);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 40), words({0x80020000, 9, 0, 0x77, 100, 2000, 300, 7990, 0, 1050}));
  const SctAck back = sctReadAck(b + 16, 24);
  EXPECT_EQ(back.available, 7990u);
  EXPECT_EQ(back.capacity, 1050u);
  EXPECT_EQ(sctReadAck(b + 16, 8).rttVar, 0u);  // short: zero-filled
}

TEST(SctWire, LossEntries) {
  std::vector<uint32_t> w;
  // A single number takes one word. A range takes two, with bit 31 set on the first: 7 to 9
  // becomes 0x80000007, 9.
  sctEncodeLoss({7, 7}, w);
  EXPECT_EQ(w, (std::vector<uint32_t>{7}));
  w.clear();
  sctEncodeLoss({7, 9}, w);
  EXPECT_EQ(w, (std::vector<uint32_t>{0x80000007, 9}));

  std::vector<SctLossRange> out;
  const auto body = words({3, 0x80000010, 0x12, 0x7FFFFFFF});
  ASSERT_TRUE(sctDecodeLoss(body.data(), body.size(), out));
  EXPECT_EQ(out, (std::vector<SctLossRange>{{3, 3}, {0x10, 0x12}, {0x7FFFFFFF, 0x7FFFFFFF}}));
  out.clear();
  // A range start with no word after it makes the decoding fail.
  const auto cut = words({3, 0x80000010});
  EXPECT_FALSE(sctDecodeLoss(cut.data(), cut.size(), out));
}

}  // namespace
}  // namespace samblor
