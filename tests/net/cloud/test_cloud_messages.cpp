// Cloud messages built and parsed against hand-written bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/cloud/QCMessageBuilder.h"
#include "net/cloud/QCMessageParser.h"

using namespace samblor;
using Bytes = std::vector<uint8_t>;

namespace {

// Hand-written message pieces: little-endian integers and NUL-padded texts.
Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
// The shifts fix the byte order whatever the host's own is, and each cast keeps the low eight
// bits. le32(0x01020304) gives 04 03 02 01.
Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
Bytes text(const std::string& s, size_t field) {
  Bytes out(s.begin(), s.end());
  out.resize(field, 0);
  return out;
}
// Each braced list in a call becomes one Bytes, which lets the tables below mix raw headers such
// as {0x17, 0xA0, 0x20, 0x00} with the results of le16, le32 and text.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 20 characters, so 12 NULs of padding follow it in a 32-byte id field.
const std::string kUdid = "SAMB0123456789ABCDEF";

// Dereferences the result unchecked, so pass only ids that makeQCDeviceId accepts. Refused ids are
// tested on makeQCDeviceId itself.
QCDeviceId id(const std::string& udid = kUdid) { return *makeQCDeviceId(udid); }

// Turns each callback into one line of text that starts with a word for the callback. A test can
// then check which callback ran, its arguments and their order with one string comparison, and the
// number of reports with calls.size().
struct Recorder : QCMessgeParserDelegate {
  std::vector<std::string> calls;
  void qelOpenQSConnResponseFromParser(QCMessageParser&, int result, const std::string& address, uint16_t port,
                                       uint32_t connectionId, const std::string& deviceId, int mode) override {
    calls.push_back("open " + std::to_string(result) + " " + address + " " + std::to_string(port) + " " +
                    std::to_string(connectionId) + " " + deviceId + " " + std::to_string(mode));
  }
  void qelOpenQSConnResponseFromParser3(QCMessageParser&, int result, const std::string& address, uint16_t port,
                                        uint32_t connectionId, const std::string& deviceId, int mode,
                                        const std::string& intAddress, uint16_t intPort,
                                        const std::string& udpServerIp, int udpServerPort) override {
    // The brackets keep an empty udpServerIp visible: the extended open answer below ends in "[]
    // 0".
    calls.push_back("open3 " + std::to_string(result) + " " + address + " " + std::to_string(port) + " " +
                    std::to_string(connectionId) + " " + deviceId + " " + std::to_string(mode) + " " + intAddress +
                    " " + std::to_string(intPort) + " [" + udpServerIp + "] " + std::to_string(udpServerPort));
  }
  void qelQueryQSStatusResponseFromParser(QCMessageParser&, const std::string& deviceId, uint8_t status,
                                          const std::array<uint8_t, 3>& reverse) override {
    // std::to_string promotes the uint8_t values to int, so they appear as decimal numbers and not
    // as characters.
    calls.push_back("status " + deviceId + " " + std::to_string(status) + " " + std::to_string(reverse[0]) + "," +
                    std::to_string(reverse[1]) + "," + std::to_string(reverse[2]));
  }
  void qelCloseQSConnResponseFromParser(QCMessageParser&, uint32_t connectionId, const std::string& deviceId) override {
    calls.push_back("close " + std::to_string(connectionId) + " " + deviceId);
  }
  void qelSearchDeviceResponseFromParser(QCMessageParser&, const std::string& deviceId, uint16_t type,
                                         const std::string& address, uint16_t port) override {
    calls.push_back("search " + deviceId + " " + std::to_string(type) + " " + address + " " + std::to_string(port));
  }
  void qelGetUDTResponseFromParser(QCMessageParser&, const std::string& deviceId, const std::string& address,
                                   uint16_t port, uint32_t connectionId) override {
    calls.push_back("udt " + deviceId + " " + address + " " + std::to_string(port) + " " +
                    std::to_string(connectionId));
  }
  void qelGetTAddrResponseFromParser(QCMessageParser&, const std::string& deviceId, const std::string& extAddr,
                                     uint16_t extPort, const std::string& innerAddr, uint16_t innerPort,
                                     const std::string& selfAddr, uint16_t selfPort) override {
    // Written in callback order, which is not wire order: the 0x2011 message carries the self
    // address first, then the external and the inner one, and its ports in that same order.
    calls.push_back("taddr " + deviceId + " " + extAddr + ":" + std::to_string(extPort) + " " + innerAddr + ":" +
                    std::to_string(innerPort) + " " + selfAddr + ":" + std::to_string(selfPort));
  }
  void qelGetUDPHoleRes(int result, const std::string& ip, int port) override {
    calls.push_back("hole " + std::to_string(result) + " " + ip + " " + std::to_string(port));
  }
};

}  // namespace

TEST(CloudMessageBuilder, RequestsAreByteExact) {
  QCMessageBuilder builder;
  // The expected bytes start with a four-byte header: the type, then the body length, both
  // little-endian. 0xA017 with a 32-byte id is 17 A0 20 00. In the punch relay request both
  // addresses come before both ports, and port 40001 (0x9C41) is written 41 9C.
  struct Case {
    const char* name;
    Bytes built;
    Bytes expected;
  } cases[] = {
      {"0xA017 open", builder.buildMsgForOpenQSConnectionRequest(id()),
       cat({{0x17, 0xA0, 0x20, 0x00}, text(kUdid, 32)})},
      {"0xA019 failed UPnP", builder.buildMsgForFailedUPNPQSConnectionRequest(id()),
       cat({{0x19, 0xA0, 0x24, 0x00}, text(kUdid, 32), {0, 0, 0, 0}})},
      {"0xA013 failed UDT", builder.buildMsgForFailedUDTQSConnectionRequest(id()),
       cat({{0x13, 0xA0, 0x24, 0x00}, text(kUdid, 32), {0, 0, 0, 0}})},
      {"0x0103 distribution", builder.buildMsgForDSRequest(id()), cat({{0x03, 0x01, 0x20, 0x00}, text(kUdid, 32)})},
      {"0x2010 external address", QCMessages::externalAddressRequest(id()),
       cat({{0x10, 0x20, 0x20, 0x00}, text(kUdid, 32)})},
      {"0x1008 punch", QCMessages::punch(id()), cat({{0x08, 0x10, 0x20, 0x00}, text(kUdid, 32)})},
      {"0x3001 punch relay", QCMessages::punchRelayRequest(id(), "203.0.113.7", 40001, "198.51.100.2", 50002),
       cat({{0x01, 0x30, 0x48, 0x00}, text(kUdid, 32), {0, 0, 0, 0}, text("203.0.113.7", 16),
            text("198.51.100.2", 16), {0x41, 0x9C}, {0x52, 0xC3}})},
      {"0xA007 LAN probe", QCMessages::lanSearchProbe(), cat({{0x07, 0xA0, 0x20, 0x00}, Bytes(32, 0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built, c.expected);
  }
  // Totals are the four header bytes plus the body: 4 + 32, 4 + 36, and 4 + 72 for the relay
  // request, whose body is 32 + 4 + 16 + 16 + 2 + 2. The indexes depend on the order of the table,
  // so a new case belongs at its end.
  EXPECT_EQ(cases[0].built.size(), 36u);
  EXPECT_EQ(cases[1].built.size(), 40u);
  EXPECT_EQ(cases[6].built.size(), 76u);
}

TEST(CloudMessageBuilder, DeviceIdsAreBoundedAscii) {
  const std::string full(32, 'Z');
  auto wire = QCMessageBuilder().buildMsgForOpenQSConnectionRequest(id(full));
  EXPECT_EQ(wire, cat({{0x17, 0xA0, 0x20, 0x00}, text(full, 32)}));  // fills the field, no terminator
  EXPECT_EQ(id(full).str(), full);
  EXPECT_FALSE(makeQCDeviceId(std::string(33, 'Z')));  // cutting it would name another device
  EXPECT_FALSE(makeQCDeviceId(""));
  // The explicit length 5 keeps the embedded NUL in the string. In a NUL-padded field such an id
  // would read back as just "AB".
  EXPECT_FALSE(makeQCDeviceId(std::string("AB\0CD", 5)));
  // C3 A9 is one character in two bytes and E2 82 AC one in three, so these 10 bytes become 7
  // characters.
  EXPECT_EQ(id("cam\xC3\xA9ra\xE2\x82\xAC").str(), "cam?ra?");  // one '?' per character that is not ASCII
  // An address that does not fit its 16-byte field gives no message instead of a cut one.
  EXPECT_TRUE(QCMessages::punchRelayRequest(id(), "1234567890.123456", 1, "1.2.3.4", 2).empty());
}

TEST(CloudMessageParser, AnswersAreReportedFieldByField) {
  // 80 bytes: 4 + 4 + 32 + 32 + 4 + 2 + 2. 0x01020304 is reported as 16909060, which a wrong byte
  // order would change. The closing 0xFFFF does not appear in the reported call.
  const Bytes openBody = cat({le32(0), le32(2), text(kUdid, 32), text("10.0.0.5", 32), le32(0x01020304),
                              le16(28700), le16(0xFFFF)});
  struct Case {
    const char* name;
    Bytes message;
    // Header plus the fixed body size of the type, for example 4 + 0x94 (148) = 152 for 0xA01E.
    // The punch and the relay ack take only their four header bytes: the punch is complete
    // although its header says 0x20, and the ack's trailing 0xEE is left over.
    int consumed;
    // The expected Recorder line, or empty when no callback may run. For the punch, the address
    // and port in it are the sender arguments given to parseMsgData, since the message itself
    // holds neither.
    std::string call;
  } cases[] = {
      {"0xA002 open answer", cat({{0x02, 0xA0, 0x50, 0x00}, openBody}), 84,
       "open 0 10.0.0.5 28700 16909060 " + kUdid + " 2"},
      {"0xA002 offline, negative mode", cat({{0x02, 0xA0, 0x50, 0x00}, le32(0xFFFFFFFF), le32(0xFFFFFFFE),
                                             text(kUdid, 32), text("", 32), le32(0), le16(0), le16(0)}),
       84, "open -1  0 0 " + kUdid + " -2"},
      {"0xA01E extended open answer",
       cat({{0x1E, 0xA0, 0x94, 0x00}, le32(0), le32(3), text(kUdid, 32), text("198.51.100.9", 32), le32(7), le16(9000),
            le16(9001), text("192.168.1.30", 68)}),
       152, "open3 0 198.51.100.9 9000 7 " + kUdid + " 3 192.168.1.30 9001 [] 0"},
      {"0xA004 close answer", cat({{0x04, 0xA0, 0x24, 0x00}, text(kUdid, 32), le32(99)}), 40, "close 99 " + kUdid},
      {"0xA006 status answer", cat({{0x06, 0xA0, 0x24, 0x00}, text(kUdid, 32), {1, 7, 8, 9}}), 40,
       "status " + kUdid + " 1 7,8,9"},
      {"0x2003 UDT address answer",
       cat({{0x03, 0x20, 0x48, 0x00}, text(kUdid, 32), le32(5), text("203.0.113.1", 32), le16(7000), le16(0xABCD)}), 76,
       "udt " + kUdid + " 203.0.113.1 7000 5"},
      {"0x2011 external address answer",
       cat({{0x11, 0x20, 0x58, 0x00}, text(kUdid, 32), text("198.51.100.2", 16), text("203.0.113.7", 16),
            text("192.168.1.20", 16), le16(50002), le16(40001), le16(6000), le16(0)}),
       92, "taddr " + kUdid + " 203.0.113.7:40001 192.168.1.20:6000 198.51.100.2:50002"},
      {"0xA008 LAN answer",
       cat({{0x08, 0xA0, 0x44, 0x00}, text(kUdid, 32), le16(0xFFFF), le16(5000), text("192.168.1.40", 32)}), 72,
       "search " + kUdid + " 65535 192.168.1.40 5000"},
      {"0x1008 punch", {0x08, 0x10, 0x20, 0x00}, 4, "hole 1 127.0.0.9 4567"},
      {"0x3002 relay ack: no report", {0x02, 0x30, 0x00, 0x00, 0xEE}, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Recorder and parser are new for each case, so no call carries over. The recorder is declared
    // first and therefore outlives the parser that was given its address.
    Recorder recorder;
    QCMessageParser parser;
    parser.setDelegate(&recorder);
    EXPECT_EQ(parser.parseMsgData(c.message, "127.0.0.9", 4567), c.consumed);
    if (c.call.empty()) {
      EXPECT_TRUE(recorder.calls.empty());
    } else {
      // Must be an ASSERT, because the next line reads element 0.
      ASSERT_EQ(recorder.calls.size(), 1u);
      EXPECT_EQ(recorder.calls[0], c.call);
    }
    // Without a delegate the same message is still cut off.
    QCMessageParser silent;
    EXPECT_EQ(silent.parseMsgData(c.message, "127.0.0.9", 4567), c.consumed);
  }
}

TEST(CloudMessageParser, LengthsAndBoundaries) {
  Recorder recorder;
  QCMessageParser parser;
  parser.setDelegate(&recorder);
  const Bytes body = cat({le32(0), le32(0), text(kUdid, 32), text("10.0.0.5", 32), le32(1), le16(80), le16(0)});

  EXPECT_EQ(parser.parseMsgData(Bytes{0x02, 0xA0, 0x50}, "", 0), 0);  // three bytes
  // A complete message is 84 bytes. Dropping one leaves 79 of the 80 body bytes, and 0 then tells
  // the caller that nothing was consumed.
  Bytes short79 = cat({{0x02, 0xA0, 0x50, 0x00}, body});
  short79.pop_back();
  EXPECT_EQ(parser.parseMsgData(short79, "", 0), 0);
  EXPECT_TRUE(recorder.calls.empty());  // an incomplete message reports nothing

  // The declared length is not consulted: the size per type is fixed.
  for (uint16_t declared : {0, 10, 80, 500, 0xFFFF}) {
    SCOPED_TRACE(declared);
    EXPECT_EQ(parser.parseMsgData(cat({{0x02, 0xA0}, le16(declared), body}), "", 0), 84);
  }
  // Drops what the loop above recorded, so that the size check below counts this block alone.
  recorder.calls.clear();

  // Two messages in one block: only the first is reported.
  const Bytes two = cat({{0x02, 0xA0, 0x50, 0x00}, body, {0x04, 0xA0, 0x24, 0x00}, text("X", 32), le32(1)});
  // 84 is also the offset of the second message, so a caller reaches it by cutting that many bytes
  // off and parsing again.
  EXPECT_EQ(parser.parseMsgData(two, "", 0), 84);
  EXPECT_EQ(recorder.calls.size(), 1u);

  // A block longer than the parse window: only its front is looked at.
  Bytes big = cat({{0x02, 0xA0, 0x50, 0x00}, body});
  big.resize(5000, 0xAA);
  EXPECT_EQ(parser.parseMsgData(big, "", 0), 84);
  Bytes farOut(2000, 0);
  farOut[0] = 0x1E;  // 0xA01E needs 152 bytes; they are there
  farOut[1] = 0xA0;
  EXPECT_EQ(parser.parseMsgData(farOut, "", 0), 152);

  // An unknown type returns 102400, far more than the four bytes passed in. Callers have to
  // compare the result with their block size before using it as an offset.
  EXPECT_EQ(parser.parseMsgData(Bytes{0x55, 0x55, 0x00, 0x00}, "", 0), 102400);
  // The length of 100 does not matter here: a null pointer counts as no data and is not read.
  EXPECT_EQ(parser.parseMsgData(nullptr, 100, "", 0), 0);
}

TEST(CloudMessageParser, FixedTextsNeverRunPastTheirFields) {
  Recorder recorder;
  QCMessageParser parser;
  parser.setDelegate(&recorder);
  // Every text field filled to the brim with no NUL: each reads exactly its width.
  const Bytes open = cat({{0x02, 0xA0, 0x50, 0x00}, le32(0), le32(1), Bytes(32, 'I'), Bytes(32, 'A'), le32(0x41414141),
                          le16(0x4141), le16(0x4141)});
  ASSERT_EQ(parser.parseMsgData(open, "", 0), 84);
  // The connection id and the ports are made of 0x41, the letter 'A', and directly follow the
  // address of 32 'A's. A read past that field would show up as a longer address. As numbers the
  // same bytes are 1094795585 and 16705.
  EXPECT_EQ(recorder.calls.at(0),
            "open 0 " + std::string(32, 'A') + " 16705 1094795585 " + std::string(32, 'I') + " 1");
  // A different letter per field and the ports 1 to 4 make any mix-up visible. Port 1 belongs to
  // 'S', 2 to 'P' and 3 to 'N', while the fourth is not reported.
  const Bytes taddr = cat({{0x11, 0x20, 0x58, 0x00}, Bytes(32, 'D'), Bytes(16, 'S'), Bytes(16, 'P'), Bytes(16, 'N'),
                           le16(1), le16(2), le16(3), le16(4)});
  ASSERT_EQ(parser.parseMsgData(taddr, "", 0), 92);
  // The recorder is not cleared within this test, so the second message is entry 1 and the third
  // entry 2.
  EXPECT_EQ(recorder.calls.at(1), "taddr " + std::string(32, 'D') + " " + std::string(16, 'P') + ":2 " +
                                      std::string(16, 'N') + ":3 " + std::string(16, 'S') + ":1");
  const Bytes lan = cat({{0x08, 0xA0, 0x44, 0x00}, Bytes(32, 'D'), le16(1), le16(2), Bytes(32, 'L')});
  ASSERT_EQ(parser.parseMsgData(lan, "", 0), 72);
  EXPECT_EQ(recorder.calls.at(2), "search " + std::string(32, 'D') + " 1 " + std::string(32, 'L') + " 2");
}

TEST(CloudMessageParser, ReadersRefuseShortBodies) {
  const Bytes body = cat({le32(0), le32(1), text(kUdid, 32), text("10.0.0.5", 32), le32(3), le16(80), le16(0)});
  // Starting values that the message does not contain, so that a refused read can be seen to leave
  // its outputs alone.
  int result = 42, mode = 42;
  std::string ip = "keep", deviceId = "keep";
  uint16_t port = 42;
  uint32_t connectionId = 42;
  // The static readers take the body without its four-byte header, so the limit is 80 and not 84.
  EXPECT_FALSE(QCMessageParser::parseOpenQSConnResponse(body.data(), 79, result, ip, port, connectionId, deviceId, mode));
  EXPECT_EQ(ip, "keep");
  EXPECT_EQ(result, 42);
  ASSERT_TRUE(QCMessageParser::parseOpenQSConnResponse(body.data(), body.size(), result, ip, port, connectionId,
                                                       deviceId, mode));
  EXPECT_EQ(ip, "10.0.0.5");
  EXPECT_EQ(deviceId, kUdid);
  EXPECT_EQ(port, 80);
  EXPECT_EQ(connectionId, 3u);
  EXPECT_EQ(mode, 1);

  std::string a, b, c, d;
  uint16_t p1 = 0, p2 = 0, p3 = 0;
  uint32_t u = 0;
  uint8_t s = 0;
  std::array<uint8_t, 3> r{};
  // Each length is below what its type needs: one byte short of 36, 36, 68 and 72, and for the
  // last one 80 of 88, which ends after the four texts and before the ports. `body` really holds
  // 80 bytes, so none of these lengths exceeds its memory.
  EXPECT_FALSE(QCMessageParser::parseQueryQSStatusResponse(body.data(), 35, a, s, r));
  EXPECT_FALSE(QCMessageParser::parseCloseQSConnResponse(body.data(), 35, u, a));
  EXPECT_FALSE(QCMessageParser::parseSearchDeviceResponse(body.data(), 67, a, p1, b, p2));
  EXPECT_FALSE(QCMessageParser::parseGetUDTAddrResponse(body.data(), 71, a, b, p1, u));
  EXPECT_FALSE(QCMessageParser::parseGetTAddrResponse(body.data(), 80, a, b, p1, c, p2, d, p3));
}
