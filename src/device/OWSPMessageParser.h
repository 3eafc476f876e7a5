#pragma once
// Turns the byte stream of one device connection into OWSP packets, walks their TLVs, assembles
// video and audio frames and reports everything to the connection's DeviceClientDelegate.
//
// The stream is cut as it arrives: packet and TLV headers and the small records are collected in
// the parser, while the bytes of a frame go straight from the received chunk into the
// connection's working frame, and a complete frame is handed on without another copy. So a chunk
// of any size is taken whole and no complete packet is ever lost to a full buffer.
//
// Used by one thread at a time (the one delivering the connection's data); no lock.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/DeviceClientDelegate.h"
#include "device/MediaFrame.h"
#include "device/OWSPTypes.h"

namespace samblor {

class Device;

// What the parser reads from the connection whose stream it parses.
class OWSPConnection {
 public:
  virtual ~OWSPConnection() = default;
  // Receives the callbacks; none = nothing is reported.
  virtual DeviceClientDelegate* client() const = 0;
  // Passed as the tag of the callbacks.
  virtual int tag() const = 0;
  // Working frame in which this connection's video frames are assembled.
  virtual MediaFrame& frame() = 0;
  // Working frame of its audio: kept apart, so audio between the pieces of a video frame leaves
  // the video frame alone.
  virtual MediaFrame& audioFrame() = 0;
};

// The connection state in its simplest form, for owners that have nothing more to add.
class OWSPBasicConnection : public OWSPConnection {
 public:
  OWSPBasicConnection() { audioFrame_.setIsVideo(false); }
  DeviceClientDelegate* client() const override { return client_; }
  void setClient(DeviceClientDelegate* client) { client_ = client; }
  int tag() const override { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  MediaFrame& frame() override { return frame_; }
  MediaFrame& audioFrame() override { return audioFrame_; }

 private:
  DeviceClientDelegate* client_ = nullptr;
  int tag_ = 0;
  MediaFrame frame_;
  MediaFrame audioFrame_;
};

class OWSPMessageParser {
 public:
  // Bound on a frame assembled from pieces: its announced length may not exceed this.
  static constexpr uint32_t kMaxFrameLength = 16u << 20;

  OWSPMessageParser() = default;
  OWSPMessageParser(const OWSPMessageParser&) = delete;
  OWSPMessageParser& operator=(const OWSPMessageParser&) = delete;

  // Takes the received bytes and reports every TLV they complete. `device` is passed through as
  // the callbacks' first argument. Returns 0.
  int parseMessage(const uint8_t* data, size_t size, Device* device, OWSPConnection* connection);
  int parseMessage(const std::vector<uint8_t>& data, Device* device, OWSPConnection* connection) {
    return parseMessage(data.data(), data.size(), device, connection);
  }

  // Discards everything buffered, so the next connection starts with an empty buffer. Safe to
  // call from inside a callback: the rest of the chunk being parsed is then dropped.
  void stopParse();
  // Drops the buffered bytes.
  void resetDataBuffer();

  // Protocol version last announced by the device (TLV 39/40); 5.0 until then.
  int mainVersion() const { return _mainVersion; }
  int subVersion() const { return _subVersion; }

 private:
  enum class Stage : uint8_t { PacketHeader, TlvHeader, Value, SkipBody };
  enum class ValueKind : uint8_t { Record, Video, Audio, Skip };

  static constexpr size_t kMaxRecordSize = TLV_V_FileInfo::kSize;

  void beginValue(Device* device, OWSPConnection* connection);
  void finishValue(Device* device, OWSPConnection* connection);
  void nextInBody();
  void finishRecord(Device* device, OWSPConnection* connection);
  void deliverVideo(Device* device, OWSPConnection* connection);
  void deliverAudio(Device* device, OWSPConnection* connection);
  void discardVideo(OWSPConnection* connection);

  int _mainVersion = 5;
  int _subVersion = 0;

  Stage stage_ = Stage::PacketHeader;
  uint8_t header_[kOWSPPacketHeaderSize] = {};
  uint32_t headerFill_ = 0;
  uint32_t bodyLeft_ = 0;  // bytes of the current packet body not yet consumed

  uint8_t tlvHeader_[kOWSPTlvHeaderSize] = {};
  uint32_t tlvFill_ = 0;
  uint16_t tlvType_ = 0;
  uint32_t valueLength_ = 0;
  uint32_t valueLeft_ = 0;
  ValueKind valueKind_ = ValueKind::Skip;

  uint8_t record_[kMaxRecordSize] = {};
  uint32_t recordWant_ = 0;
  uint32_t recordFill_ = 0;

  // A frame announced by 99/109 or begun by a first piece is being assembled from pieces.
  bool assembling_ = false;
  // Bumped by every reset, so a reset from inside a callback ends the chunk being parsed.
  uint64_t resets_ = 0;
};

}  // namespace samblor
