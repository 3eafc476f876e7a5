#pragma once
// What the camera Wi-Fi setting tells its screen. wifididConfig carries the camera's answer;
// wifiSettingDidFail says why no answer came (the screen stops its spinner and says so). Calls
// arrive on the setting's threads, never on the main thread; at most one of the two per search.

namespace samblor {

enum class SettingFailure {
  InvalidInput,    // no device id, no network name, or a text over 32 bytes
  NoNetwork,       // not joined to any network (the connection gate refused)
  NoSocket,        // no UDP socket for the search
  CameraNotFound,  // no answer from the picked camera within the search time
  ConnectFailed,   // the camera answered the search but its SCT connection did not open
  LinkLost,        // the connection dropped before the camera answered the setting
  NoAnswer,        // the connection stayed, but the camera did not answer the setting in time
};

class SettingDelegate {
 public:
  virtual ~SettingDelegate() = default;
  // The camera's answer: YES for result 1 or 48.
  virtual void wifididConfig(bool success) = 0;
  virtual void wifiSettingDidFail(SettingFailure /*failure*/) {}
};

// The string-table key that tells the user about a failure.
const char* settingFailureKey(SettingFailure failure);

}  // namespace samblor
