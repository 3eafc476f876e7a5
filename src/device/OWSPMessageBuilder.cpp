/*
 * Turns requests into byte packets: a header with a length and a sequence number, then one or more
 * TLVs. Each builder fills a record, opens a PacketWriter with a sequence number, appends its TLVs
 * in order and calls finish(), which sets the length and gives up the bytes. The plain login and
 * the PTZ request take their number from the connection, the extended login from a shared counter,
 * and the rest use fixed numbers.
 */
#include "device/OWSPMessageBuilder.h"

#include <atomic>
#include <cstring>

#include "base/utilities/TQUtility.h"
#include "device/Device.h"
#include "platform/Log.h"

namespace samblor {

namespace {

// Shared by every extended login in the process; being atomic, it gives concurrent callers
// different numbers. fetch_add returns the old value, so the first packet carries 0.
std::atomic<uint32_t> extendedLoginSequence{0};

// A null connection is allowed and gives sequence number 0.
uint32_t sequenceOf(const OWSPSequenceSource* connection) {
  return connection ? connection->sequenceNumber() : 0;
}

// Lays out one packet: TLVs are appended in order, the length word is set at the end.
class PacketWriter {
 public:
  // The header is reserved first so that TLVs can follow it; the sequence number goes in at offset
  // 4, while the length at offset 0 waits for finish().
  explicit PacketWriter(uint32_t sequence) {
    bytes_.resize(kOWSPPacketHeaderSize);
    OWSPFieldWriter(bytes_.data()).u32(4, sequence);
  }
  // Appends a TLV header and room for its value; returns a writer over the value.
  OWSPFieldWriter tlv(uint16_t type, uint16_t length) {
    // The offset is taken before the buffer grows and the pointers after it, since resize may move
    // the bytes. For the same reason the returned writer must not be used after the next tlv()
    // call.
    const size_t at = bytes_.size();
    bytes_.resize(at + kOWSPTlvHeaderSize + length);
    OWSPFieldWriter header(bytes_.data() + at);
    header.u16(0, type);
    header.u16(2, length);
    return OWSPFieldWriter(bytes_.data() + at + kOWSPTlvHeaderSize);
  }
  // R supplies both its size and its layout: writeTo must stay within kSize bytes, and kSize must
  // fit the 16-bit length field.
  template <class R>
  void record(uint16_t type, const R& r) {
    OWSPFieldWriter w = tlv(type, static_cast<uint16_t>(R::kSize));
    r.writeTo(w, 0);
  }
  // The length leaves out its own four bytes and is stored high byte first: a packet of 20 bytes
  // in all begins 00 00 00 10. The bytes are moved out, so the writer is spent afterwards; the &&
  // qualifier makes callers show this with std::move.
  OWSPPacket finish() && {
    const uint32_t length = static_cast<uint32_t>(bytes_.size() - 4);
    bytes_[0] = static_cast<uint8_t>(length >> 24);
    bytes_[1] = static_cast<uint8_t>(length >> 16);
    bytes_[2] = static_cast<uint8_t>(length >> 8);
    bytes_[3] = static_cast<uint8_t>(length);
    return std::move(bytes_);
  }

 private:
  OWSPPacket bytes_;
};

TLV_V_VersionInfo version(uint16_t major, uint16_t minor) {
  TLV_V_VersionInfo v;
  v.versionMajor = major;
  v.versionMinor = minor;
  return v;
}

}  // namespace

OWSPPacket OWSPMessageBuilder::buildLoginRequest(const Device& device, int channel,
                                                 const OWSPSequenceSource* connection) const {
  TLV_V_LoginRequest login;
  owspSetText(login.userName, sizeof login.userName, device.userName());
  owspSetText(login.password, sizeof login.password, device.password());
  login.deviceId = static_cast<uint32_t>(device.deviceId());
  login.flag = 0;
  // Only the low 8 bits are sent, so channel has to lie within 0 to 255.
  login.channel = static_cast<uint8_t>(channel);

  PacketWriter packet(sequenceOf(connection));
  packet.record(kTlvVersionInfo, version(3, 7));
  packet.record(kTlvLoginRequest, login);
  return std::move(packet).finish();
}

OWSPPacket OWSPMessageBuilder::buildLoginRequestExtend(const Device& device, int channel, int mode,
                                                       int type,
                                                       const OWSPSequenceSource* /*connection*/) const {
  TLV_V_LoginRequestEx login;
  if (device.encryptType() == 0) {
    owspSetText(login.userName, sizeof login.userName, device.userName());
    owspSetText(login.password, sizeof login.password, device.password());
  }
  login.deviceId = static_cast<uint32_t>(device.deviceId());
  login.loginVersion = 2;
  login.channelMask = TQUtility::maskForChannel(channel);
  login.connectMode = static_cast<uint8_t>(mode);
  login.streamKind = static_cast<uint8_t>(type);

  PacketWriter packet(extendedLoginSequence.fetch_add(1));
  packet.record(kTlvVersionInfo, version(5, 0));
  packet.record(kTlvLoginRequest, login);
  return std::move(packet).finish();
}

std::optional<OWSPPacket> OWSPMessageBuilder::buildPtzControlRequest(
    const TLV_V_PTZControlRequest* request, const ControlArgData* argument,
    const OWSPSequenceSource* connection) const {
  if (!request) {
    SLOG_ERROR("NULL PTZ control request");
    return std::nullopt;
  }
  // Only channel and cmdCode are taken from the caller's record. deviceId is sent as 0, and size
  // is worked out from whether there is an argument, so the caller's values for these two have no
  // effect.
  TLV_V_PTZControlRequest ptz;
  ptz.deviceId = 0;
  ptz.channel = request->channel;
  ptz.cmdCode = request->cmdCode;
  ptz.size = argument ? static_cast<uint16_t>(ControlArgData::kSize) : 0;

  PacketWriter packet(sequenceOf(connection));
  // Record and argument share a single TLV, with the argument directly behind the record, so the
  // length must cover both. That is why tlv() is called here instead of record(), which makes room
  // for one record only.
  const size_t valueLength = TLV_V_PTZControlRequest::kSize + (argument ? ControlArgData::kSize : 0);
  OWSPFieldWriter w = packet.tlv(kTlvPTZControl, static_cast<uint16_t>(valueLength));
  ptz.writeTo(w, 0);
  if (argument) argument->writeTo(w, TLV_V_PTZControlRequest::kSize);
  return std::move(packet).finish();
}

OWSPPacket OWSPMessageBuilder::buildTalkRequest(int action, uint32_t deviceId,
                                                const OWSPSequenceSource* /*connection*/) const {
  TLV_V_TalkRequest talk;
  talk.deviceId = deviceId;
  talk.action = static_cast<uint8_t>(action);
  PacketWriter packet(1);
  packet.record(kTlvTalkRequest, talk);
  return std::move(packet).finish();
}

std::optional<OWSPPacket> OWSPMessageBuilder::buildAudioData(uint32_t channel, const uint8_t* data,
                                                             size_t dataSize, uint32_t length,
                                                             const OWSPSequenceSource* /*connection*/) const {
  if (!data) {
    SLOG_ERROR("NULL audio data!");
    return std::nullopt;
  }
  // length is the number of bytes to send and dataSize the number the caller holds: 320 with only
  // 160 at hand is refused, so the copy below cannot read past the data. kMaxAudioDataLength must
  // not exceed 65535, because length is cast to 16 bits for the TLV header. A length of 0 passes
  // and gives an empty data TLV.
  if (length > dataSize || length > kMaxAudioDataLength) {
    SLOG_ERROR("audio data of %u bytes refused (%zu at hand, at most %u)", length, dataSize,
               kMaxAudioDataLength);
    return std::nullopt;
  }
  TLV_V_AudioInfo info;
  info.channelId = static_cast<uint8_t>(channel);
  info.time = 200;
  PacketWriter packet(2);
  // The packet carries two TLVs, the info record first and the samples after it.
  packet.record(kTlvAudioInfo, info);
  OWSPFieldWriter w = packet.tlv(kTlvAudioData, static_cast<uint16_t>(length));
  w.bytes(0, reinterpret_cast<const char*>(data), length);
  return std::move(packet).finish();
}

OWSPPacket OWSPMessageBuilder::buildStreamType(uint32_t deviceId, uint32_t channel, int type,
                                               const OWSPSequenceSource* /*connection*/) const {
  TLV_V_StreamTypeRequest request;
  request.deviceId = deviceId;
  // The channel is narrowed to 16 bits here, whereas the login and audio records hold it in 8.
  request.channel = static_cast<uint16_t>(channel);
  request.streamType = static_cast<uint32_t>(type);
  PacketWriter packet(1);
  packet.record(kTlvStreamTypeRequest, request);
  return std::move(packet).finish();
}

std::optional<OWSPPacket> OWSPMessageBuilder::buildSearchRequest(
    const TLV_V_SearchFileRequest* request, const OWSPSequenceSource* /*connection*/) const {
  // The record is dereferenced below, so null has to be turned away first; its fields are sent as
  // the caller filled them.
  if (!request) {
    SLOG_ERROR("NULL search criteria input");
    return std::nullopt;
  }
  PacketWriter packet(2);
  packet.record(kTlvSearchFileRequest, *request);
  return std::move(packet).finish();
}

std::optional<OWSPPacket> OWSPMessageBuilder::buildPlayRecordRequest(
    const TLV_V_PlayRecordRequest* request, const OWSPSequenceSource* /*connection*/) const {
  if (!request) {
    SLOG_ERROR("NULL play record input!");
    return std::nullopt;
  }
  PacketWriter packet(2);
  packet.record(kTlvPlayRecordRequest, *request);
  return std::move(packet).finish();
}

// The three texts are copied into fixed-size fields of the record, so the views need to stay valid
// only during the call.
OWSPPacket OWSPMessageBuilder::buildWifiConfigRequest(std::string_view name, std::string_view ssid,
                                                      std::string_view password) {
  TLV_V_WifiConfigRequest request;
  owspSetText(request.name, sizeof request.name, name);
  owspSetText(request.ssid, sizeof request.ssid, ssid);
  owspSetText(request.password, sizeof request.password, password);
  request.value3 = 3;
  request.value1 = 1;
  PacketWriter packet(1);
  packet.record(kTlvWifiConfigRequest, request);
  return std::move(packet).finish();
}

OWSPPacket OWSPMessageBuilder::buildHeartbeatRequest() {
  PacketWriter packet(0);
  // The value is a single 32-bit zero, written straight through the writer from tlv() without a
  // record type.
  packet.tlv(kTlvHeartbeat, 4).u32(0, 0);
  return std::move(packet).finish();
}

}  // namespace samblor
