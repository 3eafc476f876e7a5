/*
 * Defines the numbers and records shared by the code that builds packets and the code that parses
 * them. On the way in, owspRead wraps the received bytes in an OWSPFieldReader and calls the
 * record's readFrom; on the way out, owspBytes has writeTo fill an array of the record's wire
 * size. Records that contain other records pass them their own base offset, so one layout can sit
 * at several places. The offsets are written out by hand in both directions and have to change
 * together with the fields; the assertions near the end check sizes and selected offsets at
 * compile time.
 */
#pragma once
// OWSP wire records. Every record is packed and keeps its wire layout in memory too, because
// several of them are handed between classes by value. Records are read and written field by
// field at their wire offsets (little-endian), never by casting a buffer: a reader sees zeros past
// the bytes it was given, so a short TLV yields a zero-filled record and nothing is read past it.
//
// Packet framing: a big-endian u32 with the number of bytes that follow it, a little-endian u32
// sequence number, then TLVs (u16 type, u16 value length, value), all little-endian.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace samblor {

// ---- framing ------------------------------------------------------------------------------

constexpr size_t kOWSPPacketHeaderSize = 8;  // length word + sequence word
// The value length does not include these 4 bytes. A talk request is therefore 8 + 4 + 8 = 20
// bytes in all.
constexpr size_t kOWSPTlvHeaderSize = 4;     // type + value length
// A length word of this or more is never valid: the receiving side's buffer is that size.
constexpr uint32_t kOWSPMaxPacketLength = 0x80000;

// TLV types the app sends ("out") or understands ("in").
constexpr uint16_t kTlvVersionInfoAnswer = 39;  // in
// Both logins begin with this TLV: 8 bytes of packet header, 4 + 4 for the version, then 4 + 56
// for the short record make 76 bytes, or 4 + 68 for the extended one make 88.
constexpr uint16_t kTlvVersionInfo = 40;        // out, in
constexpr uint16_t kTlvLoginRequest = 41;       // out: short or extended login
constexpr uint16_t kTlvLoginResponse = 42;      // in
constexpr uint16_t kTlvHeartbeat = 49;          // out
constexpr uint16_t kTlvPTZControl = 51;         // out
constexpr uint16_t kTlvDeviceInfo = 70;         // in
constexpr uint16_t kTlvDeviceInfoEx = 71;       // in, same record as 70
// Describes the audio data that follows it: the parser keeps its channel and time for the next
// type 98. Sent together they cost 8 + (4 + 8) + 4 = 24 bytes on top of the sound itself.
constexpr uint16_t kTlvAudioInfo = 97;          // out, in
constexpr uint16_t kTlvAudioData = 98;          // out, in
// Announces a frame without its size, so it suits the whole-frame types. A frame in pieces needs
// type 109, as the parser refuses pieces for an announced length of 0.
constexpr uint16_t kTlvVideoFrameInfo = 99;     // in
// A u16 value length ends at 65535, so the parser takes the length of this type from what is left
// of the packet instead.
constexpr uint16_t kTlvKeyFrameRest = 100;      // in: key frame running to the end of the packet
// The parser handles 101 and 102 alike, and likewise 104 with 107 and 105 with 108.
constexpr uint16_t kTlvFrameWhole = 101;        // in: whole non-key frame
constexpr uint16_t kTlvFrameWhole2 = 102;       // in: whole non-key frame
// A key frame in pieces arrives as 109, 103, any number of 104 or 107, then 105 or 108. A non-key
// frame leaves out 103.
constexpr uint16_t kTlvKeyFrameFirst = 103;     // in: first piece of a key frame
constexpr uint16_t kTlvFrameMiddle = 104;       // in: middle piece
constexpr uint16_t kTlvFrameLast = 105;         // in: last piece
constexpr uint16_t kTlvKeyFrameWhole = 106;     // in: whole key frame
constexpr uint16_t kTlvFrameMiddle2 = 107;      // in: middle piece
constexpr uint16_t kTlvFrameLast2 = 108;        // in: last piece
constexpr uint16_t kTlvVideoFrameInfoEx = 109;  // in
constexpr uint16_t kTlvStreamDataFormat = 203;  // in
constexpr uint16_t kTlvTalkRequest = 331;       // out
constexpr uint16_t kTlvTalkResponse = 332;      // in
constexpr uint16_t kTlvSearchFileRequest = 333;   // out
constexpr uint16_t kTlvSearchFileResponse = 334;  // in
constexpr uint16_t kTlvFileInfo = 335;            // in
constexpr uint16_t kTlvPlayRecordRequest = 336;   // out
constexpr uint16_t kTlvRecordEnd = 354;           // in, no value
constexpr uint16_t kTlvStreamTypeRequest = 431;   // out
constexpr uint16_t kTlvWifiConfigRequest = 435;   // out
constexpr uint16_t kTlvWifiConfigResponse = 436;  // in

// ---- field access -------------------------------------------------------------------------

// Reads little-endian fields of a record held in `size` bytes; bytes at or past `size` read 0.
class OWSPFieldReader {
 public:
  // A null pointer counts as zero bytes, so the reads return 0 and the pointer is not touched.
  OWSPFieldReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  // The other reads go through this bound check byte by byte. A field cut off in the middle keeps
  // the bytes that did arrive: a u32 with just 34 12 available reads as 0x1234.
  uint8_t u8(size_t off) const { return off < size_ ? data_[off] : 0; }
  // Low byte first: 10 27 gives 0x2710, which is 10000.
  uint16_t u16(size_t off) const { return static_cast<uint16_t>(u8(off) | (u8(off + 1) << 8)); }
  uint32_t u32(size_t off) const {
    return static_cast<uint32_t>(u16(off)) | (static_cast<uint32_t>(u16(off + 2)) << 16);
  }
  // Copies the full width without adding a terminator; the caller's buffer needs room for width
  // characters, and those past the end of the data become NUL.
  void bytes(size_t off, char* dst, size_t width) const {
    for (size_t i = 0; i < width; ++i) dst[i] = static_cast<char>(u8(off + i));
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Writes little-endian fields into a record buffer the caller sized.
class OWSPFieldWriter {
 public:
  // Unlike the reader, the writer has no size and checks nothing. The buffer must cover the base
  // offset plus the kSize of the record written there.
  explicit OWSPFieldWriter(uint8_t* data) : data_(data) {}
  void u8(size_t off, uint8_t v) { data_[off] = v; }
  // The value 300 (0x012C) is stored as 2C 01, whatever the byte order of the processor.
  void u16(size_t off, uint16_t v) {
    data_[off] = static_cast<uint8_t>(v);
    data_[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  void u32(size_t off, uint32_t v) {
    u16(off, static_cast<uint16_t>(v));
    u16(off + 2, static_cast<uint16_t>(v >> 16));
  }
  // Reads exactly width bytes from the source, which the fixed-size text arrays of the records
  // supply.
  void bytes(size_t off, const char* src, size_t width) {
    for (size_t i = 0; i < width; ++i) data_[off + i] = static_cast<uint8_t>(src[i]);
  }

 private:
  uint8_t* data_;
};

// Text fields: UTF-8 bytes cut to the field's width and NUL-padded; a text filling its field
// has no terminator.
inline void owspSetText(char* field, size_t width, std::string_view text) {
  // In a 16-byte field, a text of 5 bytes is followed by 11 NULs, while one of 20 bytes keeps its
  // first 16 and has no NUL at all.
  const size_t n = std::min(width, text.size());
  std::copy_n(text.data(), n, field);
  // Clearing the tail keeps the remains of a longer earlier text from being sent along.
  std::fill(field + n, field + width, '\0');
}
inline std::string owspText(const char* field, size_t width) {
  // When the field is full there is no NUL and find returns the end of the field, so the text is
  // the whole width. Reading it as a C string would run into the next field.
  const char* end = std::find(field, field + width, '\0');
  return std::string(field, end);
}

// Every record R below offers:
//   static constexpr size_t kSize;                       the wire size
//   static R readFrom(const OWSPFieldReader&, size_t base);
//   void writeTo(OWSPFieldWriter&, size_t base) const;
// and, through the helpers at the end of this file, owspRead<R>(data, length) and
// owspBytes(record).

#pragma pack(push, 1)

struct TLV_V_VersionInfo {
  // The parser keeps both numbers as the device's protocol version. An empty TLV gives 0.0, not
  // the parser's initial 5.0.
  uint16_t versionMajor = 0;
  uint16_t versionMinor = 0;

  static constexpr size_t kSize = 4;
  static TLV_V_VersionInfo readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_VersionInfo v;
    v.versionMajor = r.u16(b + 0);
    v.versionMinor = r.u16(b + 2);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u16(b + 0, versionMajor);
    w.u16(b + 2, versionMinor);
  }
};

// Short login.
struct TLV_V_LoginRequest {
  // Text filling its 32 bytes has no terminator, and the password starts right behind it at offset
  // 32.
  char userName[32] = {};
  char password[16] = {};
  uint32_t deviceId = 0;
  uint8_t flag = 0;
  uint8_t channel = 0;
  uint8_t reserve[2] = {};

  // 32 + 16 for the texts, 4 for the id, then 4 single bytes.
  static constexpr size_t kSize = 56;
  static TLV_V_LoginRequest readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_LoginRequest v;
    r.bytes(b + 0, v.userName, 32);
    r.bytes(b + 32, v.password, 16);
    v.deviceId = r.u32(b + 48);
    v.flag = r.u8(b + 52);
    v.channel = r.u8(b + 53);
    v.reserve[0] = r.u8(b + 54);
    v.reserve[1] = r.u8(b + 55);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.bytes(b + 0, userName, 32);
    w.bytes(b + 32, password, 16);
    w.u32(b + 48, deviceId);
    w.u8(b + 52, flag);
    w.u8(b + 53, channel);
    w.u8(b + 54, reserve[0]);
    w.u8(b + 55, reserve[1]);
  }
};

// Extended login: every field follows the previous one with no gap (odd offsets).
struct TLV_V_LoginRequestEx {
  // This single byte shifts all that follows to odd offsets: the name starts at 1, the password at
  // 33 and the id at 49. Without packing the compiler would move the id to 52. A plain uint32_t
  // pointer to such a field would be misaligned, so fields are copied by value.
  uint8_t reserve0 = 0;
  char userName[32] = {};
  char password[16] = {};
  uint32_t deviceId = 0;
  // The default applies to a record built by the app. One filled by readFrom takes the received
  // value, which is 0 when the bytes are missing.
  uint32_t loginVersion = 2;
  // Fills offsets 57 to 59 and so brings channelMask to 60.
  uint8_t reserve1[3] = {};
  uint32_t channelMask = 0;
  uint8_t connectMode = 0;
  uint8_t streamKind = 0;
  uint8_t reserve2[2] = {};

  // 1 + 32 + 16 + 4 + 4 + 3 + 4 + 1 + 1 + 2 bytes.
  static constexpr size_t kSize = 68;
  static TLV_V_LoginRequestEx readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_LoginRequestEx v;
    v.reserve0 = r.u8(b + 0);
    r.bytes(b + 1, v.userName, 32);
    r.bytes(b + 33, v.password, 16);
    v.deviceId = r.u32(b + 49);
    v.loginVersion = r.u32(b + 53);
    for (size_t i = 0; i < 3; ++i) v.reserve1[i] = r.u8(b + 57 + i);
    v.channelMask = r.u32(b + 60);
    v.connectMode = r.u8(b + 64);
    v.streamKind = r.u8(b + 65);
    v.reserve2[0] = r.u8(b + 66);
    v.reserve2[1] = r.u8(b + 67);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u8(b + 0, reserve0);
    w.bytes(b + 1, userName, 32);
    w.bytes(b + 33, password, 16);
    w.u32(b + 49, deviceId);
    w.u32(b + 53, loginVersion);
    for (size_t i = 0; i < 3; ++i) w.u8(b + 57 + i, reserve1[i]);
    w.u32(b + 60, channelMask);
    w.u8(b + 64, connectMode);
    w.u8(b + 65, streamKind);
    w.u8(b + 66, reserve2[0]);
    w.u8(b + 67, reserve2[1]);
  }
};

// The parser treats a result other than 1 as a failed login and turns it into an error code. A
// missing value reads 0 and therefore counts as refused.
struct TLV_V_LoginResponse {
  uint16_t result = 0;  // 1 = accepted
  uint16_t reserve = 0;

  static constexpr size_t kSize = 4;
  static TLV_V_LoginResponse readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_LoginResponse v;
    v.result = r.u16(b + 0);
    v.reserve = r.u16(b + 2);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u16(b + 0, result);
    w.u16(b + 2, reserve);
  }
};

// The argument follows this record directly, with no TLV header between them: 8 + 4 + 8 + 16 = 36
// bytes with an argument and 20 without.
struct TLV_V_PTZControlRequest {
  uint32_t deviceId = 0;  // sent as 0
  uint8_t channel = 0;
  uint8_t cmdCode = 0;
  uint16_t size = 0;  // length of the argument that follows: 16 or 0

  static constexpr size_t kSize = 8;
  static TLV_V_PTZControlRequest readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_PTZControlRequest v;
    v.deviceId = r.u32(b + 0);
    v.channel = r.u8(b + 4);
    v.cmdCode = r.u8(b + 5);
    v.size = r.u16(b + 6);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u32(b + 0, deviceId);
    w.u8(b + 4, channel);
    w.u8(b + 5, cmdCode);
    w.u16(b + 6, size);
  }
};

// The PTZ argument: four words whose meaning depends on the command.
struct ControlArgData {
  // Held as plain words and copied both ways without interpretation, so the caller has to fill
  // them to suit cmdCode.
  uint32_t words[4] = {};

  static constexpr size_t kSize = 16;
  static ControlArgData readFrom(const OWSPFieldReader& r, size_t b) {
    ControlArgData v;
    for (size_t i = 0; i < 4; ++i) v.words[i] = r.u32(b + 4 * i);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    for (size_t i = 0; i < 4; ++i) w.u32(b + 4 * i, words[i]);
  }
};

// When received, channelId and time are copied to the connection's working audio frame; the two
// reserve fields are read but not used by the parser.
struct TLV_V_AudioInfo {
  uint8_t channelId = 0;
  uint8_t reserve = 0;
  uint16_t reserve2 = 0;
  uint32_t time = 0;

  static constexpr size_t kSize = 8;
  static TLV_V_AudioInfo readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_AudioInfo v;
    v.channelId = r.u8(b + 0);
    v.reserve = r.u8(b + 1);
    v.reserve2 = r.u16(b + 2);
    v.time = r.u32(b + 4);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u8(b + 0, channelId);
    w.u8(b + 1, reserve);
    w.u16(b + 2, reserve2);
    w.u32(b + 4, time);
  }
};

// These 12 bytes must keep the same layout as the start of TLV_V_VideoFrameInfoEx, since the
// parser reads both TLV types through that longer record.
struct TLV_V_VideoFrameInfo {
  uint8_t channelId = 0;
  uint8_t reserve = 0;
  uint16_t reserve2 = 0;
  uint32_t frameIndex = 0;
  uint32_t time = 0;

  static constexpr size_t kSize = 12;
  static TLV_V_VideoFrameInfo readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_VideoFrameInfo v;
    v.channelId = r.u8(b + 0);
    v.reserve = r.u8(b + 1);
    v.reserve2 = r.u16(b + 2);
    v.frameIndex = r.u32(b + 4);
    v.time = r.u32(b + 8);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u8(b + 0, channelId);
    w.u8(b + 1, reserve);
    w.u16(b + 2, reserve2);
    w.u32(b + 4, frameIndex);
    w.u32(b + 8, time);
  }
};

struct TLV_V_VideoFrameInfoEx {
  uint8_t channelId = 0;
  uint8_t reserve = 0;
  uint16_t reserve2 = 0;
  uint32_t frameIndex = 0;
  uint32_t time = 0;
  // The parser uses this as an upper bound while it collects pieces and refuses more than 16 MiB.
  // Too small a value makes it drop the frame at the first piece that does not fit.
  uint32_t dataSize = 0;  // byte count of the whole frame the following pieces make up

  static constexpr size_t kSize = 16;
  static TLV_V_VideoFrameInfoEx readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_VideoFrameInfoEx v;
    v.channelId = r.u8(b + 0);
    v.reserve = r.u8(b + 1);
    v.reserve2 = r.u16(b + 2);
    v.frameIndex = r.u32(b + 4);
    v.time = r.u32(b + 8);
    v.dataSize = r.u32(b + 12);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u8(b + 0, channelId);
    w.u8(b + 1, reserve);
    w.u16(b + 2, reserve2);
    w.u32(b + 4, frameIndex);
    w.u32(b + 8, time);
    w.u32(b + 12, dataSize);
  }
};

// Four bytes that are embedded in the device record. Month and day are taken as they come, with no
// range check.
struct OWSP_Date {
  uint16_t m_year = 0;
  uint8_t m_month = 0;
  uint8_t m_day = 0;

  static constexpr size_t kSize = 4;
  static OWSP_Date readFrom(const OWSPFieldReader& r, size_t b) {
    OWSP_Date v;
    v.m_year = r.u16(b + 0);
    v.m_month = r.u8(b + 2);
    v.m_day = r.u8(b + 3);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u16(b + 0, m_year);
    w.u8(b + 2, m_month);
    w.u8(b + 3, m_day);
  }
  // The date as one word: year in the low 16 bits, month in bits 16-23, day in bits 24-31.
  uint32_t word() const {
    // Gives the same number as reading the four wire bytes as one little-endian u32. For 15 March
    // 2024 the parts are 0x07E8, 0x03 and 0x0F, together 0x0F0307E8. The day is in the highest
    // bits, so comparing two such words does not compare the dates.
    return static_cast<uint32_t>(m_year) | (static_cast<uint32_t>(m_month) << 16) |
           (static_cast<uint32_t>(m_day) << 24);
  }
};

struct TLV_V_DeviceInfo {
  // The four texts have no terminator when they fill their 16 bytes, so owspText with the field's
  // width is the way to read them.
  char companyIdentity[16] = {};
  char productIdentity[16] = {};
  char deviceName[16] = {};
  char softwareVersion[16] = {};
  OWSP_Date manufactureDate;
  uint8_t channelNumber = 0;
  uint8_t reserve[5] = {};

  // 4 × 16 for the texts, 4 for the date, 1 for the channel number and 5 reserved bytes.
  static constexpr size_t kSize = 74;
  static TLV_V_DeviceInfo readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_DeviceInfo v;
    r.bytes(b + 0, v.companyIdentity, 16);
    r.bytes(b + 16, v.productIdentity, 16);
    r.bytes(b + 32, v.deviceName, 16);
    r.bytes(b + 48, v.softwareVersion, 16);
    // The nested record reads from its own base, so its year comes from offset 64 and its day from
    // offset 67 of this record.
    v.manufactureDate = OWSP_Date::readFrom(r, b + 64);
    v.channelNumber = r.u8(b + 68);
    for (size_t i = 0; i < 5; ++i) v.reserve[i] = r.u8(b + 69 + i);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.bytes(b + 0, companyIdentity, 16);
    w.bytes(b + 16, productIdentity, 16);
    w.bytes(b + 32, deviceName, 16);
    w.bytes(b + 48, softwareVersion, 16);
    manufactureDate.writeTo(w, b + 64);
    w.u8(b + 68, channelNumber);
    for (size_t i = 0; i < 5; ++i) w.u8(b + 69 + i, reserve[i]);
  }
};

// Embedded at offset 4 of the stream format record, which puts width at 12 and height at 14 there.
struct OWSP_VideoDataFormat {
  uint32_t codecId = 0;  // not read
  uint32_t bitrate = 0;  // not read
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t framerate = 0;
  uint8_t reserve[3] = {};

  static constexpr size_t kSize = 16;
  static OWSP_VideoDataFormat readFrom(const OWSPFieldReader& r, size_t b) {
    OWSP_VideoDataFormat v;
    v.codecId = r.u32(b + 0);
    v.bitrate = r.u32(b + 4);
    v.width = r.u16(b + 8);
    v.height = r.u16(b + 10);
    v.framerate = r.u8(b + 12);
    for (size_t i = 0; i < 3; ++i) v.reserve[i] = r.u8(b + 13 + i);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u32(b + 0, codecId);
    w.u32(b + 4, bitrate);
    w.u16(b + 8, width);
    w.u16(b + 10, height);
    w.u8(b + 12, framerate);
    for (size_t i = 0; i < 3; ++i) w.u8(b + 13 + i, reserve[i]);
  }
};

// Shared by two records: it sits at offset 20 of the stream format and at offset 4 of the talk
// response. A change of its size moves the fields behind it in the talk response.
struct OWSP_AudioDataFormat {
  uint32_t samplesPerSecond = 0;
  uint32_t bitrate = 0;  // not read
  uint16_t waveFormat = 0;  // audio format code
  uint16_t channelNumber = 0;
  uint16_t blockAlign = 0;  // not read
  uint16_t bitsPerSample = 0;
  uint16_t reserve[2] = {};  // not read

  static constexpr size_t kSize = 20;
  static OWSP_AudioDataFormat readFrom(const OWSPFieldReader& r, size_t b) {
    OWSP_AudioDataFormat v;
    v.samplesPerSecond = r.u32(b + 0);
    v.bitrate = r.u32(b + 4);
    v.waveFormat = r.u16(b + 8);
    v.channelNumber = r.u16(b + 10);
    v.blockAlign = r.u16(b + 12);
    v.bitsPerSample = r.u16(b + 14);
    v.reserve[0] = r.u16(b + 16);
    v.reserve[1] = r.u16(b + 18);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u32(b + 0, samplesPerSecond);
    w.u32(b + 4, bitrate);
    w.u16(b + 8, waveFormat);
    w.u16(b + 10, channelNumber);
    w.u16(b + 12, blockAlign);
    w.u16(b + 14, bitsPerSample);
    w.u16(b + 16, reserve[0]);
    w.u16(b + 18, reserve[1]);
  }
};

struct TLV_V_StreamDataFormat {
  uint8_t videoChannel = 0;  // not read
  uint8_t audioChannel = 0;  // not read
  uint8_t dataType = 0;      // audio presence: 1 or 2 = the stream carries audio
  uint8_t reserve = 0;       // not read
  OWSP_VideoDataFormat videoFormat;
  OWSP_AudioDataFormat audioFormat;

  // 4 single bytes, then 16 for the video format and 20 for the audio format.
  static constexpr size_t kSize = 40;
  static TLV_V_StreamDataFormat readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_StreamDataFormat v;
    v.videoChannel = r.u8(b + 0);
    v.audioChannel = r.u8(b + 1);
    v.dataType = r.u8(b + 2);
    v.reserve = r.u8(b + 3);
    v.videoFormat = OWSP_VideoDataFormat::readFrom(r, b + 4);
    v.audioFormat = OWSP_AudioDataFormat::readFrom(r, b + 20);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u8(b + 0, videoChannel);
    w.u8(b + 1, audioChannel);
    w.u8(b + 2, dataType);
    w.u8(b + 3, reserve);
    videoFormat.writeTo(w, b + 4);
    audioFormat.writeTo(w, b + 20);
  }
  // Other values, including the 0 that a shortened TLV yields, mean there is no audio.
  bool hasAudio() const { return dataType == 1 || dataType == 2; }
};

// Four bytes of id, one of action and three of padding, sent as the single TLV of its packet.
struct TLV_V_TalkRequest {
  uint32_t deviceId = 0;
  uint8_t action = 0;  // 1 start talking, 2 stop
  uint8_t reserve[3] = {};

  static constexpr size_t kSize = 8;
  static TLV_V_TalkRequest readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_TalkRequest v;
    v.deviceId = r.u32(b + 0);
    v.action = r.u8(b + 4);
    for (size_t i = 0; i < 3; ++i) v.reserve[i] = r.u8(b + 5 + i);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u32(b + 0, deviceId);
    w.u8(b + 4, action);
    for (size_t i = 0; i < 3; ++i) w.u8(b + 5 + i, reserve[i]);
  }
};

// The audio format is read whatever the result says, so check result before relying on it; a
// shortened TLV leaves the missing format fields 0.
struct TLV_V_TalkResponse {
  uint16_t result = 0;  // 1 = the device accepts talk-back
  uint16_t reserve = 0;
  OWSP_AudioDataFormat audioFormat;
  uint16_t reserve2 = 0;  // not read
  uint16_t reserve3 = 0;

  // 2 + 2, then 20 for the audio format, then 2 + 2.
  static constexpr size_t kSize = 28;
  static TLV_V_TalkResponse readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_TalkResponse v;
    v.result = r.u16(b + 0);
    v.reserve = r.u16(b + 2);
    v.audioFormat = OWSP_AudioDataFormat::readFrom(r, b + 4);
    v.reserve2 = r.u16(b + 24);
    v.reserve3 = r.u16(b + 26);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u16(b + 0, result);
    w.u16(b + 2, reserve);
    audioFormat.writeTo(w, b + 4);
    w.u16(b + 24, reserve2);
    w.u16(b + 26, reserve3);
  }
};

// Each part takes a full u32 and the microseconds come first, ahead of the year. Nothing is
// checked or normalised, so a record filled with zeros has month 0 and day 0.
struct OWSP_DateTime {
  uint32_t m_microsecond = 0;
  uint32_t m_year = 0;
  uint32_t m_month = 0;
  uint32_t m_day = 0;
  uint32_t m_hour = 0;
  uint32_t m_minute = 0;
  uint32_t m_second = 0;

  static constexpr size_t kSize = 28;
  static OWSP_DateTime readFrom(const OWSPFieldReader& r, size_t b) {
    OWSP_DateTime v;
    v.m_microsecond = r.u32(b + 0);
    v.m_year = r.u32(b + 4);
    v.m_month = r.u32(b + 8);
    v.m_day = r.u32(b + 12);
    v.m_hour = r.u32(b + 16);
    v.m_minute = r.u32(b + 20);
    v.m_second = r.u32(b + 24);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u32(b + 0, m_microsecond);
    w.u32(b + 4, m_year);
    w.u32(b + 8, m_month);
    w.u32(b + 12, m_day);
    w.u32(b + 16, m_hour);
    w.u32(b + 20, m_minute);
    w.u32(b + 24, m_second);
  }
};

// The two times are 28 bytes each, which gives the offsets 8, 36 and, for searchType, 64. The
// packet comes to 8 + 4 + 80 = 92 bytes.
struct TLV_V_SearchFileRequest {
  uint32_t deviceId = 0;  // sent as 0
  uint32_t channelMask = 0;
  OWSP_DateTime startTime;
  OWSP_DateTime endTime;
  uint32_t searchType = 0;  // record kinds asked for
  uint32_t reserve[3] = {};  // filled by the record list, carried unchanged

  static constexpr size_t kSize = 80;
  static TLV_V_SearchFileRequest readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_SearchFileRequest v;
    v.deviceId = r.u32(b + 0);
    v.channelMask = r.u32(b + 4);
    v.startTime = OWSP_DateTime::readFrom(r, b + 8);
    v.endTime = OWSP_DateTime::readFrom(r, b + 36);
    v.searchType = r.u32(b + 64);
    // The three words lie at 68, 72 and 76 and complete the 80 bytes.
    for (size_t i = 0; i < 3; ++i) v.reserve[i] = r.u32(b + 68 + 4 * i);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u32(b + 0, deviceId);
    w.u32(b + 4, channelMask);
    startTime.writeTo(w, b + 8);
    endTime.writeTo(w, b + 36);
    w.u32(b + 64, searchType);
    for (size_t i = 0; i < 3; ++i) w.u32(b + 68 + 4 * i, reserve[i]);
  }
};

struct TLV_V_SearchFileResponse {
  uint8_t result = 0;
  // One byte, so a single response can announce at most 255 files. The parser does not hold the
  // files that follow against this number; it reports each one as it comes.
  uint8_t count = 0;  // number of file records (TLV 335) that follow
  uint8_t reserve = 0;

  static constexpr size_t kSize = 3;
  static TLV_V_SearchFileResponse readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_SearchFileResponse v;
    v.result = r.u8(b + 0);
    v.count = r.u8(b + 1);
    v.reserve = r.u8(b + 2);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u8(b + 0, result);
    w.u8(b + 1, count);
    w.u8(b + 2, reserve);
  }
};

// The largest record the parser collects: its kSize sets the size of the parser's record buffer,
// so shrinking this record shrinks that buffer for all the other types too.
struct TLV_V_FileInfo {
  char fileName[260] = {};
  uint32_t reserve[3] = {};
  OWSP_DateTime startTime;
  OWSP_DateTime endTime;
  uint8_t reserve2 = 0;
  uint8_t reserve3 = 0;
  uint8_t reserve4[2] = {};

  // 260 for the name, 12 reserved, 2 × 28 for the times and 4 single bytes.
  static constexpr size_t kSize = 332;
  static TLV_V_FileInfo readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_FileInfo v;
    r.bytes(b + 0, v.fileName, 260);
    for (size_t i = 0; i < 3; ++i) v.reserve[i] = r.u32(b + 260 + 4 * i);
    v.startTime = OWSP_DateTime::readFrom(r, b + 272);
    v.endTime = OWSP_DateTime::readFrom(r, b + 300);
    v.reserve2 = r.u8(b + 328);
    v.reserve3 = r.u8(b + 329);
    v.reserve4[0] = r.u8(b + 330);
    v.reserve4[1] = r.u8(b + 331);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.bytes(b + 0, fileName, 260);
    for (size_t i = 0; i < 3; ++i) w.u32(b + 260 + 4 * i, reserve[i]);
    startTime.writeTo(w, b + 272);
    endTime.writeTo(w, b + 300);
    w.u8(b + 328, reserve2);
    w.u8(b + 329, reserve3);
    w.u8(b + 330, reserve4[0]);
    w.u8(b + 331, reserve4[1]);
  }
  // Works for a name that fills all 260 bytes as well, where no NUL marks the end.
  std::string name() const { return owspText(fileName, sizeof fileName); }
};

// The name field has the same 260-byte width as in TLV_V_FileInfo, so a listed name fits without
// being cut.
struct TLV_V_PlayRecordRequest {
  uint32_t deviceId = 0;
  char fileName[260] = {};
  OWSP_DateTime startTime;
  // These defaults go out as 01 01 01 00 at offset 292 unless the caller changes them.
  uint8_t flags[4] = {1, 1, 1, 0};

  static constexpr size_t kSize = 296;
  static TLV_V_PlayRecordRequest readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_PlayRecordRequest v;
    v.deviceId = r.u32(b + 0);
    r.bytes(b + 4, v.fileName, 260);
    v.startTime = OWSP_DateTime::readFrom(r, b + 264);
    for (size_t i = 0; i < 4; ++i) v.flags[i] = r.u8(b + 292 + i);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u32(b + 0, deviceId);
    w.bytes(b + 4, fileName, 260);
    startTime.writeTo(w, b + 264);
    for (size_t i = 0; i < 4; ++i) w.u8(b + 292 + i, flags[i]);
  }
};

// The channel is a u16 here, while the PTZ request and the short login use a single byte. The
// packet is 8 + 4 + 12 = 24 bytes.
struct TLV_V_StreamTypeRequest {
  uint32_t deviceId = 0;
  uint16_t channel = 0;
  uint16_t reserve = 0;
  uint32_t streamType = 0;

  static constexpr size_t kSize = 12;
  static TLV_V_StreamTypeRequest readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_StreamTypeRequest v;
    v.deviceId = r.u32(b + 0);
    v.channel = r.u16(b + 4);
    v.reserve = r.u16(b + 6);
    v.streamType = r.u32(b + 8);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u32(b + 0, deviceId);
    w.u16(b + 4, channel);
    w.u16(b + 6, reserve);
    w.u32(b + 8, streamType);
  }
};

struct TLV_V_WifiConfigRequest {
  // Three 32-byte texts in a row, at 0, 32 and 64. Set them with owspSetText, which cuts longer
  // text and clears the rest of the field.
  char name[32] = {};
  char ssid[32] = {};
  char password[32] = {};
  uint32_t value3 = 3;  // always 3
  uint32_t value1 = 1;  // always 1

  // 3 × 32 for the texts and 2 × 4 for the constants; with both headers the packet has 116 bytes.
  static constexpr size_t kSize = 104;
  static TLV_V_WifiConfigRequest readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_WifiConfigRequest v;
    r.bytes(b + 0, v.name, 32);
    r.bytes(b + 32, v.ssid, 32);
    r.bytes(b + 64, v.password, 32);
    v.value3 = r.u32(b + 96);
    v.value1 = r.u32(b + 100);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.bytes(b + 0, name, 32);
    w.bytes(b + 32, ssid, 32);
    w.bytes(b + 64, password, 32);
    w.u32(b + 96, value3);
    w.u32(b + 100, value1);
  }
};

// The parser hands the whole record to the delegate without judging result.
struct TLV_V_WifiConfigResponse {
  uint16_t result = 0;
  uint16_t reserve = 0;  // passed on, not interpreted

  static constexpr size_t kSize = 4;
  static TLV_V_WifiConfigResponse readFrom(const OWSPFieldReader& r, size_t b) {
    TLV_V_WifiConfigResponse v;
    v.result = r.u16(b + 0);
    v.reserve = r.u16(b + 2);
    return v;
  }
  void writeTo(OWSPFieldWriter& w, size_t b) const {
    w.u16(b + 0, result);
    w.u16(b + 2, reserve);
  }
};

#pragma pack(pop)

// Wire sizes, and the in-memory layout that matches them.
#define SAMBLOR_OWSP_SIZE(T, n) \
  static_assert(sizeof(T) == (n) && T::kSize == (n), #T " must keep its wire size")
// Ties the size in memory to kSize, so a field added or widened on one side stops the build
// instead of shifting the bytes on the wire. It does not look at the offsets inside readFrom and
// writeTo.
SAMBLOR_OWSP_SIZE(TLV_V_VersionInfo, 4);
SAMBLOR_OWSP_SIZE(TLV_V_LoginRequest, 56);
SAMBLOR_OWSP_SIZE(TLV_V_LoginRequestEx, 68);
SAMBLOR_OWSP_SIZE(TLV_V_LoginResponse, 4);
SAMBLOR_OWSP_SIZE(TLV_V_PTZControlRequest, 8);
SAMBLOR_OWSP_SIZE(ControlArgData, 16);
SAMBLOR_OWSP_SIZE(TLV_V_AudioInfo, 8);
SAMBLOR_OWSP_SIZE(TLV_V_VideoFrameInfo, 12);
SAMBLOR_OWSP_SIZE(TLV_V_VideoFrameInfoEx, 16);
SAMBLOR_OWSP_SIZE(OWSP_Date, 4);
SAMBLOR_OWSP_SIZE(TLV_V_DeviceInfo, 74);
SAMBLOR_OWSP_SIZE(OWSP_VideoDataFormat, 16);
SAMBLOR_OWSP_SIZE(OWSP_AudioDataFormat, 20);
SAMBLOR_OWSP_SIZE(TLV_V_StreamDataFormat, 40);
SAMBLOR_OWSP_SIZE(TLV_V_TalkRequest, 8);
SAMBLOR_OWSP_SIZE(TLV_V_TalkResponse, 28);
SAMBLOR_OWSP_SIZE(OWSP_DateTime, 28);
SAMBLOR_OWSP_SIZE(TLV_V_SearchFileRequest, 80);
SAMBLOR_OWSP_SIZE(TLV_V_SearchFileResponse, 3);
SAMBLOR_OWSP_SIZE(TLV_V_FileInfo, 332);
SAMBLOR_OWSP_SIZE(TLV_V_PlayRecordRequest, 296);
SAMBLOR_OWSP_SIZE(TLV_V_StreamTypeRequest, 12);
SAMBLOR_OWSP_SIZE(TLV_V_WifiConfigRequest, 104);
SAMBLOR_OWSP_SIZE(TLV_V_WifiConfigResponse, 4);
#undef SAMBLOR_OWSP_SIZE

// The sizes alone would not reveal two fields that changed places, so offsets that depend on
// packing or follow a nested record or long text are checked separately.
static_assert(offsetof(TLV_V_LoginRequestEx, userName) == 1);
static_assert(offsetof(TLV_V_LoginRequestEx, deviceId) == 49);
static_assert(offsetof(TLV_V_LoginRequestEx, channelMask) == 60);
static_assert(offsetof(TLV_V_LoginRequestEx, connectMode) == 64);
static_assert(offsetof(TLV_V_DeviceInfo, manufactureDate) == 64);
static_assert(offsetof(TLV_V_DeviceInfo, channelNumber) == 68);
static_assert(offsetof(TLV_V_StreamDataFormat, audioFormat) == 20);
static_assert(offsetof(TLV_V_TalkResponse, audioFormat) == 4);
static_assert(offsetof(TLV_V_SearchFileRequest, endTime) == 36);
static_assert(offsetof(TLV_V_SearchFileRequest, searchType) == 64);
static_assert(offsetof(TLV_V_FileInfo, startTime) == 272);
static_assert(offsetof(TLV_V_PlayRecordRequest, startTime) == 264);
static_assert(offsetof(TLV_V_WifiConfigRequest, value3) == 96);

// A record copied out of `length` bytes: never more than its own size, zero-filled when shorter.
template <class R>
R owspRead(const uint8_t* data, size_t length) {
  // Every field is overwritten by readFrom, so missing bytes give 0 and not the member's default:
  // an extended login read from no data has loginVersion 0 rather than 2. Bytes beyond kSize are
  // ignored.
  return R::readFrom(OWSPFieldReader(data, std::min(length, R::kSize)), 0);
}

// A record's wire bytes.
template <class R>
std::array<uint8_t, R::kSize> owspBytes(const R& record) {
  // The array has exactly kSize bytes, which is the room the unchecked writer relies on; a writeTo
  // that went past its kSize would write outside it.
  std::array<uint8_t, R::kSize> out{};
  OWSPFieldWriter w(out.data());
  record.writeTo(w, 0);
  return out;
}

}  // namespace samblor
