/*
 * Turns a device id, plus two addresses for a relayed punch, into complete byte vectors: one fixed
 * body record is filled and encodeQCMessage puts the 4-byte header in front. A text id becomes the
 * fixed field the builders take in makeQCDeviceId, which may refuse it. No state is kept between
 * calls, so their order is free.
 */
#include "net/cloud/QCMessageBuilder.h"

namespace samblor {
namespace {

std::vector<uint8_t> idMessage(uint16_t type, const QCDeviceId& id) {
  QelDeviceIdBody body;
  body.deviceId = id;
  return encodeQCMessage(type, body);
}

std::vector<uint8_t> failedMessage(uint16_t type, const QCDeviceId& id) {
  QelFailedConnBody body;
  body.deviceId = id;
  body.reserved.set(0);
  return encodeQCMessage(type, body);
}

}  // namespace

std::optional<QCDeviceId> makeQCDeviceId(std::string_view udid) {
  if (udid.empty()) return std::nullopt;
  std::string ascii;
  ascii.reserve(udid.size());
  for (size_t i = 0; i < udid.size(); ++i) {
    const auto c = static_cast<unsigned char>(udid[i]);
    if (c == 0) return std::nullopt;
    if (c < 0x80) {
      ascii.push_back(static_cast<char>(c));
      continue;
    }
    // One '?' per UTF-8 character, as a lossy ASCII conversion gives.
    ascii.push_back('?');
    while (i + 1 < udid.size() && (static_cast<unsigned char>(udid[i + 1]) & 0xC0) == 0x80) ++i;
  }
  QCDeviceId id;
  // The limit counts bytes after the conversion: 31 letters and one two-byte character are 33
  // bytes in udid but 32 here, and pass.
  if (!id.set(ascii, 32)) return std::nullopt;
  return id;
}

namespace QCMessages {

std::vector<uint8_t> externalAddressRequest(const QCDeviceId& id) { return idMessage(kQCExternalAddrRequest, id); }

std::vector<uint8_t> punch(const QCDeviceId& id) { return idMessage(kQCPunch, id); }

std::vector<uint8_t> punchRelayRequest(const QCDeviceId& id, std::string_view destAddress, uint16_t destPort,
                                       std::string_view srcAddress, uint16_t srcPort) {
  QelPunchRelayRequest body;
  body.deviceId = id;
  body.zero.set(0);
  if (!body.destAddress.set(destAddress, 15) || !body.srcAddress.set(srcAddress, 15)) return {};
  body.destPort.set(destPort);
  body.srcPort.set(srcPort);
  return encodeQCMessage(kQCPunchRelayRequest, body);
}

std::vector<uint8_t> lanSearchProbe() {
  QelDeviceIdBody body;
  // The record has no initial values, so without this the probe would carry leftover stack bytes
  // as an id.
  std::memset(&body, 0, sizeof body);
  return encodeQCMessage(kQCLanSearchProbe, body);
}

}  // namespace QCMessages

std::vector<uint8_t> QCMessageBuilder::buildMsgForOpenQSConnectionRequest(const QCDeviceId& deviceId) const {
  return idMessage(kQCOpenConnRequest, deviceId);
}

std::vector<uint8_t> QCMessageBuilder::buildMsgForFailedUPNPQSConnectionRequest(const QCDeviceId& deviceId) const {
  return failedMessage(kQCFailedUPNPConnRequest, deviceId);
}

std::vector<uint8_t> QCMessageBuilder::buildMsgForFailedUDTQSConnectionRequest(const QCDeviceId& deviceId) const {
  return failedMessage(kQCFailedUDTConnRequest, deviceId);
}

std::vector<uint8_t> QCMessageBuilder::buildMsgForDSRequest(const QCDeviceId& deviceId) const {
  return idMessage(kQCDistributionRequest, deviceId);
}

}  // namespace samblor
