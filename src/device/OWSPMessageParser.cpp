/*
 * Runs a resumable state machine over received bytes: parseMessage consumes a chunk stage by
 * stage, and the stage and fill counters kept in the parser let the next call continue in the
 * middle of a header or value. Each completed TLV header goes to beginValue, which picks where the
 * value's bytes go; once they are all in, finishValue delivers a frame or hands a record to
 * finishRecord. Announcement records set the properties of the connection's working frame, so they
 * must come before the pieces they describe. A callback may reset the parser, and the parse loop
 * checks for that after each step that can call out.
 */
#include "device/OWSPMessageParser.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"

namespace samblor {

namespace {

// Each byte is widened to unsigned before the shift, so a first byte of 0x80 or more does not land
// in the sign bit of an int. Bytes 00 00 00 0C give 12.
uint32_t bigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The record size a known TLV's value is read into; 0 for types whose value is not a record.
size_t recordSize(uint16_t type) {
  // beginValue stores at most this many bytes in record_, whose size is that of TLV_V_FileInfo,
  // the largest record listed here. A larger record added to this list needs a larger
  // kMaxRecordSize.
  switch (type) {
    case kTlvVersionInfoAnswer:
    case kTlvVersionInfo: return TLV_V_VersionInfo::kSize;
    case kTlvLoginResponse: return TLV_V_LoginResponse::kSize;
    case kTlvDeviceInfo:
    case kTlvDeviceInfoEx: return TLV_V_DeviceInfo::kSize;
    case kTlvAudioInfo: return TLV_V_AudioInfo::kSize;
    case kTlvVideoFrameInfo: return TLV_V_VideoFrameInfo::kSize;
    case kTlvVideoFrameInfoEx: return TLV_V_VideoFrameInfoEx::kSize;
    case kTlvStreamDataFormat: return TLV_V_StreamDataFormat::kSize;
    case kTlvTalkResponse: return TLV_V_TalkResponse::kSize;
    case kTlvSearchFileResponse: return TLV_V_SearchFileResponse::kSize;
    case kTlvFileInfo: return TLV_V_FileInfo::kSize;
    case kTlvWifiConfigResponse: return TLV_V_WifiConfigResponse::kSize;
    default: return 0;
  }
}

// The end-of-record TLV carries no value, so its size is 0 like that of an unknown type. Without
// the exception beginValue would skip the rest of the packet and the delegate would not hear of
// the end.
bool isRecordType(uint16_t type) { return recordSize(type) != 0 || type == kTlvRecordEnd; }

// Called for results other than 1. An empty login response reads as result 0 and so ends up at the
// default, 2012.
int loginErrorCode(uint16_t result) {
  switch (result) {
    case 2: return 2004;   // wrong user name or password
    case 4: return 2006;
    case 5: return 2005;   // too many users
    case 24: return 2009;  // no video
    default: return 2012;
  }
}

}  // namespace

// Puts the state machine back to the start of a packet. The protocol version and the connection's
// working frames are left alone; a half-filled video frame gets no further middle or last pieces
// because assembling_ is off.
void OWSPMessageParser::resetDataBuffer() {
  stage_ = Stage::PacketHeader;
  headerFill_ = 0;
  bodyLeft_ = 0;
  tlvFill_ = 0;
  valueLeft_ = 0;
  recordFill_ = 0;
  recordWant_ = 0;
  assembling_ = false;
  // parseMessage compares this counter with its value on entry, which is how it notices a reset
  // made inside a callback.
  ++resets_;
}

// Goes further than resetDataBuffer by also overwriting the collected header and record bytes. The
// announced protocol version survives.
void OWSPMessageParser::stopParse() {
  resetDataBuffer();
  std::memset(header_, 0, sizeof header_);
  std::memset(tlvHeader_, 0, sizeof tlvHeader_);
  std::memset(record_, 0, sizeof record_);
}

// Every pass of the loop either consumes bytes or changes the stage. A chunk may end anywhere:
// with 3 bytes of a packet header received, headerFill_ stays 3 and the next call asks for the
// other 5.
int OWSPMessageParser::parseMessage(const uint8_t* data, size_t size, Device* device,
                                    OWSPConnection* connection) {
  if (!data) return 0;
  const uint64_t resetsAtStart = resets_;
  const uint8_t* p = data;
  size_t n = size;
  while (n > 0) {
    switch (stage_) {
      case Stage::PacketHeader: {
        if (headerFill_ < kOWSPPacketHeaderSize) {
          const size_t take = std::min<size_t>(kOWSPPacketHeaderSize - headerFill_, n);
          std::memcpy(header_ + headerFill_, p, take);
          headerFill_ += static_cast<uint32_t>(take);
          p += take;
          n -= take;
          break;
        }
        // The length word is judged once a byte beyond the packet header is at hand.
        const uint32_t length = bigEndian32(header_);
        headerFill_ = 0;
        // The length word counts the 4-byte sequence word after it, so less than 4 is impossible.
        // The stream has no marker to search for, so after a bad length the rest of the chunk is
        // dropped and the next call starts on a fresh packet header.
        if (length >= kOWSPMaxPacketLength || length < 4) {
          SLOG_WARN("OWSP: invalid packet length %u, buffered bytes dropped", length);
          resetDataBuffer();
          return 0;
        }
        // What remains after the sequence word is TLVs. A length of 12 leaves 8 bytes, enough for
        // one TLV header and a 4-byte value; a length of 4 leaves none and the next packet header
        // follows.
        bodyLeft_ = length - 4;
        nextInBody();
        break;
      }
      case Stage::TlvHeader: {
        const size_t take = std::min<size_t>(kOWSPTlvHeaderSize - tlvFill_, n);
        std::memcpy(tlvHeader_ + tlvFill_, p, take);
        tlvFill_ += static_cast<uint32_t>(take);
        // Cannot wrap below zero: nextInBody enters this stage only with at least a full TLV
        // header left in the body.
        bodyLeft_ -= static_cast<uint32_t>(take);
        p += take;
        n -= take;
        if (tlvFill_ < kOWSPTlvHeaderSize) break;
        tlvFill_ = 0;
        beginValue(device, connection);
        // A TLV without a value is reported from within beginValue, so a callback may already have
        // reset the parser here. The rest of the chunk then belongs to a stream that was given up.
        if (resets_ != resetsAtStart) return 0;
        break;
      }
      case Stage::Value: {
        const size_t take = std::min<size_t>(valueLeft_, n);
        switch (valueKind_) {
          case ValueKind::Record:
            // Bytes beyond the known record size are consumed but not stored, so a longer record
            // from a device still parses by its leading fields.
            if (recordFill_ < recordWant_) {
              const size_t keep = std::min<size_t>(recordWant_ - recordFill_, take);
              std::memcpy(record_ + recordFill_, p, keep);
              recordFill_ += static_cast<uint32_t>(keep);
            }
            break;
          case ValueKind::Video:
            if (connection) connection->frame().mutableBuffer().insert(
                connection->frame().mutableBuffer().end(), p, p + take);
            break;
          case ValueKind::Audio:
            if (connection) connection->audioFrame().mutableBuffer().insert(
                connection->audioFrame().mutableBuffer().end(), p, p + take);
            break;
          case ValueKind::Skip: break;
        }
        // The counters are lowered before finishValue runs its callbacks. A reset in a callback
        // sets them to 0, and subtracting afterwards would wrap them around.
        valueLeft_ -= static_cast<uint32_t>(take);
        bodyLeft_ -= static_cast<uint32_t>(take);
        p += take;
        n -= take;
        if (valueLeft_ == 0) {
          finishValue(device, connection);
          if (resets_ != resetsAtStart) return 0;
          nextInBody();
        }
        break;
      }
      case Stage::SkipBody: {
        const size_t take = std::min<size_t>(bodyLeft_, n);
        bodyLeft_ -= static_cast<uint32_t>(take);
        p += take;
        n -= take;
        if (bodyLeft_ == 0) stage_ = Stage::PacketHeader;
        break;
      }
    }
  }
  return 0;
}

// Where the walk goes after the packet header or a TLV value: the next TLV when its header fits
// in the body, else to the end of the packet.
void OWSPMessageParser::nextInBody() {
  // The body may end in 1 to 3 stray bytes, too few for a TLV header. They are skipped so the next
  // packet header is read from the right place.
  if (bodyLeft_ == 0)
    stage_ = Stage::PacketHeader;
  else if (bodyLeft_ < kOWSPTlvHeaderSize)
    stage_ = Stage::SkipBody;
  else
    stage_ = Stage::TlvHeader;
}

// Decides from the TLV header what happens to the value: the bytes go to a working frame, into
// record_, or are skipped. Without a connection media values are skipped but still counted, so the
// walk stays in step with the stream.
void OWSPMessageParser::beginValue(Device* device, OWSPConnection* connection) {
  // Little-endian, unlike the packet's length word: 6D 00 10 00 is type 109 with a value of 16
  // bytes.
  tlvType_ = static_cast<uint16_t>(tlvHeader_[0] | (tlvHeader_[1] << 8));
  uint32_t length = static_cast<uint32_t>(tlvHeader_[2] | (tlvHeader_[3] << 8));
  // A key frame in TLV 100 runs to the end of the packet whatever its length field says.
  if (tlvType_ == kTlvKeyFrameRest) length = bodyLeft_;
  if (length > bodyLeft_) {
    // The value would run past the packet: the walk of this packet ends.
    stage_ = Stage::SkipBody;
    if (bodyLeft_ == 0) stage_ = Stage::PacketHeader;
    return;
  }
  // Kept beside valueLeft_, which has counted down to 0 by the time finishValue needs the length
  // of the frame.
  valueLength_ = length;
  valueLeft_ = length;
  valueKind_ = ValueKind::Skip;

  MediaFrame* video = connection ? &connection->frame() : nullptr;
  switch (tlvType_) {
    case kTlvKeyFrameRest:
    case kTlvFrameWhole:
    case kTlvFrameWhole2:
    case kTlvKeyFrameWhole:
      // A whole frame replaces whatever was being assembled.
      assembling_ = false;
      if (video) {
        video->mutableBuffer().clear();
        // The capacity includes the padding, so adding that many bytes behind the frame later does
        // not make the buffer grow and move.
        video->mutableBuffer().reserve(length + MediaFrame::kPadding);
        valueKind_ = ValueKind::Video;
      }
      break;
    case kTlvKeyFrameFirst:
      assembling_ = false;
      if (video) {
        video->mutableBuffer().clear();
        video->setKeyFrame(true);
        // The length comes from the announcement before this piece. With 5000 announced, pieces of
        // 2000, 2000 and 1000 complete the frame. After a type 99 announcement it is 0, and the
        // pieces are refused.
        const uint32_t expected = video->frameLength();
        // Pieces can only add up to an announced length; anything else is dropped at once
        // instead of growing the buffer.
        if (expected != 0 && expected <= kMaxFrameLength && length <= expected) {
          video->mutableBuffer().reserve(expected + MediaFrame::kPadding);
          assembling_ = true;
          valueKind_ = ValueKind::Video;
        }
      }
      break;
    case kTlvFrameMiddle:
    case kTlvFrameMiddle2:
    case kTlvFrameLast:
    case kTlvFrameLast2:
      // An announcement alone also turns assembling_ on, so a non-key frame can start directly
      // with a middle piece. Once it is off, further pieces are skipped until the next
      // announcement or accepted first piece.
      if (assembling_ && video) {
        // Checked before any byte is stored, so the buffer does not outgrow the announced length.
        // One piece too many drops the whole frame.
        if (video->buffer().size() + length <= video->frameLength()) {
          valueKind_ = ValueKind::Video;
        } else {
          discardVideo(connection);
        }
      }
      break;
    case kTlvAudioData:
      if (connection) {
        MediaFrame& audio = connection->audioFrame();
        audio.mutableBuffer().clear();
        audio.mutableBuffer().reserve(length);
        valueKind_ = ValueKind::Audio;
      }
      break;
    default:
      if (!isRecordType(tlvType_)) {
        // Unknown type: the rest of this packet is ignored.
        stage_ = Stage::SkipBody;
        if (bodyLeft_ == 0) stage_ = Stage::PacketHeader;
        return;
      }
      valueKind_ = ValueKind::Record;
      // For the end-of-record TLV this is 0 and nothing is stored. A short value leaves
      // recordFill_ below the record size, and owspRead fills the missing fields with zeros.
      recordWant_ = static_cast<uint32_t>(std::min<size_t>(length, recordSize(tlvType_)));
      recordFill_ = 0;
      break;
  }
  stage_ = Stage::Value;
  // An empty value is completed here, as the Value stage would otherwise wait for another byte
  // before reporting it. If the callback resets the parser, bodyLeft_ is 0 and nextInBody picks
  // the packet header, which agrees with the reset.
  if (valueLeft_ == 0) {
    finishValue(device, connection);
    nextInBody();
  }
}

void OWSPMessageParser::finishValue(Device* device, OWSPConnection* connection) {
  MediaFrame* video = connection ? &connection->frame() : nullptr;
  switch (tlvType_) {
    case kTlvKeyFrameRest:
    case kTlvFrameWhole:
    case kTlvFrameWhole2:
    case kTlvKeyFrameWhole:
      if (!video) return;
      // A whole frame needs no announced size: its own value length becomes the frame length
      // before the readiness check.
      video->setFrameLength(valueLength_);
      video->setKeyFrame(tlvType_ == kTlvKeyFrameRest || tlvType_ == kTlvKeyFrameWhole);
      if (video->isDataReady()) deliverVideo(device, connection);
      return;
    case kTlvKeyFrameFirst:
    case kTlvFrameMiddle:
    case kTlvFrameMiddle2:
      // The bytes are already in the working frame; the last piece triggers the delivery.
      return;
    case kTlvFrameLast:
    case kTlvFrameLast2:
      // The pieces were refused or dropped earlier, so there is nothing to deliver.
      if (!assembling_ || !video) return;
      assembling_ = false;
      if (video->isDataReady()) {
        deliverVideo(device, connection);
      } else {
        video->mutableBuffer().clear();  // pieces that do not add up: dropped
      }
      return;
    case kTlvAudioData:
      if (!connection) return;
      connection->audioFrame().setFrameLength(valueLength_);
      if (connection->audioFrame().isDataReady()) deliverAudio(device, connection);
      return;
    default:
      finishRecord(device, connection);
      return;
  }
}

// Reads the collected bytes as the record for the TLV type and reports it. The protocol version
// and the frame properties are kept even when there is no client to tell.
void OWSPMessageParser::finishRecord(Device* device, OWSPConnection* connection) {
  DeviceClientDelegate* client = connection ? connection->client() : nullptr;
  const int tag = connection ? connection->tag() : 0;
  const uint8_t* value = record_;
  const size_t have = recordFill_;
  switch (tlvType_) {
    case kTlvVersionInfoAnswer:
    case kTlvVersionInfo: {
      const auto info = owspRead<TLV_V_VersionInfo>(value, have);
      // Stored before the callback, so a delegate that asks the parser for the version already
      // gets the new one.
      _mainVersion = info.versionMajor;
      _subVersion = info.versionMinor;
      if (client) client->deviceDidReceiveVersionInfo(device, info, tag);
      break;
    }
    case kTlvLoginResponse: {
      const auto resp = owspRead<TLV_V_LoginResponse>(value, have);
      SLOG_INFO("OWSP: login result %u (reserved %u)", resp.result, resp.reserve);
      if (!client) break;
      if (resp.result == 1)
        client->deviceDidLogin(device, tag);
      else
        client->deviceFailedLogin(device, Error(kDVRClientErrorDomain, loginErrorCode(resp.result)), tag);
      break;
    }
    case kTlvDeviceInfo:
    case kTlvDeviceInfoEx:
      if (client) client->deviceDidReceiveDeviceInfo(device, owspRead<TLV_V_DeviceInfo>(value, have), tag);
      break;
    case kTlvAudioInfo: {
      if (!connection) break;
      const auto info = owspRead<TLV_V_AudioInfo>(value, have);
      MediaFrame& audio = connection->audioFrame();
      // These properties stay on the working audio frame and go out with the audio data that
      // follows. The length stays 0 until that data has arrived.
      audio.setChannel(info.channelId);
      audio.setTimestamp(info.time);
      audio.setIsVideo(false);
      audio.setFrameLength(0);
      break;
    }
    case kTlvVideoFrameInfo:
    case kTlvVideoFrameInfoEx: {
      if (!connection) break;
      // Both types are read as the longer record because their first 12 bytes have the same
      // layout. For type 99 at most 12 bytes were collected, so dataSize reads 0.
      const auto info = owspRead<TLV_V_VideoFrameInfoEx>(value, have);
      MediaFrame& video = connection->frame();
      video.setChannel(info.channelId);
      video.setFrameIndex(static_cast<int32_t>(info.frameIndex));
      video.setTimestamp(info.time);
      video.setIsVideo(true);
      // An announced frame starts empty and is a key frame only when a key-frame TLV says so.
      video.mutableBuffer().clear();
      video.setKeyFrame(false);
      video.setFrameLength(tlvType_ == kTlvVideoFrameInfoEx ? info.dataSize : 0);
      // An announcement above 16 MiB (16777216 bytes) turns assembly off, so the pieces that
      // follow are skipped without reserving memory for them.
      assembling_ = video.frameLength() <= kMaxFrameLength;
      if (!assembling_) SLOG_WARN("OWSP: announced frame of %u bytes refused", video.frameLength());
      break;
    }
    case kTlvStreamDataFormat:
      if (client) client->deviceDidReceiveStreamFormat(device, owspRead<TLV_V_StreamDataFormat>(value, have), tag);
      break;
    case kTlvTalkResponse:
      if (client) client->deviceDidReceiveTalkResp(device, owspRead<TLV_V_TalkResponse>(value, have), tag);
      break;
    case kTlvSearchFileResponse:
      if (client) client->deviceDidReceiveSearchResp(device, owspRead<TLV_V_SearchFileResponse>(value, have), tag);
      break;
    case kTlvFileInfo:
      if (client) client->deviceDidReceiveFileInfo(device, owspRead<TLV_V_FileInfo>(value, have), tag);
      break;
    case kTlvRecordEnd:
      if (client) client->devicedidRcvRecordend(device);
      break;
    case kTlvWifiConfigResponse:
      if (client) client->deviceDidRecvWIFIRSP(device, owspRead<TLV_V_WifiConfigResponse>(value, have), tag);
      break;
    default: break;
  }
}

namespace {

// A delivered frame: the working frame's properties and its bytes, taken without copying; the
// working frame keeps its properties and starts the next frame empty.
std::shared_ptr<MediaFrame> takeFrame(MediaFrame& working, bool isVideo) {
  auto out = std::make_shared<MediaFrame>();
  // The properties are copied rather than moved, since later frames may arrive without a new
  // announcement and then reuse them.
  out->setFrameLength(working.frameLength());
  out->setFrameIndex(working.frameIndex());
  out->setTimestamp(working.timestamp());
  out->setChannel(working.channel());
  out->setKeyFrame(working.keyFrame());
  out->setIsVideo(isVideo);
  out->setWidth(working.width());
  out->setHeight(working.height());
  out->setBuffer(working.takeBuffer());
  if (isVideo) out->padForDecoder();  // the decoder reads the bytes in place
  return out;
}

}  // namespace

// The connection must not be null; finishValue makes sure of it. Without a client the bytes stay
// in the working frame until the next frame clears it.
void OWSPMessageParser::deliverVideo(Device* device, OWSPConnection* connection) {
  DeviceClientDelegate* client = connection->client();
  if (!client) return;
  client->deviceDidReceiveVideoFrame(device, takeFrame(connection->frame(), true), connection->tag());
}

void OWSPMessageParser::deliverAudio(Device* device, OWSPConnection* connection) {
  DeviceClientDelegate* client = connection->client();
  if (!client) return;
  client->deviceDidReceiveAudioFrame(device, takeFrame(connection->audioFrame(), false), connection->tag());
}

// Drops the pieces collected so far but leaves the frame's other properties, which the next
// announcement overwrites.
void OWSPMessageParser::discardVideo(OWSPConnection* connection) {
  assembling_ = false;
  if (connection) connection->frame().mutableBuffer().clear();
}

}  // namespace samblor
