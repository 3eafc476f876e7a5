/*
 * Decides whether registration input may be sent, which fields the request carries and what each
 * reply code shows. check runs the two text tests in a fixed order and yields a single message
 * key; the reply table works apart from it. Nothing here keeps state.
 */
#include "ui/manage/RegisterRules.h"

namespace samblor {

int RegisterRules::chackTheString(const std::u16string& text, size_t least) {
  // Length is tested before blanks, so with a least of 5 "ab c" (4 units) gives -1, not 0.
  if (text.size() < least || text.size() > 20) return -1;
  return text.find(u' ') != std::u16string::npos ? 0 : 1;
}

bool RegisterRules::chackTheEmail(const std::u16string& text) {
  if (text.find(u' ') != std::u16string::npos) return false;
  // This is a loose filter: "@." passes, "a@b" does not.
  return text.find(u'@') != std::u16string::npos && text.find(u'.') != std::u16string::npos;
}

std::optional<std::string> RegisterRules::check(const std::u16string& pwd, const std::u16string& rePwd,
                                                const std::u16string& email) {
  switch (chackTheString(pwd, 5)) {
    case -1: return std::string("PWD_LENGTH");
    case 0: return std::string("PWD_ERROE");
    default: break;
  }
  switch (chackTheString(rePwd, 5)) {
    case -1: return std::string("CONPWD_LENGTH");
    case 0: return std::string("CONPWD_ERROR");
    default: break;
  }
  if (!chackTheEmail(email)) return std::string("MAIL_ERROR");
  // Compared last, so "abcde" with "abcd" reports "CONPWD_LENGTH" and not "PWD_MATCH".
  if (pwd != rePwd) return std::string("PWD_MATCH");
  return std::nullopt;
}

std::vector<AccountField> RegisterRules::requestFields(const std::string& pwd, const std::string& email,
                                                       const std::string& token, const std::string& plang,
                                                       bool pad) {
  return {AccountField::ciphered("up", pwd), AccountField::ciphered("email", email),
          AccountField::ciphered("token", token), AccountField::ciphered("plang", plang),
          AccountField::ciphered("ptype", pad ? "2" : "1")};
}

std::optional<RegisterRules::Alert> RegisterRules::alertForReply(int re) {
  switch (re) {
    // The only entry with kSuccessTag. The screen recognises success by that tag and treats index
    // 1 as "COPY_ACC", so the button order matters.
    case 1: return Alert{"REGIST_SUC", "ACC_MSG", {"NAV_BAR_TITLE", "COPY_ACC"}, kSuccessTag};
    case 2: return Alert{"REGIST_FAILED", "", {"OK_BUTTON"}, 0};
    case 3: return Alert{"PARAMETER", "", {"OK_BUTTON"}, 0};
    case 4: return Alert{"EMAIL_EXIST", "", {"OK_BUTTON"}, 0};
    case -1: return Alert{"AB_COM", "", {"OK_BUTTON"}, 0};
    default: return std::nullopt;
  }
}

}  // namespace samblor
