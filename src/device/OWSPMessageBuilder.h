#pragma once
// Builds the OWSP requests the app sends, each as one complete packet (length word, sequence
// word, TLVs). Holds no state apart from the process-wide sequence counter of extended logins.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "device/OWSPTypes.h"

namespace samblor {

class Device;

// What a connection offers the builder: the sequence number of a packet sent on it.
class OWSPSequenceSource {
 public:
  virtual ~OWSPSequenceSource() = default;
  virtual uint32_t sequenceNumber() const = 0;
};

using OWSPPacket = std::vector<uint8_t>;

class OWSPMessageBuilder {
 public:
  // Longest talk-back chunk an audio data packet carries.
  static constexpr uint32_t kMaxAudioDataLength = 2024;

  // Short login (76 bytes): version 3.7 and the device's user name, password, id and channel.
  // The sequence is the connection's, 0 without one.
  OWSPPacket buildLoginRequest(const Device& device, int channel,
                               const OWSPSequenceSource* connection = nullptr) const;
  // Extended login (88 bytes): version 5.0; name and password only when the device's
  // encryptType is 0; the channel as a mask. Sequence: 0 for the first of the process, then +1.
  OWSPPacket buildLoginRequestExtend(const Device& device, int channel, int mode, int type,
                                     const OWSPSequenceSource* connection = nullptr) const;
  // PTZ: 36 bytes with an argument, 20 without; none without a request. The request's first
  // word is sent as 0 and its argument length follows the argument.
  std::optional<OWSPPacket> buildPtzControlRequest(const TLV_V_PTZControlRequest* request,
                                                   const ControlArgData* argument,
                                                   const OWSPSequenceSource* connection = nullptr) const;
  // Talk (20 bytes): action 1 start, 2 stop.
  OWSPPacket buildTalkRequest(int action, uint32_t deviceId,
                              const OWSPSequenceSource* connection = nullptr) const;
  // Audio data (length + 24 bytes): the first `length` bytes of `data`, time stamp 200. None when
  // the data is missing, shorter than `length`, or longer than kMaxAudioDataLength.
  std::optional<OWSPPacket> buildAudioData(uint32_t channel, const uint8_t* data, size_t dataSize,
                                           uint32_t length,
                                           const OWSPSequenceSource* connection = nullptr) const;
  // Stream type (24 bytes).
  OWSPPacket buildStreamType(uint32_t deviceId, uint32_t channel, int type,
                             const OWSPSequenceSource* connection = nullptr) const;
  // Record search (92 bytes) and play record (308 bytes): the caller's record unchanged; none
  // without one.
  std::optional<OWSPPacket> buildSearchRequest(const TLV_V_SearchFileRequest* request,
                                               const OWSPSequenceSource* connection = nullptr) const;
  std::optional<OWSPPacket> buildPlayRecordRequest(const TLV_V_PlayRecordRequest* request,
                                                   const OWSPSequenceSource* connection = nullptr) const;

  // The two packets of the camera Wi-Fi set-up. Wi-Fi configuration (116 bytes): name, network
  // name and password, each cut to 32 bytes. Heartbeat (16 bytes).
  static OWSPPacket buildWifiConfigRequest(std::string_view name, std::string_view ssid,
                                           std::string_view password);
  static OWSPPacket buildHeartbeatRequest();
};

}  // namespace samblor
