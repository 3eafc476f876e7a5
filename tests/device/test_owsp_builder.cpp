// OWSP requests and records, byte for byte against packets packed by owsp_expected.py.
#include <gtest/gtest.h>

#include <functional>

#include "device/Device.h"
#include "device/OWSPMessageBuilder.h"
#include "device/OWSPTypes.h"
#include "device/OwspTestUtil.h"

namespace samblor {
namespace {

using test::Bytes;
using test::expectedCases;
using test::toHex;

// The first extended login of the process, built before any test runs.
const OWSPPacket firstExtendedLogin = [] {
  // Running this during static initialisation lets the packet take the counter's first value,
  // before any test body can draw from it.
  Device d;
  return OWSPMessageBuilder().buildLoginRequestExtend(d, 0, 1, 2);
}();

// Reads bytes 4 to 7 as a little-endian number, so 01 00 00 00 gives 1. A packet too short to hold
// them yields 0xFFFFFFFF, which cannot pass for the expected 0. The top byte is widened to
// unsigned before the shift, because shifting it as an int could reach the sign bit.
uint32_t sequenceOf(const OWSPPacket& p) {
  return p.size() < 8 ? 0xFFFFFFFF : (p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24);
}

std::shared_ptr<Device> device(const std::string& user, const std::string& pwd, int id, uint8_t encrypt = 0) {
  auto d = std::make_shared<Device>();
  d->setUserName(user);
  d->setPassword(pwd);
  // Replaces the id drawn from the process counter, so the packed bytes do not depend on how many
  // devices were made before.
  d->setDeviceId(id);
  d->setEncryptType(encrypt);
  return d;
}

// Hands out the same number on every call, so a short login that is given a source can be compared
// with fixed bytes.
struct FixedSequence : OWSPSequenceSource {
  uint32_t value;
  explicit FixedSequence(uint32_t v) : value(v) {}
  uint32_t sequenceNumber() const override { return value; }
};

// Each table entry pairs a name with a function that builds the packet, and the name is also the
// key of the expected bytes. A new request needs an entry under the same name on both sides. The
// long and non-ASCII names and passwords exercise how text is fitted into fixed-width fields.
TEST(OWSPMessageBuilder, EveryRequestMatchesIndependentlyPackedBytes) {
  // Stops here with a clear reason when the expected bytes could not be produced, instead of
  // failing later on the first lookup.
  ASSERT_FALSE(expectedCases().empty()) << "owsp_expected.py gave no cases";
  const OWSPMessageBuilder b;
  const FixedSequence seq9(9);
  const Bytes audio = [] {
    Bytes a(480);
    // The values climb by 7 and wrap at 256, so index 37 holds 259 - 256 = 3. Neighbouring bytes
    // differ, which makes a shifted or repeated copy visible.
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7);
    return a;
  }();
  TLV_V_PTZControlRequest ptz;
  ptz.deviceId = 0xDEADBEEF;  // sent as 0 whatever the caller put there
  ptz.channel = 1;
  ptz.cmdCode = 9;
  ControlArgData arg;
  arg.words[2] = 4;
  TLV_V_PTZControlRequest ptzStop;
  ptzStop.channel = 2;
  ptzStop.size = 16;  // follows the missing argument: 0

  TLV_V_SearchFileRequest search;
  search.channelMask = 5;
  search.startTime = {0, 2024, 5, 1, 10, 0, 0};
  search.endTime = {0, 2024, 5, 1, 23, 59, 59};
  search.searchType = 10;
  search.reserve[0] = 100;
  search.reserve[1] = 10;
  TLV_V_PlayRecordRequest play;
  owspSetText(play.fileName, sizeof play.fileName, "rec/2024-05-01/ch01_100000.264");
  play.startTime = {0, 2024, 5, 1, 10, 0, 0};

  // Extended logins carry the process counter; it is checked apart and masked here.
  const std::vector<std::pair<std::string, std::function<OWSPPacket()>>> cases = {
      {"short_login", [&] { return b.buildLoginRequest(*device("admin", "12345", 7), 2); }},
      {"short_login_seq9", [&] { return b.buildLoginRequest(*device("admin", "12345", 7), 2, &seq9); }},
      {"short_login_name32", [&] { return b.buildLoginRequest(*device(std::string(32, 'A'), std::string(16, 'P'), 65535), 0); }},
      {"short_login_name40", [&] { return b.buildLoginRequest(*device("abcdefghijabcdefghijabcdefghijabcdefghij", "pw", 3), 1); }},
      {"short_login_utf8", [&] { return b.buildLoginRequest(*device("Jürgen-摄像头", "pässwörd", 11), 0); }},
      {"ext_login", [&] { return b.buildLoginRequestExtend(*device("admin", "pw", 0x01020304), 3, 1, 2); }},
      {"ext_login_encrypt", [&] { return b.buildLoginRequestExtend(*device("admin", "pw", 77, 1), 0, 2, 0); }},
      {"ext_login_utf8", [&] { return b.buildLoginRequestExtend(*device("Ünïcødé-用户-камера-ab", "пароль", 5), 31, 3, 0); }},
      {"ext_login_name40", [&] { return b.buildLoginRequestExtend(*device("abcdefghijabcdefghijabcdefghijabcdefghij", "0123456789abcdefXYZ", 9), 1, 1, 2); }},
      {"ptz_arg", [&] { return *b.buildPtzControlRequest(&ptz, &arg); }},
      {"ptz_noarg", [&] { return *b.buildPtzControlRequest(&ptzStop, nullptr); }},
      {"talk_start", [&] { return b.buildTalkRequest(1, 0); }},
      {"talk_stop", [&] { return b.buildTalkRequest(2, 0x11223344); }},
      {"audio_480", [&] { return *b.buildAudioData(0, audio.data(), audio.size(), 480); }},
      {"stream_type", [&] { return b.buildStreamType(12, 3, 1); }},
      {"search", [&] { return *b.buildSearchRequest(&search); }},
      {"play_record", [&] { return *b.buildPlayRecordRequest(&play); }},
      {"wifi", [&] { return OWSPMessageBuilder::buildWifiConfigRequest("HomeNet", "HomeNet", "secretpass"); }},
      {"wifi_long", [&] { return OWSPMessageBuilder::buildWifiConfigRequest(std::string(40, 'N'), std::string(40, 'N'), std::string(33, 'p')); }},
      {"heartbeat", [&] { return OWSPMessageBuilder::buildHeartbeatRequest(); }},
  };
  for (const auto& [name, build] : cases) {
    // Adds the case name to any failure inside the loop, since all cases share the same
    // assertions.
    SCOPED_TRACE(name);
    // Checked before at(), which would throw on an unknown name.
    ASSERT_TRUE(expectedCases().count(name));
    Bytes expected = expectedCases().at(name);
    Bytes got = build();
    // True only for names that begin with "ext_login". The counter value depends on which tests
    // ran before, so those four bytes cannot be compared with a fixed packet.
    if (name.rfind("ext_login", 0) == 0) {
      ASSERT_GE(got.size(), 8u);
      std::fill(got.begin() + 4, got.begin() + 8, 0);
    }
    EXPECT_EQ(toHex(got), toHex(expected));
  }
}

// The first four bytes of a packet are a big-endian count of the bytes after them, so a 76-byte
// login starts with 72, or 0x48. The rest of the header and the TLV fields are little-endian, and
// mixing up the two orders is what the hex strings here would catch.
TEST(OWSPMessageBuilder, PacketSizesAndHandWrittenHeaders) {
  const OWSPMessageBuilder b;
  auto d = device("admin", "x", 1);
  const OWSPPacket shortLogin = b.buildLoginRequest(*d, 0);
  ASSERT_EQ(shortLogin.size(), 76u);
  EXPECT_EQ(toHex(Bytes(shortLogin.begin(), shortLogin.begin() + 4)), "00000048");
  const OWSPPacket ext = b.buildLoginRequestExtend(*d, 0, 1, 2);
  ASSERT_EQ(ext.size(), 88u);
  // 88 - 4 = 84, which is 0x54.
  EXPECT_EQ(toHex(Bytes(ext.begin(), ext.begin() + 4)), "00000054");
  // Heartbeat and Wi-Fi request as the camera expects them.
  EXPECT_EQ(toHex(OWSPMessageBuilder::buildHeartbeatRequest()), "0000000c000000003100040000000000");
  const OWSPPacket wifi = OWSPMessageBuilder::buildWifiConfigRequest("a", "a", "b");
  ASSERT_EQ(wifi.size(), 116u);
  // The last four bytes are the TLV header: type 0x01b3, then length 0x0068 = 104. With the 8-byte
  // packet header and the 4-byte TLV header that makes 8 + 4 + 104 = 116. Bytes 4 to 7 hold 1
  // here, whereas the heartbeat carries 0.
  EXPECT_EQ(toHex(Bytes(wifi.begin(), wifi.begin() + 12)), "0000007001000000b3016800");

  TLV_V_PTZControlRequest ptz;
  ControlArgData arg;
  const auto withArg = b.buildPtzControlRequest(&ptz, &arg);
  ASSERT_TRUE(withArg);
  ASSERT_EQ(withArg->size(), 36u);
  // The TLV length 0x18 = 24 covers the 8-byte command and the 16-byte argument together. Without
  // an argument only the 8 bytes remain, so the packet shrinks from 36 to 20.
  EXPECT_EQ(toHex(Bytes(withArg->begin(), withArg->begin() + 12)), "000000200000000033001800");
  EXPECT_EQ(b.buildPtzControlRequest(&ptz, nullptr)->size(), 20u);
  EXPECT_EQ(b.buildTalkRequest(1, 0).size(), 20u);
  EXPECT_EQ(b.buildStreamType(0, 0, 0).size(), 24u);
  TLV_V_SearchFileRequest search;
  EXPECT_EQ(b.buildSearchRequest(&search)->size(), 92u);
  TLV_V_PlayRecordRequest play;
  EXPECT_EQ(b.buildPlayRecordRequest(&play)->size(), 308u);

  const Bytes audio(480, 0x55);
  const auto a = b.buildAudioData(0, audio.data(), audio.size(), 480);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 504u);
  // 480 bytes of audio plus 24 bytes of headers make 504, and 504 - 4 = 500 = 0x1f4.
  EXPECT_EQ(toHex(Bytes(a->begin(), a->begin() + 4)), "000001f4");
}

TEST(OWSPMessageBuilder, ExtendedLoginFieldsSitAtTheirOddOffsets) {
  auto d = device("user", "pass", 0x0A0B0C0D);
  const OWSPPacket p = OWSPMessageBuilder().buildLoginRequestExtend(*d, 5, 2, 0);
  ASSERT_EQ(p.size(), 88u);
  // The login value starts at offset 20 and runs for the remaining 68 bytes of the packet.
  const uint8_t* value = p.data() + 8 + 8 + 4;  // header, version TLV, login TLV header
  // The id 0x0A0B0C0D is stored lowest byte first. It starts at offset 49, which is not aligned
  // for a 32-bit read, so the bytes are compared one by one as hex.
  EXPECT_EQ(toHex(Bytes(value + 49, value + 53)), "0d0c0b0a");
  EXPECT_EQ(toHex(Bytes(value + 53, value + 57)), "02000000");
  // The first number passed to the builder, 5, is sent as a mask: 1 << 5 = 32 = 0x20, again lowest
  // byte first.
  EXPECT_EQ(toHex(Bytes(value + 60, value + 64)), "20000000");  // bit 5
  EXPECT_EQ(value[64], 2);
  EXPECT_EQ(value[65], 0);
}

// The counter belongs to the process and not to a builder, so a second builder carries on where
// the first one stopped. Short logins without a sequence source send 0 each time.
TEST(OWSPMessageBuilder, ExtendedLoginSequenceCountsFromZeroWhileShortLoginStaysZero) {
  // Holds only while nothing else in the process builds an extended login before that static
  // packet.
  EXPECT_EQ(sequenceOf(firstExtendedLogin), 0u);
  const OWSPMessageBuilder b;
  auto d = device("a", "b", 1);
  // Other tests draw from the same counter, so the check takes whatever value comes next and
  // compares the following one with it.
  const uint32_t n = sequenceOf(b.buildLoginRequestExtend(*d, 0, 1, 2));
  EXPECT_EQ(sequenceOf(OWSPMessageBuilder().buildLoginRequestExtend(*d, 0, 1, 2)), n + 1);
  EXPECT_EQ(sequenceOf(b.buildLoginRequest(*d, 0)), 0u);
  EXPECT_EQ(sequenceOf(b.buildLoginRequest(*d, 0)), 0u);
}

TEST(OWSPMessageBuilder, MissingOrOversizedInputGivesNothing) {
  const OWSPMessageBuilder b;
  EXPECT_FALSE(b.buildPtzControlRequest(nullptr, nullptr));
  EXPECT_FALSE(b.buildSearchRequest(nullptr));
  EXPECT_FALSE(b.buildPlayRecordRequest(nullptr));
  EXPECT_FALSE(b.buildAudioData(0, nullptr, 0, 0));
  const Bytes chunk(3000, 1);
  // Never more than the caller's bytes, and never beyond the longest talk-back chunk.
  EXPECT_FALSE(b.buildAudioData(0, chunk.data(), 100, 101));
  // The source has 3000 bytes, so here only the upper limit on a chunk can refuse the request;
  // 2024 just below is still accepted.
  EXPECT_FALSE(b.buildAudioData(0, chunk.data(), chunk.size(), 2025));
  const auto longest = b.buildAudioData(0, chunk.data(), chunk.size(), 2024);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 2024u + 24u);
}

// Records the parser hands on, decoded from independently packed bytes.
TEST(OWSPRecords, DecodeFieldsAtTheirOffsets) {
  const auto& c = expectedCases();
  // Only this record's presence is asserted; the later at() calls throw when their record is
  // absent, which also fails the test.
  ASSERT_TRUE(c.count("rec_device_info"));
  const Bytes& di = c.at("rec_device_info");
  const auto info = owspRead<TLV_V_DeviceInfo>(di.data(), di.size());
  EXPECT_EQ(owspText(info.companyIdentity, 16), "COMPANY");
  // Sixteen characters fill the field completely, so the text has to end at the given width and
  // not at a NUL.
  EXPECT_EQ(owspText(info.productIdentity, 16), "PRODUCT-16-CHARS");
  EXPECT_EQ(owspText(info.deviceName, 16), "Front door");
  EXPECT_EQ(owspText(info.softwareVersion, 16), "V2.3.1");
  EXPECT_EQ(info.manufactureDate.m_year, 2014);
  EXPECT_EQ(info.manufactureDate.m_month, 5);
  EXPECT_EQ(info.manufactureDate.m_day, 7);
  EXPECT_EQ(info.channelNumber, 8);

  const Bytes& sf = c.at("rec_stream_format");
  const auto fmt = owspRead<TLV_V_StreamDataFormat>(sf.data(), sf.size());
  EXPECT_TRUE(fmt.hasAudio());
  EXPECT_EQ(fmt.videoFormat.width, 1920);
  EXPECT_EQ(fmt.videoFormat.height, 1080);
  EXPECT_EQ(fmt.videoFormat.framerate, 25);
  EXPECT_EQ(fmt.audioFormat.samplesPerSecond, 8000u);
  EXPECT_EQ(fmt.audioFormat.waveFormat, 31264);
  EXPECT_EQ(fmt.audioFormat.channelNumber, 1);
  EXPECT_EQ(fmt.audioFormat.bitsPerSample, 16);

  const Bytes& tr = c.at("rec_talk_response");
  const auto talk = owspRead<TLV_V_TalkResponse>(tr.data(), tr.size());
  EXPECT_EQ(talk.result, 1);
  EXPECT_EQ(talk.audioFormat.waveFormat, 31264);  // value offset 12
  EXPECT_EQ(talk.audioFormat.samplesPerSecond, 8000u);

  const Bytes& fi = c.at("rec_file_info");
  const auto file = owspRead<TLV_V_FileInfo>(fi.data(), fi.size());
  EXPECT_EQ(file.name(), "ch01_20240501100000.264");
  EXPECT_EQ(file.endTime.m_minute, 30u);

  const Bytes& sr = c.at("rec_search_response");
  EXPECT_EQ(owspRead<TLV_V_SearchFileResponse>(sr.data(), sr.size()).count, 12);

  const Bytes& vi = c.at("rec_video_info_ex");
  const auto vinfo = owspRead<TLV_V_VideoFrameInfoEx>(vi.data(), vi.size());
  EXPECT_EQ(vinfo.channelId, 3);
  // The top bit is set to show that the index is kept as an unsigned number; read as signed, it
  // would be negative.
  EXPECT_EQ(vinfo.frameIndex, 0x80000001u);
  EXPECT_EQ(vinfo.time, 123456u);
  EXPECT_EQ(vinfo.dataSize, 99999u);

  // Every record writes back the bytes it was read from.
  auto wire = [](const auto& record) {
    const auto bytes = owspBytes(record);
    return toHex(Bytes(bytes.begin(), bytes.end()));
  };
  // Comparing whole records also covers bytes that no field check above looks at, such as reserved
  // ones.
  EXPECT_EQ(wire(info), toHex(di));
  EXPECT_EQ(wire(fmt), toHex(sf));
  EXPECT_EQ(wire(file), toHex(fi));
}

TEST(OWSPRecords, ShortInputIsZeroFilledAndLongInputIsNotReadPastTheRecord) {
  // A non-zero fill lets a zero in the results come only from the reader's own filling, not from
  // the input.
  Bytes bytes(100, 0xAB);
  // Only 5 of the 12 bytes given: the rest reads as zero.
  const auto shortInfo = owspRead<TLV_V_VideoFrameInfo>(bytes.data(), 5);
  EXPECT_EQ(shortInfo.channelId, 0xAB);
  // The fifth byte given is the only one that falls into this field. It is the lowest of four, so
  // the value is 0x000000AB.
  EXPECT_EQ(shortInfo.frameIndex, 0xABu);
  EXPECT_EQ(shortInfo.time, 0u);
  // A null or empty source gives a zero record.
  EXPECT_EQ(owspRead<TLV_V_LoginResponse>(nullptr, 4).result, 0);
  // More bytes than the record: only the record's own are read.
  const auto full = owspRead<TLV_V_SearchFileResponse>(bytes.data(), bytes.size());
  EXPECT_EQ(full.reserve, 0xAB);

  // A name that fills its field keeps all 16 bytes and no terminator is needed.
  TLV_V_DeviceInfo di;
  // Nineteen letters go into 16 bytes, so the last three are dropped.
  owspSetText(di.deviceName, sizeof di.deviceName, "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(owspText(di.deviceName, sizeof di.deviceName), "ABCDEFGHIJKLMNOP");
  // Another field of the same record is still zero, so the extra letters did not spill into it.
  EXPECT_EQ(di.softwareVersion[0], 0);
}

TEST(OWSPRecords, AudioPresenceOnlyForOneOrTwo) {
  for (int presence = 0; presence < 6; ++presence) {
    TLV_V_StreamDataFormat f;
    f.dataType = static_cast<uint8_t>(presence);
    // A plausible sample rate is present in every round, so the answer can depend only on
    // dataType: 1 and 2 mean audio, while 0 and 3 to 5 do not.
    f.audioFormat.samplesPerSecond = 8000;
    EXPECT_EQ(f.hasAudio(), presence == 1 || presence == 2) << presence;
  }
}

}  // namespace
}  // namespace samblor
