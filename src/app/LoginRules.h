#pragma once
// The sign-in screen's rules as plain functions, so tests drive them without widgets: the
// password-fill rule, the request bodies, the outcome of a reply and the layout.

#include <string>
#include <vector>

#include "base/utilities/AccountRequest.h"

namespace samblor {

namespace LoginRules {

// Sign-in modes sent as "flag".
enum Flag { kInteractive = 1, kSilentRefresh = 2, kRetryAfterCode4 = 3 };
// A service that keeps answering 4 gets this many "flag" 3 retries in a row, then the failure shows.
inline constexpr int kMaxRetriesAfterCode4 = 3;

// Each change of the name field: the change's position, its replacement text, the field's text
// before the change, the remembered account name and the switch. True: fill in the remembered
// password; false: empty the password field.
bool passwordFillRule(size_t position, const std::u16string& replacement, const std::u16string& currentText,
                      const std::u16string& rememberedName, bool switchOn);

std::vector<AccountField> signInFields(const std::string& name, const std::string& password, const std::string& token,
                                       const std::string& plang, bool padIdiom, int flag);
std::vector<AccountField> reminderFields(const std::string& name, const std::string& email);

struct Outcome {
  enum Kind { SignedIn, ReminderSent, Alert, Resend, Nothing };
  Kind kind = Nothing;
  std::string title;    // string-table keys; empty = none
  std::string message;
};
// What a reply's "re" means; `signIn` says whether the outstanding request is a sign-in (else the
// password reminder); `retriesSoFar` counts the "flag" 3 retries already sent in a row.
Outcome outcomeFor(int re, bool signIn, int retriesSoFar);

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};
struct Layout {
  int contentHeight = 0;  // scroll content size (0, contentHeight)
  Rect icon, userview, pwdview, fgtview, loginBtn, tmplookBtn, markPwd, regis, interval;
};
// F = the view's width, H = the main screen's height (points).
Layout layoutFor(int viewWidth, int screenHeight, bool landscape);

}  // namespace LoginRules

}  // namespace samblor
