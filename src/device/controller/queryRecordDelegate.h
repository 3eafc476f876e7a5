#pragma once
// The remote record list's side of a record-search connection. Every operation is optional.

#include <string>

#include "device/OWSPTypes.h"

namespace samblor {

class Device;

class queryRecordDelegate {
 public:
  virtual ~queryRecordDelegate() = default;
  // A path is open: the list then asks for the record-search login.
  virtual void queryRemoteRecorddidConnect(const std::string& /*udid*/, int /*deviceId*/) {}
  // The login was accepted: the list then sends its search.
  virtual void queryRemoteRecord() {}
  virtual void deviceDidReceiveSearchResp(Device* /*device*/, const TLV_V_SearchFileResponse& /*resp*/,
                                          int /*tag*/) {}
  virtual void deviceDidReceiveFileInfo(Device* /*device*/, const TLV_V_FileInfo& /*info*/, int /*tag*/) {}
  virtual void queryRemoteRecorddiddisConnect() {}
};

}  // namespace samblor
