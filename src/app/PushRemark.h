#pragma once
// What a push's remark says: its kind (the markers are whole ";" fields, the alarm is the remark
// that begins with the alarm key and "|", so a device name cannot turn one kind into another),
// the alert tag of each kind, and the data the answers use. No Qt: tests and the fuzz target
// drive it directly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace samblor {

namespace PushRemark {

enum class Kind { FriendRequest, FriendAdded, SignIn, Share, Alarm, DeviceDeleted, FriendDeleted, Other };

// Alert tags of the kinds.
inline constexpr int kTagFriendRequest = 1000;
inline constexpr int kTagFriendAdded = 1001;
inline constexpr int kTagSignIn = 1002;
inline constexpr int kTagShare = 1003;
inline constexpr int kTagOther = 1004;
inline constexpr int kTagAlarm = 1005;
inline constexpr int kTagDeviceDeleted = 1006;

// A remark longer than this is not read (it is still stored, cut to this size).
inline constexpr size_t kMaxRemark = 4096;

Kind kindOf(std::string_view remark, std::string_view alarmKey);
int tagFor(Kind kind);

// Field `index` of the ";" fields with `prefix` removed ("ud=", "ui=", "id="); empty when the
// field is missing or does not begin with the prefix.
std::string field(std::string_view remark, size_t index, std::string_view prefix);
// The device id of a share ("id=<decimal>" in field 1); none without one.
std::optional<int> sharedDeviceId(std::string_view remark);

struct Alarm {
  std::string udid;
  int channel = 0;
};
// The alarm's cloud id (field 1) and channel (field 2) of at least 6 "|" fields; none otherwise.
std::optional<Alarm> alarmOf(std::string_view remark);
// A channel the device has (a count of 0 means not reported yet: channel 0 only).
bool channelValid(int channel, int channelNum);

}  // namespace PushRemark

}  // namespace samblor
