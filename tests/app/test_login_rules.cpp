// The sign-in rules without widgets: the password-fill rule, reply outcomes, request bodies, the
// layout, the list records of the sign-in reply and the language number.
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/LoginRules.h"
#include "base/utilities/Base64_Rc4.h"
#include "ui/viewing/ViewController.h"

#include <nlohmann/json.hpp>

using namespace samblor;
using namespace samblor::LoginRules;

// Each row is one edit: replacement goes in at position of the text before, and the rule looks at
// the name that results. With "p" at position 9 of "kq7mrx2wt" the result is the remembered name,
// so the password is filled; with "x" it is another name and is not.
TEST(PasswordFillRule, RefillsOnlyWhenTheRememberedNameIsTypedAgain) {
  // The name has ten characters, so position 9 is its last one and position 10 the first one past
  // it. The rows sit on both sides of that edge.
  const std::u16string ui = u"kq7mrx2wtp";
  struct Case {
    const char* what;
    size_t position;
    std::u16string replacement, before;
    bool switchOn, fill;
  } cases[] = {
      {"tenth character completes the name", 9, u"p", u"kq7mrx2wt", true, true},
      {"same, switch off", 9, u"p", u"kq7mrx2wt", false, false},
      {"tenth character makes another name", 9, u"x", u"kq7mrx2wt", true, false},
      {"ninth character", 8, u"t", u"kq7mrx2w", true, false},
      {"eleventh character deleted", 10, u"", u"kq7mrx2wtpz", true, true},
      {"eleventh deleted from another name", 10, u"", u"kq7mrx2wtaz", true, false},
      {"tenth deleted", 9, u"", u"kq7mrx2wtp", true, false},
      {"pasting at position 0", 0, u"kq7mrx2wtp", u"", true, false},
      {"eleventh typed", 10, u"z", u"kq7mrx2wtp", true, false},
  };
  // Deleting at position 10 fills when the ten characters left are the name. Pasting the whole
  // name at position 0 does not fill, although the result is equal to it.
  for (const auto& c : cases)
    EXPECT_EQ(passwordFillRule(c.position, c.replacement, c.before, ui, c.switchOn), c.fill) << c.what;
}

// The same code means different things for the two requests, so codes 1 to 5 and -1 appear once
// for each. Code 2, for instance, is LOGIN_ERROR after a sign-in but SEND_FAILED with EMAIL_ERROR
// after a reminder. Codes without a meaning, here 0 and 7, do nothing.
TEST(ReplyOutcome, EveryCodeOfBothScripts) {
  struct Case {
    int re;
    bool signIn;
    Outcome::Kind kind;
    const char* title;
    const char* message;
  } cases[] = {
      {1, true, Outcome::SignedIn, "", ""},
      {1, false, Outcome::ReminderSent, "SEND_SUCCESS", "CHECK_EMAIL"},
      {2, true, Outcome::Alert, "LOGIN_ERROR", ""},
      {2, false, Outcome::Alert, "SEND_FAILED", "EMAIL_ERROR"},
      {3, true, Outcome::Alert, "PARAMETER", ""},
      {3, false, Outcome::Alert, "PARAMETER", ""},
      {4, true, Outcome::Resend, "", ""},
      {4, false, Outcome::Alert, "SEND_FAILED", "ACC_ERR"},
      {5, true, Outcome::Nothing, "", ""},
      {5, false, Outcome::Alert, "SEND_FAILED", "EMAIL_NOT_MATCH"},
      {-1, true, Outcome::Alert, "AB_COM", ""},
      {-1, false, Outcome::Alert, "AB_COM", ""},
      {0, true, Outcome::Nothing, "", ""},
      {7, false, Outcome::Nothing, "", ""},
  };
  for (const auto& c : cases) {
    // The last argument is the number of retries already sent. With 0, code 4 of a sign-in still
    // gives Resend.
    const Outcome o = outcomeFor(c.re, c.signIn, 0);
    EXPECT_EQ(o.kind, c.kind) << c.re << " " << c.signIn;
    EXPECT_EQ(o.title, c.title) << c.re << " " << c.signIn;
    EXPECT_EQ(o.message, c.message) << c.re << " " << c.signIn;
  }
}

TEST(ReplyOutcome, RetriesAfterCode4AreBounded) {
  // Counts 0 up to one below the limit allow another send. At the limit itself the outcome turns
  // into an alert, so a server that keeps answering 4 cannot cause endless requests.
  for (int sent = 0; sent < kMaxRetriesAfterCode4; ++sent) EXPECT_EQ(outcomeFor(4, true, sent).kind, Outcome::Resend);
  const Outcome last = outcomeFor(4, true, kMaxRetriesAfterCode4);
  EXPECT_EQ(last.kind, Outcome::Alert);
  EXPECT_EQ(last.title, "AB_COM");
}

TEST(SignInBody, KeysInOrderValuesCipheredShareidLiteral) {
  const std::string key = "BlueRiverStone";
  // The quote in the password has to survive both the cipher and the JSON text, which the
  // comparison of "up" below proves.
  const std::string body =
      AccountRequest::body(signInFields("kq7mrx2wtp", "p\"w", "tok", "2", true, 3), key);
  // The key order is the fixed format's; nlohmann keeps insertion order only with ordered_json.
  const auto parsed = nlohmann::ordered_json::parse(body);
  std::vector<std::string> keys;
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ui", "up", "token", "plang", "ptype", "flag", "shareid"}));
  // A value that cannot be deciphered becomes "?", so the comparison fails with a readable text
  // instead of reading an empty optional.
  auto plain = [&](const char* k) { return Base64_Rc4::base64_rc4_decode(parsed[k].get<std::string>(), key).value_or("?"); };
  EXPECT_EQ(plain("ui"), "kq7mrx2wtp");
  EXPECT_EQ(plain("up"), "p\"w");
  EXPECT_EQ(plain("token"), "tok");
  EXPECT_EQ(plain("plang"), "2");
  // The value follows from the boolean argument: true gives "2" here, and false gives "1" in the
  // phone request below.
  EXPECT_EQ(plain("ptype"), "2");
  EXPECT_EQ(plain("flag"), "3");
  EXPECT_EQ(parsed["shareid"], "");
  // A piece of the plain user name must not show in the body, which would pass unnoticed if only
  // the deciphered values were compared.
  EXPECT_EQ(parsed["ui"].get<std::string>().find("kq7"), std::string::npos);

  const auto phone = nlohmann::json::parse(AccountRequest::body(signInFields("a", "b", "c", "1", false, 1), key));
  EXPECT_EQ(Base64_Rc4::base64_rc4_decode(phone["ptype"].get<std::string>(), key), "1");
  const auto reminder = nlohmann::ordered_json::parse(AccountRequest::body(reminderFields("a", "me@x.test"), key));
  EXPECT_EQ(reminder.begin().key(), "ui");
  EXPECT_EQ(Base64_Rc4::base64_rc4_decode(reminder["email"].get<std::string>(), key), "me@x.test");
}

TEST(LoginLayout, PortraitAndLandscapeRows) {
  // 568-point phone in portrait: Y = 538.
  Layout p = layoutFor(320, 568, false);
  // Rows are measured up from Y, the 568-point height less 30: the name field is at 538 - 285 =
  // 253 and the bottom row at 538 - 40 = 498. Across, the icon is centred, (320 - 160) / 2 = 80,
  // and the fields leave 40 on each side.
  EXPECT_EQ(p.contentHeight, 480);
  EXPECT_EQ(p.icon, (Rect{80, 16, 160, 160}));
  EXPECT_EQ(p.userview, (Rect{40, 253, 240, 32}));
  EXPECT_EQ(p.pwdview, (Rect{40, 293, 240, 32}));
  EXPECT_EQ(p.fgtview, (Rect{40, 338, 235, 34}));
  EXPECT_EQ(p.loginBtn, (Rect{40, 378, 240, 40}));
  EXPECT_EQ(p.tmplookBtn, (Rect{40, 428, 240, 40}));
  EXPECT_EQ(p.markPwd, (Rect{40, 498, 121, 23}));
  EXPECT_EQ(p.regis, (Rect{161, 498, 121, 23}));
  EXPECT_EQ(p.interval, (Rect{151, 498, 15, 23}));
  // A 480-point screen uses its whole height.
  EXPECT_EQ(layoutFor(320, 480, false).userview.y, 480 - 285);
  // Landscape: fixed rows, the bottom row from Y = H - 100.
  Layout l = layoutFor(568, 568, true);
  // Landscape content is 700 high, more than the 568 given. The upper rows no longer depend on the
  // height, and the bottom row lies at 568 - 100 - 40 = 428, clear of the button that ends at 370
  // + 40 = 410.
  EXPECT_EQ(l.contentHeight, 700);
  EXPECT_EQ(l.icon, (Rect{204, 16, 160, 160}));
  EXPECT_EQ(l.userview, (Rect{40, 195, 488, 32}));
  EXPECT_EQ(l.tmplookBtn, (Rect{40, 370, 488, 40}));
  EXPECT_EQ(l.markPwd, (Rect{100, 428, 156, 23}));
  EXPECT_EQ(l.regis, (Rect{256, 428, 121, 23}));
  EXPECT_EQ(l.interval, (Rect{236, 428, 15, 23}));
  // At 480 points nothing is taken off the height, so the bottom row is at 480 - 40 = 440.
  EXPECT_EQ(layoutFor(480, 480, true).markPwd, (Rect{100, 440, 160, 23}));
}

TEST(SignInLists, OwnRecords) {
  // The order is id, cloud id or address, name, user, password, channel count and an optional
  // friends field. An empty password is kept as an empty string and does not make the record
  // invalid.
  auto door = ViewController::parseOwnRecord("12|ABCDEF1234|Door|admin||4");
  ASSERT_TRUE(door);
  EXPECT_EQ(door->deviceId(), 12);
  EXPECT_EQ(door->udid(), "ABCDEF1234");
  EXPECT_EQ(door->deviceConType(), 0);
  EXPECT_EQ(door->name(), "Door");
  EXPECT_EQ(door->userName(), "admin");
  EXPECT_EQ(door->password(), "");
  EXPECT_EQ(door->channelNum(), 4);
  EXPECT_EQ(door->dtype(), 0);
  EXPECT_FALSE(door->friends());
  EXPECT_EQ(ViewController::parseOwnRecord("12|ABCDEF1234|Door|admin||4|3,5")->friends(), "3,5");
  // Fields past the seventh are ignored, and then there are no friends.
  auto eight = ViewController::parseOwnRecord("12|ABCDEF1234|Door|admin||4|3,5|x");
  ASSERT_TRUE(eight);
  EXPECT_FALSE(eight->friends());

  // A second field that splits at a colon into exactly two parts is an address and a port. The
  // connection type is then 1 and the cloud id stays empty.
  auto ip = ViewController::parseOwnRecord("7|192.168.1.9:5050|Yard|u|p|1");
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->address(), "192.168.1.9");
  EXPECT_EQ(ip->mediaPort(), 5050u);
  EXPECT_EQ(ip->deviceConType(), 1);
  EXPECT_EQ(ip->udid(), "");
  // Not exactly two parts: the whole field is the cloud id.
  EXPECT_EQ(ViewController::parseOwnRecord("7|a:b:c|Y|u|p|1")->udid(), "a:b:c");
  // Numbers that cannot be read become 0, and the record is still returned. Only too few fields
  // refuse it: the record ending in "admin|" has five.
  EXPECT_EQ(ViewController::parseOwnRecord("x7|U1|Y|u|p|zz")->deviceId(), 0);
  EXPECT_EQ(ViewController::parseOwnRecord("x7|U1|Y|u|p|zz")->channelNum(), 0);
  EXPECT_FALSE(ViewController::parseOwnRecord("12|ABCDEF1234|Door|admin|"));
  EXPECT_FALSE(ViewController::parseOwnRecord(""));
}

TEST(SignInLists, PublicAndFriendRecords) {
  // A public record needs exactly seven fields, though the content of the last is not used. The
  // refused ones have six fields, eight fields, an address in place of a cloud id, and an empty
  // cloud id.
  auto pub = ViewController::parsePublicRecord("9|PUB0001|Square|u|p|1|ignored");
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->dtype(), 1);
  EXPECT_FALSE(pub->friends());
  for (const char* refused : {"9|PUB0001|Square|u|p|1", "9|PUB0001|Square|u|p|1||", "9|10.0.0.1:80|Square|u|p|1|",
                              "9||Square|u|p|1|"})
    EXPECT_FALSE(ViewController::parsePublicRecord(refused)) << refused;

  auto ann = ViewController::parseFriendRecord("7|kq7mrx2wtp|Ann");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->friID, 7);
  EXPECT_EQ(ann->account, "kq7mrx2wtp");
  EXPECT_EQ(ann->name, "Ann");
  // Friend records have exactly three fields; two, four or an empty text are refused.
  for (const char* refused : {"x|y", "1|2|3|4", ""}) EXPECT_FALSE(ViewController::parseFriendRecord(refused));
}

// Codes are compared whole, not by prefix: "zh-Hans" is "1", but "zh-Hans-CN" gets the same "2" as
// an empty or unknown code.
TEST(LanguageNumber, OnlyExactCodesCount) {
  struct Case {
    const char* language;
    const char* number;
  } cases[] = {{"zh-Hans", "1"}, {"zh-TW", "3"}, {"en", "2"}, {"zh-Hans-CN", "2"}, {"zh-HK", "2"}, {"", "2"}};
  for (const auto& c : cases) EXPECT_EQ(AppDelegate::languageNumberFor(c.language), c.number) << c.language;
}

TEST(ActivationCheck, StatusToNetworkKind) {
  EXPECT_EQ(AppDelegate::networkKindFor(ReachabilityStatus::ViaWiFi), "wifi");
  EXPECT_EQ(AppDelegate::networkKindFor(ReachabilityStatus::ViaWWAN), "3g");
  EXPECT_EQ(AppDelegate::networkKindFor(ReachabilityStatus::NotReachable), "noconnect");
}
