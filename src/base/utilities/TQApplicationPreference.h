#pragma once
// The application preferences, read once at launch from "configuration.plist" in the configuration
// folder (never written), the live-view counts derived from them, the user-default keys, and the
// two secrets that belong with the user defaults (the remembered account password and the guest
// device's password), which live in the credential store instead.
//
// Properties are guarded by a lock of their own, so any thread may read them; codecLock() is the
// process-wide lock under which video decoders open and close their codec.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/utilities/ConnectionRecord.h"

namespace samblor {

namespace UserDefaultKey {
inline constexpr const char* kToken = "token";
inline constexpr const char* kLogin = "login";
inline constexpr const char* kSwitch = "switch";
inline constexpr const char* kUi = "ui";
inline constexpr const char* kUd = "ud";
inline constexpr const char* kFirstStart = "firstStart";
inline constexpr const char* kAppVersion = "appversion";
inline constexpr const char* kTmpDevArr = "tmpdvArr";
inline constexpr const char* kWname = "wname";
inline constexpr const char* kAppleLanguages = "AppleLanguages";
// Where earlier versions kept the remembered password in clear; moved out when first read.
inline constexpr const char* kLegacyPassword = "up";
}  // namespace UserDefaultKey

// The guest-look device of "tmpdvArr": [name, cloud id, user name, password, channel count].
struct TemporaryDevice {
  std::string name;
  std::string udid;
  std::string userName;
  std::string password;
  int channelNum = 1;
};

class TQApplicationPreference {
 public:
  static TQApplicationPreference& sharedInstance();
  TQApplicationPreference() = default;

  // Reads "configuration.plist" from the configuration folder; see loadApplicationPreferenceFrom.
  bool loadApplicationPreference();
  // YES when `path` read as a dictionary (every key then replaces its property; the history gets
  // the file's entries). A missing file sets the layout style for the idiom (2 pad, 1 phone) and
  // gives NO; an unreadable one changes nothing and gives NO.
  bool loadApplicationPreferenceFrom(const std::string& path, bool padIdiom);

  void setLayoutStyle(int style);
  int layoutStyle() const;
  int numberOfLiveViews() const;
  static int numberOfLiveViewsForStyle(int style);
  static int historyLengthForStyle(int style);
  int maxNumberOfLiveViews() const;
  static bool isPadIdiom();  // the "idiom" setting is "pad"

  std::vector<ConnectionRecord> connectionHistory() const;
  // The entry at `index`, or (-1, -1) past the end.
  ConnectionRecord historyAt(size_t index) const;
  void setHistoryAt(size_t index, ConnectionRecord record);  // ignored past the end

  int livePreference() const;
  void setLivePreference(int v);
  bool autoPlay() const;
  void setAutoPlay(bool v);
  bool skipHomePage() const;
  void setSkipHomePage(bool v);
  bool showAdReminder() const;
  void setShowAdReminder(bool v);
  bool hideAd() const;
  void setHideAd(bool v);
  int modePreference() const;
  void setModePreference(int v);
  bool isFullScreen() const;
  void setIsFullScreen(bool v);
  bool isInnerGetMain() const;
  void setIsInnerGetMain(bool v);
  int devicecount() const;
  void setDevicecount(int v);
  int camcount() const;
  void setCamcount(int v);
  int64_t connectlbstime() const;
  void setConnectlbstime(int64_t v);
  std::optional<std::string> ipstr() const;
  void setIpstr(std::optional<std::string> v);

  std::mutex& codecLock() { return codecLock_; }

  // The remembered account password (credential store). A value found under the user default
  // "up" is moved into the store and removed from the defaults once the store has it. When no
  // store answers, the password is kept for this process only.
  static std::string rememberedPassword();
  static bool setRememberedPassword(const std::string& password);

  // "tmpdvArr" with the password kept in the credential store (its slot in the array stays "").
  static std::optional<TemporaryDevice> temporaryDevice();
  static bool setTemporaryDevice(const TemporaryDevice& device);

 private:
  void setLayoutStyleLocked(int style);

  mutable std::mutex mutex_;
  std::mutex codecLock_;
  int layoutStyle_ = 2;
  int livePreference_ = 0;
  std::vector<ConnectionRecord> history_;
  bool autoPlay_ = false;
  bool skipHomePage_ = false;
  bool showAdReminder_ = true;
  bool hideAd_ = false;
  int modePreference_ = 0;
  bool isFullScreen_ = false;
  bool isInnerGetMain_ = false;
  int devicecount_ = 0;
  int camcount_ = 0;
  int64_t connectlbstime_ = 0;
  std::optional<std::string> ipstr_;
};

}  // namespace samblor
