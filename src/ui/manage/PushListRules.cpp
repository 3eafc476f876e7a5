/*
 * Turns the remark of a push message into the action the list may offer. kindOf picks the kind by
 * substring search, and that kind's parser then reads its fields by position. offerFor joins the
 * two, so a remark of a known kind whose fields fail to parse ends in the same single-button offer
 * as an unknown one.
 */
#include "ui/manage/PushListRules.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "base/utilities/SplitText.h"

namespace samblor {

PushListRules::Kind PushListRules::kindOf(const std::string& remark) {
  if (remark.find("mtype=share") != std::string::npos) return Kind::Share;
  if (remark.find("mtype=fapush") != std::string::npos) return Kind::FriendRequest;
  return Kind::Other;
}

namespace {
// The value of a "key=value" field, or none when the field has another key or no value.
std::optional<std::string> valueOf(const std::vector<std::string>& fields, size_t index, const char* key) {
  if (index >= fields.size()) return std::nullopt;
  const std::string& f = fields[index];
  const std::string prefix = key;
  // The "<=" also refuses a bare key: "ud=" is no longer than its prefix and gives none, while
  // "ud=7" gives "7".
  if (f.size() <= prefix.size() || f.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return f.substr(prefix.size());
}
}  // namespace

std::optional<PushListRules::FriendRequest> PushListRules::friendRequest(const std::string& remark) {
  const auto fields = splitText(remark, ';');
  auto ud = valueOf(fields, 1, "ud=");
  auto ui = valueOf(fields, 2, "ui=");
  if (!ud || !ui) return std::nullopt;
  // Nine digits at most keep std::stoi in range: 999999999 fits a 32-bit int, whereas 3000000000
  // would make it throw.
  if (ud->size() > 9 || !std::all_of(ud->begin(), ud->end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  FriendRequest r{*ud, *ui, std::stoi(*ud)};
  return r;
}

std::optional<std::string> PushListRules::sharedDeviceId(const std::string& remark) {
  const auto fields = splitText(remark, ';');
  return valueOf(fields, 1, "id=");
}

PushListRules::Offer PushListRules::offerFor(const std::string& remark) {
  switch (kindOf(remark)) {
    case Kind::Share:
      if (sharedDeviceId(remark)) return {{"CANCEL", "WATCH"}, kShareTag};
      break;
    case Kind::FriendRequest:
      if (friendRequest(remark)) return {{"REFUSE", "AGREE"}, kFriendTag};
      break;
    case Kind::Other:
      break;
  }
  return {{"OK_BUTTON"}, 0};
}

}  // namespace samblor
