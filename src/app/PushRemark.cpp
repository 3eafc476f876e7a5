/*
 * Reads a push's remark, which is text split at ";" or, for alarms, at "|". kindOf classifies it,
 * tagFor maps the kind to an alert tag, and the other functions extract data without checking the
 * kind, so callers classify first.
 */
#include "app/PushRemark.h"

#include "base/utilities/AccountRequest.h"
#include "base/utilities/SplitText.h"

namespace samblor::PushRemark {

Kind kindOf(std::string_view remark, std::string_view alarmKey) {
  if (remark.size() > kMaxRemark) return Kind::Other;
  // An empty alarm key matches nothing; otherwise every remark starting with "|" would be an
  // alarm.
  if (!alarmKey.empty() && remark.size() > alarmKey.size() && remark.substr(0, alarmKey.size()) == alarmKey &&
      remark[alarmKey.size()] == '|')
    return Kind::Alarm;
  static const std::pair<const char*, Kind> kMarkers[] = {
      {"mtype=fapush", Kind::FriendRequest}, {"mtype=friadd", Kind::FriendAdded}, {"mtype=sign", Kind::SignIn},
      {"mtype=share", Kind::Share},          {"mtype=devdel", Kind::DeviceDeleted}, {"mtype=fridel", Kind::FriendDeleted}};
  const auto fields = splitText(remark, ';');
  // Table order decides before field order: "mtype=share;mtype=sign" is SignIn, because that
  // marker stands earlier in the table.
  for (const auto& [marker, kind] : kMarkers)
    for (const auto& f : fields)
      if (f == marker) return kind;
  return Kind::Other;
}

int tagFor(Kind kind) {
  switch (kind) {
    case Kind::FriendRequest: return kTagFriendRequest;
    case Kind::FriendAdded: return kTagFriendAdded;
    case Kind::SignIn: return kTagSignIn;
    case Kind::Share: return kTagShare;
    case Kind::Alarm: return kTagAlarm;
    case Kind::DeviceDeleted: return kTagDeviceDeleted;
    // A deleted friend has no tag of its own, so kTagOther cannot be mapped back to one kind.
    case Kind::FriendDeleted:
    case Kind::Other: return kTagOther;
  }
  return kTagOther;
}

std::string field(std::string_view remark, size_t index, std::string_view prefix) {
  const auto fields = splitText(remark.substr(0, kMaxRemark), ';');
  if (index >= fields.size()) return {};
  const std::string& f = fields[index];
  if (f.compare(0, prefix.size(), prefix) != 0) return {};
  return f.substr(prefix.size());
}

std::optional<int> sharedDeviceId(std::string_view remark) {
  const auto fields = splitText(remark.substr(0, kMaxRemark), ';');
  if (fields.size() < 2 || fields[1].rfind("id=", 0) != 0) return std::nullopt;
  const std::string digits = fields[1].substr(3);
  // Nine digits reach at most 999999999, which fits an int; signs and spaces are refused too.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int id = AccountReply::decimalPrefix(digits);
  if (id <= 0) return std::nullopt;
  return id;
}

std::optional<Alarm> alarmOf(std::string_view remark) {
  const auto fields = splitText(remark.substr(0, kMaxRemark), '|');
  // "K|cam7|2|a|b|c" has six fields and gives udid "cam7" and channel 2. Field 0 is not compared
  // with the alarm key here; kindOf does that.
  if (fields.size() < 6 || fields[1].empty()) return std::nullopt;
  Alarm a;
  a.udid = fields[1];
  if (fields[2].empty() || fields[2].size() > 9 || fields[2].find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  a.channel = AccountReply::decimalPrefix(fields[2]);
  return a;
}

// A count of 4 allows channels 0 to 3; a negative count is treated like 0.
bool channelValid(int channel, int channelNum) { return channel >= 0 && channel < (channelNum > 0 ? channelNum : 1); }

}  // namespace samblor::PushRemark
