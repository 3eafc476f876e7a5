#pragma once
// What a device controller tells the view that shows its channel. Every operation is optional.
// Calls arrive on the controller's threads (the decoder queue for pictures, a connection or
// work queue for the rest); a view that touches widgets posts to the main queue itself.

#include <memory>
#include <string>
#include <vector>

#include "device/YUVPicture.h"

namespace samblor {

class renderDelegate {
 public:
  virtual ~renderDelegate() = default;
  virtual void reset() {}
  // One decoded picture: planar YUV 4:2:0 (its tight bytes on request).
  virtual void renderShow(std::shared_ptr<const YUVPicture> /*picture*/, int /*frameWidth*/,
                          int /*frameHeight*/, int /*framerate*/) {}
  // The connection failed or ended; the text is already looked up in the string table.
  virtual void renderFailed(const std::string& /*text*/) {}
  // The channel title is known.
  virtual void renderShowText(const std::string& /*text*/) {}
  // The device answered a talk request.
  virtual void renderTalkGetRsp(bool /*accepted*/) {}
  // The recording ended by itself (the file could not be written); the text says so.
  virtual void renderRecordStopped(const std::string& /*text*/) {}
  // The device's online state or channel count changed.
  virtual void reloadButton(bool /*unused*/) {}
  virtual void recieveDataLength(int /*length*/, int /*packetNum*/, int /*mode*/, const std::string& /*ip*/,
                                 int /*port*/, const std::string& /*tcpIP*/, int /*tcpport*/) {}
};

}  // namespace samblor
