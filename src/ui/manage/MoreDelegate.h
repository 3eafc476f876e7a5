#pragma once
// What the More menu asks of the screen that holds it (the main screen). Every operation is
// optional; a holder overrides those whose screens it can open.

namespace samblor {

class MoreDelegate {
 public:
  virtual ~MoreDelegate() = default;
  virtual void pushToDeviceListView() {}
  virtual void pushtoMessagesView() {}
  virtual void pushToFileView() {}
  virtual void pushToRemoteReord() {}
  virtual void pushToWifiSetView() {}
  virtual void addHelpView() {}
  virtual void logoutFromServer() {}
};

}  // namespace samblor
