#pragma once
// What the OWSP parser reports about one device connection. Every operation is optional: the
// defaults do nothing. `tag` is the connection's tag (10 main, 100 backup in a device
// controller), so an owner of two connections tells them apart.

#include <memory>

#include "device/MediaFrame.h"
#include "device/OWSPTypes.h"
#include "platform/Error.h"

namespace samblor {

class Device;

// The domain of login refusals.
inline constexpr const char* kDVRClientErrorDomain = "DVRClientErrorDomain";

class DeviceClientDelegate {
 public:
  virtual ~DeviceClientDelegate() = default;

  // TLV 39 or 40.
  virtual void deviceDidReceiveVersionInfo(Device* /*device*/, const TLV_V_VersionInfo& /*info*/,
                                           int /*tag*/) {}
  // TLV 42 with result 1.
  virtual void deviceDidLogin(Device* /*device*/, int /*tag*/) {}
  // TLV 42 with any other result: "DVRClientErrorDomain" 2004, 2005, 2006, 2009 or 2012.
  virtual void deviceFailedLogin(Device* /*device*/, const Error& /*error*/, int /*tag*/) {}
  // TLV 70 or 71.
  virtual void deviceDidReceiveDeviceInfo(Device* /*device*/, const TLV_V_DeviceInfo& /*info*/,
                                          int /*tag*/) {}
  // A complete video frame, the receiver's own (it may keep the pointer).
  virtual void deviceDidReceiveVideoFrame(Device* /*device*/,
                                          std::shared_ptr<const MediaFrame> /*frame*/, int /*tag*/) {}
  // TLV 98.
  virtual void deviceDidReceiveAudioFrame(Device* /*device*/,
                                          std::shared_ptr<const MediaFrame> /*frame*/, int /*tag*/) {}
  // TLV 203.
  virtual void deviceDidReceiveStreamFormat(Device* /*device*/,
                                            const TLV_V_StreamDataFormat& /*format*/, int /*tag*/) {}
  // TLV 332.
  virtual void deviceDidReceiveTalkResp(Device* /*device*/, const TLV_V_TalkResponse& /*resp*/,
                                        int /*tag*/) {}
  // TLV 334.
  virtual void deviceDidReceiveSearchResp(Device* /*device*/,
                                          const TLV_V_SearchFileResponse& /*resp*/, int /*tag*/) {}
  // TLV 335.
  virtual void deviceDidReceiveFileInfo(Device* /*device*/, const TLV_V_FileInfo& /*info*/,
                                        int /*tag*/) {}
  // TLV 354: the recorded file being played has ended.
  virtual void devicedidRcvRecordend(Device* /*device*/) {}
  // TLV 436.
  virtual void deviceDidRecvWIFIRSP(Device* /*device*/, const TLV_V_WifiConfigResponse& /*resp*/,
                                    int /*tag*/) {}
};

}  // namespace samblor
