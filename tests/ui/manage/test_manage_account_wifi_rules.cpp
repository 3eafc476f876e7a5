// Rules of the Wi-Fi wizard, the registration screen and the push message list, as tables.
#include <gtest/gtest.h>

#include "ui/manage/PushListRules.h"
#include "ui/manage/RegisterRules.h"
#include "ui/manage/WifiSetupRules.h"

using namespace samblor;

// Each row runs interpretScan once and compares the kind, the text for the ID field and the
// password. Alert texts are checked just for the two kinds whose rows carry one, so a Plain row
// says nothing about them.
TEST(WifiScan, CodesAreReadAsTheScannerScreenReadsThem) {
  using K = ScanOutcome::Kind;
  struct Case {
    std::string text;
    K kind;
    std::string idField;
    std::string password;
  };
  // The form "ssid:Home;pwd:secret" comes back as this one string, and the test expects it twice:
  // in idFieldText and again as alertTitle. The spaces around the name and the line break are part
  // of the expected text.
  const std::string wifiTitle = "ssid: Home \n password:secret";
  // The web address rows pin the pattern: "httpp:x" passes because the last letter may repeat,
  // while a third "t" or a space inside the text makes it Plain. In the Wi-Fi form a second ":"
  // ends the password, so "pa:ss" yields "pa".
  const std::vector<Case> cases = {
      {"CAM0001", K::Plain, "CAM0001", ""},
      {"http://example.invalid/x", K::WebAddress, "http://example.invalid/x", ""},
      {"httpp:x", K::WebAddress, "httpp:x", ""},
      {"htttp:x", K::Plain, "htttp:x", ""},
      // The secure scheme needs ":" right after the p's: it is typed text.
      {"https://example.invalid/x", K::Plain, "https://example.invalid/x", ""},
      {"http://a b", K::Plain, "http://a b", ""},
      {"ssid:Home;pwd:secret", K::WifiForm, wifiTitle, "secret"},
      {"ssid:Home;pwd:pa:ss", K::WifiForm, "ssid: Home \n password:pa", "pa"},
      // Without its separators the Wi-Fi form is typed text, never half read.
      {"ssid:Home", K::Plain, "ssid:Home", ""},
      {"ssid:Home;pwd", K::Plain, "ssid:Home;pwd", ""},
      {"", K::Plain, "", ""},
  };
  for (const auto& c : cases) {
    const auto out = interpretScan(c.text);
    EXPECT_EQ(out.kind, c.kind) << c.text;
    EXPECT_EQ(out.idFieldText, c.idField) << c.text;
    EXPECT_EQ(out.password, c.password) << c.text;
    if (c.kind == K::WebAddress) {
      // The three escaped bytes are the UTF-8 form of the ideographic full stop, U+3002, so the
      // comparison is byte for byte.
      EXPECT_EQ(out.alertMessage, "It will use the browser to this URL\xE3\x80\x82");
    }
    if (c.kind == K::WifiForm) {
      EXPECT_EQ(out.alertTitle, c.idField);
    }
  }
}

TEST(WifiHomeNetwork, NameRequiredAndBothFitThirtyTwoBytes) {
  // This letter is one character but two bytes in UTF-8. Sixteen of them fill exactly 32 bytes,
  // which separates a byte limit from a character limit.
  const std::string e = "\xC3\xA9";
  std::string name32;
  for (int i = 0; i < 16; ++i) name32 += e;
  struct Case {
    std::string name, pwd;
    std::optional<std::string> refusal;
  };
  // The limit is inclusive: 32 bytes pass and 33 are refused. The last row has only 32 characters,
  // yet 31 + 2 = 33 bytes, so it is refused. An empty password is accepted, an empty name is not.
  const std::vector<Case> cases = {
      {"Home", "", std::nullopt},
      {"", "secret", "SSID_ERR"},
      {name32, std::string(32, 'p'), std::nullopt},
      {name32 + "x", "p", "WIFI_TEXT_LONG"},
      {"Home", std::string(31, 'p') + e, "WIFI_TEXT_LONG"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkHomeNetwork(c.name, c.pwd), c.refusal) << c.name << "/" << c.pwd;
  EXPECT_EQ(cameraHotspotName("CAM7"), "orvisan-CAM7");
}

// A row expects the key of the first check that fails. The "abcd" row is too short in both
// password fields and reports PWD_LENGTH, so the password is judged before its repetition.
TEST(Registration, FieldChecksInTheirOrder) {
  struct Case {
    std::u16string pwd, again, email;
    std::optional<std::string> key;
  };
  // Lengths 5 and 20 pass, 4 and 21 do not. Length is counted in UTF-16 units: five accented
  // letters pass as five. A repetition of "abcd" reports its length, not the mismatch, so the
  // comparison comes after the length check.
  const std::vector<Case> cases = {
      {u"abcd", u"abcd", u"a@b.c", "PWD_LENGTH"},
      {std::u16string(21, u'a'), std::u16string(21, u'a'), u"a@b.c", "PWD_LENGTH"},
      {u"ab cde", u"ab cde", u"a@b.c", "PWD_ERROE"},
      {u"abcde", u"abcd", u"a@b.c", "CONPWD_LENGTH"},
      {u"abcde", u"ab cd", u"a@b.c", "CONPWD_ERROR"},
      {u"abcde", u"abcde", u"a@bc", "MAIL_ERROR"},
      {u"abcde", u"abcde", u"", "MAIL_ERROR"},
      {u"abcde", u"abcde", u"a b@c.d", "MAIL_ERROR"},
      {u"abcde", u"abcde", u"first.last@host", std::nullopt},  // "." before "@" passes
      {u"abcde", u"ABCDE", u"a@b.c", "PWD_MATCH"},
      {std::u16string(20, u'a'), std::u16string(20, u'a'), u"a@b.c", std::nullopt},
      {u"\u00e9\u00e9\u00e9\u00e9\u00e9", u"\u00e9\u00e9\u00e9\u00e9\u00e9", u"a@b.c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RegisterRules::check(c.pwd, c.again, c.email), c.key);
}

TEST(Registration, RequestFieldsAndReplyAlerts) {
  const auto f = RegisterRules::requestFields("pw", "a@b.c", "tok", "2", true);
  // The size must be asserted first, because the loop and the later checks index up to element 4.
  ASSERT_EQ(f.size(), 5u);
  const std::vector<std::string> keys = {"up", "email", "token", "plang", "ptype"};
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(f[i].key, keys[i]);
  EXPECT_EQ(f[4].value, "2");
  // The last argument alone decides "ptype": true gives "2" and false gives "1", whatever language
  // value is passed beside it.
  EXPECT_EQ(RegisterRules::requestFields("pw", "a@b.c", "tok", "2", false)[4].value, "1");
  struct Case {
    int re;
    std::optional<std::string> title;
    size_t buttons;
  };
  const std::vector<Case> cases = {{1, "REGIST_SUC", 2}, {2, "REGIST_FAILED", 1}, {3, "PARAMETER", 1},
                                   {4, "EMAIL_EXIST", 1}, {-1, "AB_COM", 1}, {0, std::nullopt, 0},
                                   {5, std::nullopt, 0}};
  for (const auto& c : cases) {
    const auto a = RegisterRules::alertForReply(c.re);
    // Stopping here on a mismatch keeps the reads of *c.title below from touching an empty
    // optional. Codes 0 and 5 expect no alert at all.
    ASSERT_EQ(a.has_value(), c.title.has_value()) << c.re;
    if (!a) continue;
    EXPECT_EQ(a->title, *c.title);
    EXPECT_EQ(a->buttons.size(), c.buttons);
  }
  EXPECT_EQ(RegisterRules::alertForReply(1)->message, "ACC_MSG");
  EXPECT_EQ(RegisterRules::alertForReply(1)->tag, RegisterRules::kSuccessTag);
}

TEST(PushRemarks, ActionsAreOfferedOnlyForWellFormedRemarks) {
  struct Case {
    std::string remark;
    int tag;
  };
  // A share remark needs a non-empty id. A friend remark needs "ud" before "ui", and "ud" must be
  // digits that fit the number type, so "1x" and the twenty-digit value give tag 0.
  const std::vector<Case> cases = {
      {"mtype=share;id=4242", PushListRules::kShareTag},
      {"mtype=share;id=4242;mtype=fapush;ud=1;ui=x", PushListRules::kShareTag},
      {"mtype=share", 0},
      {"mtype=share;id=", 0},
      {"mtype=share;dev=1", 0},
      {"mtype=fapush;ud=12;ui=bob", PushListRules::kFriendTag},
      {"mtype=fapush;ud=12", 0},
      {"mtype=fapush", 0},
      {"mtype=fapush;ud=;ui=bob", 0},
      {"mtype=fapush;ud=1x;ui=bob", 0},
      {"mtype=fapush;ui=bob;ud=12", 0},
      {"mtype=fapush;ud=99999999999999999999;ui=bob", 0},
      {"mtype=fapush;u;u", 0},
      {"mtype=friadd", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    const auto offer = PushListRules::offerFor(c.remark);
    EXPECT_EQ(offer.tag, c.tag) << c.remark;
    // A recognised remark offers two buttons; tag 0 leaves a single one.
    EXPECT_EQ(offer.buttons.size(), c.tag ? 2u : 1u) << c.remark;
  }
  // Text after the "ui" part is ignored, and "ud" is returned both as text and as a number.
  const auto r = PushListRules::friendRequest("mtype=fapush;ud=12;ui=bob;extra");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ud, "12");
  EXPECT_EQ(r->ui, "bob");
  EXPECT_EQ(r->udNumber, 12);
  EXPECT_EQ(PushListRules::sharedDeviceId("mtype=share;id=4242;x"), "4242");
}
