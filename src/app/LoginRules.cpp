/*
 * Decides, from plain values alone, what the sign-in screen does: when a changed name brings the
 * remembered password back, which fields a request carries, what a reply code leads to and where
 * the controls sit. Nothing is stored between calls, so the caller keeps the retry count and the
 * text before an edit and passes them in.
 */
#include "app/LoginRules.h"

namespace samblor::LoginRules {

bool passwordFillRule(size_t position, const std::u16string& replacement, const std::u16string& currentText,
                      const std::u16string& rememberedName, bool switchOn) {
  if (!switchOn) return false;
  // currentText is the text before the change, so after an addition at the end t is the new text,
  // and after a deletion it is still the old one. With "abcdefghij" remembered, adding "j" to
  // "abcdefghi" matches at position 9.
  const std::u16string t = currentText + replacement;
  // Typing the tenth character completes the remembered (ten-character) name.
  if (position == 9 && !replacement.empty() && t == rememberedName) return true;
  // Deleting an eleventh character leaves the remembered name again.
  if (position == 10 && replacement.empty() && t.substr(0, 10) == rememberedName) return true;
  return false;
}

std::vector<AccountField> signInFields(const std::string& name, const std::string& password, const std::string& token,
                                       const std::string& plang, bool padIdiom, int flag) {
  return {AccountField::ciphered("ui", name),
          AccountField::ciphered("up", password),
          AccountField::ciphered("token", token),
          AccountField::ciphered("plang", plang),
          AccountField::ciphered("ptype", padIdiom ? "2" : "1"),
          AccountField::ciphered("flag", std::to_string(flag)),
          AccountField::empty("shareid")};
}

std::vector<AccountField> reminderFields(const std::string& name, const std::string& email) {
  return {AccountField::ciphered("ui", name), AccountField::ciphered("email", email)};
}

Outcome outcomeFor(int re, bool signIn, int retriesSoFar) {
  auto alert = [](std::string title, std::string message = {}) {
    return Outcome{Outcome::Alert, std::move(title), std::move(message)};
  };
  switch (re) {
    case 1:
      return signIn ? Outcome{Outcome::SignedIn, {}, {}} : Outcome{Outcome::ReminderSent, "SEND_SUCCESS", "CHECK_EMAIL"};
    case 2:
      return signIn ? alert("LOGIN_ERROR") : alert("SEND_FAILED", "EMAIL_ERROR");
    case 3:
      return alert("PARAMETER");
    case 4:
      if (!signIn) return alert("SEND_FAILED", "ACC_ERR");
      // Without a bound a service stuck on 4 would be asked again for ever.
      if (retriesSoFar >= kMaxRetriesAfterCode4) return alert("AB_COM");
      // Counts 0, 1 and 2 resend and a count of 3 alerts, so a sign-in answered only with 4 goes
      // out four times in all.
      return Outcome{Outcome::Resend, {}, {}};
    case 5:
      return signIn ? Outcome{Outcome::Nothing, {}, {}} : alert("SEND_FAILED", "EMAIL_NOT_MATCH");
    case -1:
      return alert("AB_COM");
    default:
      return Outcome{Outcome::Nothing, {}, {}};
  }
}

Layout layoutFor(int F, int H, bool landscape) {
  Layout l;
  const int W = F - 80;
  l.icon = {F / 2 - 80, 16, 160, 160};
  if (!landscape) {
    l.contentHeight = 480;
    // The portrait rows are measured up from Y: with H 480 the name row starts at 195 and the last
    // row at 440.
    const int Y = H == 480 ? H : H - 30;
    l.userview = {40, Y - 285, W, 32};
    l.pwdview = {40, Y - 245, W, 32};
    l.fgtview = {40, Y - 200, 235, 34};
    l.loginBtn = {40, Y - 160, W, 40};
    l.tmplookBtn = {40, Y - 110, W, 40};
    const int y = Y - 40;
    l.markPwd = {40, y, 121, 23};
    l.regis = {161, y, 121, 23};
    l.interval = {151, y, 15, 23};
  } else {
    l.contentHeight = 700;
    l.userview = {40, 195, W, 32};
    l.pwdview = {40, 235, W, 32};
    l.fgtview = {40, 280, 235, 34};
    l.loginBtn = {40, 320, W, 40};
    l.tmplookBtn = {40, 370, W, 40};
    const int Y = H == 480 ? H : H - 100;
    const int L = Y / 3;
    const int y = Y - 40;
    l.markPwd = {100, y, L, 23};
    l.regis = {L + 100, y, 121, 23};
    // The separator ends at L + 95, just left of regis, which starts where markPwd ends.
    l.interval = {L + 80, y, 15, 23};
  }
  return l;
}

}  // namespace samblor::LoginRules
