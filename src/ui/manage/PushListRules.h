#pragma once
// The push message list's rules, without widgets: what a remark asks for and the data it
// carries, read with bounds. A remark too short or malformed for its kind offers no action.

#include <optional>
#include <string>
#include <vector>

namespace samblor {

class PushListRules {
 public:
  enum class Kind { Share, FriendRequest, Other };
  // "mtype=share" anywhere wins over "mtype=fapush".
  static Kind kindOf(const std::string& remark);

  struct FriendRequest {
    std::string ud;  // the requester's numeric user id, as text
    std::string ui;  // the requester's account name
    int udNumber = 0;
  };
  // Fields 2 and 3 of the ";"-separated remark: "ud=" and digits, "ui=" and a name.
  static std::optional<FriendRequest> friendRequest(const std::string& remark);
  // Field 2 of a share remark: "id=" and the device id.
  static std::optional<std::string> sharedDeviceId(const std::string& remark);

  // What a first tap offers: the alert's buttons (keys) and tag; a tag of 0 offers nothing.
  struct Offer {
    std::vector<std::string> buttons;
    int tag = 0;
  };
  static constexpr int kShareTag = 1000;
  static constexpr int kFriendTag = 1001;
  static Offer offerFor(const std::string& remark);

};

}  // namespace samblor
