#pragma once
// The registration screen's rules, without widgets: the field checks in their order, the request
// fields and the alert of each reply code. Lengths count UTF-16 units, as the platform's texts do.

#include <optional>
#include <string>
#include <vector>

#include "base/utilities/AccountRequest.h"

namespace samblor {

class RegisterRules {
 public:
  // -1 when the length is below `least` or above 20; 0 when the text has a blank; else 1.
  static int chackTheString(const std::u16string& text, size_t least);
  // NO with a blank; else YES when it holds both "@" and "." (order and counts not tested).
  static bool chackTheEmail(const std::u16string& text);
  // The string-table key of the first failed check, or none.
  static std::optional<std::string> check(const std::u16string& pwd, const std::u16string& rePwd,
                                          const std::u16string& email);
  // {"up","email","token","plang","ptype"} in order.
  static std::vector<AccountField> requestFields(const std::string& pwd, const std::string& email,
                                                 const std::string& token, const std::string& plang, bool pad);

  struct Alert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    int tag = 0;
  };
  static constexpr int kSuccessTag = 100;
  // The alert of a reply code; none for codes the screen does not list.
  static std::optional<Alert> alertForReply(int re);
};

}  // namespace samblor
