// The device screens' rules without widgets: channel choice, symbol test, field limits, the
// checks of add, guest look, edit and delete, request bodies in the service's key order, reply
// outcomes, scanned codes, the share texts (the link read back by python3's urllib) and the
// alarm records, their address and reply codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "base/utilities/AccountRequest.h"
#include "base/utilities/Base64_Rc4.h"
#include "ui/manage/DeviceInfoRules.h"
#include "ui/manage/DeviceListViewController.h"
#include "ui/manage/DeviceSearchingViewController.h"
#include "ui/manage/DeviceShareTexts.h"
#include "ui/manage/DeviceSharing.h"

using namespace samblor;
using namespace samblor::DeviceInfoRules;

namespace {

// Checks the rules behind the device screens as plain functions. An input check returns the key of
// the alert text to show, or an empty string when the input passes. Links and addresses are read
// back by python3 through run(), so an escaping mistake that the program's own writer and reader
// share would still be noticed; those tests therefore need python3 on the path. kKey ciphers the
// account requests and replies and the moments link, kPushKey the alarm records and replies.
const char* kKey = "BlueRiverStone";
const char* kPushKey = "lensgroup2718";

// In these tests a connection type of 0 goes with a cloud id and 1 with an address and port. The
// port parameter is wider than 16 bits, so 65536 is not cut to 0 on its way into the device.
std::shared_ptr<Device> device(const std::string& name, const std::string& udid, int conType = 0,
                               const std::string& address = "", uint32_t port = 0) {
  auto d = std::make_shared<Device>();
  d->setName(name);
  d->setUdid(udid);
  d->setDeviceConType(conType);
  d->setAddress(address);
  d->setMediaPort(port);
  return d;
}

// Returns what the command prints to standard output; its exit status and error output are not
// looked at. A command that fails to start or prints nothing gives an empty string, which the
// comparison with the expected text then catches.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Single quotes stop the shell from acting on any character but the single quote itself, which is
// written by closing the string, adding an escaped quote and opening it again: a'b becomes
// 'a'\''b'. A raw bar or blank in an argument would otherwise split the command.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

TEST(ChannelChoice, SegmentsMapBothWays) {
  const int counts[] = {1, 4, 8, 16, 32, 0};
  for (int s = 0; s < kChannelSegments; ++s) {
    EXPECT_EQ(channelNumForSegment(s), counts[s]);
    EXPECT_EQ(segmentForChannelNum(counts[s]), s);
  }
  // Counts that match no segment fall back to index 5, the segment whose count is 0, so going
  // there and back turns 64 into 0.
  for (int other : {2, 3, 5, 64, -1}) EXPECT_EQ(segmentForChannelNum(other), 5) << other;
}

TEST(SymbolTest, BlanksAnywhereSymbolsOnlyAtTheEnds) {
  // A blank counts anywhere, even inside the text, while other symbols count just as the first or
  // last character: "door@" is caught, "d#oor" and "a:b" are not. Not every mark counts: the wide
  // round bracket at the start is a symbol, the wide angle bracket is not.
  struct Case {
    const char* text;
    bool symbol;
  } cases[] = {
      {"", false},          {"Door", false},       {"Front door", true},  {"front-door", false},
      {"-door", true},      {"door-", true},       {"door@", true},       {"a:b", false},
      {":door", false},     {"（door", true},      {"《door", false},     {"door，", true},      {"€door", true},
      {"door.", true},      {".", true},           {"..", true},          {"Haus2", false},
      {"“door”", true},     {"门口", false},       {"d#oor", false},      {" ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isContainSymbol(c.text), c.symbol) << c.text;
}

TEST(FieldLimits, TypingStopsAt32And22AndThePortReadsAsANumber) {
  // The number is the length before the change: at 31 one more character is taken, at 32 the field
  // is full.
  EXPECT_TRUE(acceptsChange(Field::Udid, 31));
  EXPECT_FALSE(acceptsChange(Field::Udid, 32));
  EXPECT_TRUE(acceptsChange(Field::Address, 31));
  EXPECT_FALSE(acceptsChange(Field::Address, 32));
  for (auto f : {Field::Name, Field::Port, Field::User, Field::Password}) {
    EXPECT_TRUE(acceptsChange(f, 21));
    EXPECT_FALSE(acceptsChange(f, 22));
  }
  struct Case {
    const char* text;
    uint32_t port;
    const char* shown;
  } cases[] = {{"5050", 5050, "5050"}, {"abc", 0, ""}, {"65535", 65535, ""}, {"65534", 65534, "65534"},
               {"12ab", 12, "12"},     {"-4", 0, ""},   {"", 0, ""},          {"1", 1, "1"}};
  // portValue() reads the leading digits and stops at the first other character, so "12ab" gives
  // 12, while "abc" and "-4" give 0. portText() shows 0 and 65535 as an empty field, so 65535
  // survives reading but not showing.
  for (const auto& c : cases) {
    EXPECT_EQ(portValue(c.text), c.port) << c.text;
    EXPECT_EQ(portText(portValue(c.text)), c.shown) << c.text;
  }
}

TEST(AddChecks, FirstFailureInTheOrderOfTheRules) {
  DeviceList own = {device("Door", "SIMDOOR00001"), device("Yard", "", 1, "10.0.0.9", 5050),
                    device("Cloudy", "SIMCLOUDY001", 0, "10.0.0.7", 6000)};
  // The rows sit on both sides of the limits: names of 1 to 20 characters, ids of 10 to 30, ports
  // of 1 to 65535. Length is counted in characters, not bytes, since 20 wide characters take 60
  // bytes in UTF-8 and pass. Rows with two faults fix the order: "SIM 1" is too short and also
  // holds a blank, and the blank is reported; a clashing name is reported before a clashing id.
  struct Case {
    const char* what;
    std::shared_ptr<Device> d;
    int mode;
    const char* key;
  } cases[] = {
      {"good cloud id", device("Porch", "SIMPORCH0001"), kByCloudId, ""},
      {"empty name", device("", "SIMPORCH0001"), kByCloudId, "NAME_LENGTH"},
      {"21-character name", device("abcdefghijklmnopqrstu", "SIMPORCH0001"), kByCloudId, "NAME_LENGTH"},
      {"20-character name", device("abcdefghijklmnopqrst", "SIMPORCH0001"), kByCloudId, ""},
      {"20 wide characters", device("门门门门门门门门门门门门门门门门门门门门", "SIMPORCH0001"), kByCloudId, ""},
      {"blank in name", device("Front door", "SIMPORCH0001"), kByCloudId, "NAME_ERROR"},
      {"hyphen inside", device("front-door", "SIMPORCH0001"), kByCloudId, ""},
      {"hyphen first", device("-door", "SIMPORCH0001"), kByCloudId, "NAME_ERROR"},
      {"slash inside name", device("a/b", "SIMPORCH0001"), kByCloudId, "NAME_ERROR"},
      {"bar inside name", device("a|b", "SIMPORCH0001"), kByCloudId, "NAME_ERROR"},
      {"semicolon inside name", device("a;b", "SIMPORCH0001"), kByCloudId, "NAME_ERROR"},
      {"backslash inside name", device("a\\b", "SIMPORCH0001"), kByCloudId, "NAME_ERROR"},
      {"dot-dot name", device("..", "SIMPORCH0001"), kByCloudId, "NAME_ERROR"},
      {"9-character id", device("Porch", "SIMPORCH0"), kByCloudId, "UID_LENGTH"},
      {"10-character id", device("Porch", "SIMPORCH01"), kByCloudId, ""},
      {"30-character id", device("Porch", std::string(30, 'A')), kByCloudId, ""},
      {"31-character id", device("Porch", std::string(31, 'A')), kByCloudId, "UID_LENGTH"},
      {"blank in short id, before length", device("Porch", "SIM 1"), kByCloudId, "UID_ERROR"},
      {"slash inside id", device("Porch", "SIMPO/CH0001"), kByCloudId, "UID_ERROR"},
      {"existing id", device("Porch", "SIMDOOR00001"), kByCloudId, "DEVICE_EXIST"},
      {"existing name before existing id", device("Door", "SIMDOOR00001"), kByCloudId, "DEVICE_EDIT_NAMEERR"},
      {"good address", device("Porch", "", 1, "10.0.0.9", 5051), kByAddress, ""},
      {"port 0", device("Porch", "", 1, "10.0.0.9", 0), kByAddress, "PORT_ERROR"},
      {"port 65535", device("Porch", "", 1, "10.0.0.9", 65535), kByAddress, ""},
      {"port 65536", device("Porch", "", 1, "10.0.0.9", 65536), kByAddress, "PORT_ERROR"},
      {"empty address passes", device("Porch", "", 1, "", 80), kByAddress, ""},
      {"blank in address", device("Porch", "", 1, "10.0.0. 9", 80), kByAddress, "IP_ERROR"},
      {"slash in address", device("Porch", "", 1, "10.0.0.9/x", 80), kByAddress, "IP_ERROR"},
      {"same address and port", device("Porch", "", 1, "10.0.0.9", 5050), kByAddress, "DEVICE_EXIST"},
      {"same address as a cloud-id entry", device("Porch", "", 1, "10.0.0.7", 6000), kByAddress, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(checkAdd(*c.d, c.mode, own), c.key) << c.what;

  auto d = device("Porch", "SIMPORCH0001");
  for (const char* bad : {"ad|min", "ad;min", "ad/min", "ad\nmin"}) {
    d->setUserName(bad);
    EXPECT_EQ(checkAdd(*d, kByCloudId, own), "PARAMETER") << bad;
    d->setUserName("admin");
    d->setPassword(bad);
    EXPECT_EQ(checkAdd(*d, kByCloudId, own), "PARAMETER") << bad;
    d->setPassword("pw");
  }
}

TEST(GuestLookAndEditChecks, OrderAndDuplicateNames) {
  EXPECT_EQ(checkGuestLook(*device("Porch", "SIMPORCH0001")), "");
  EXPECT_EQ(checkGuestLook(*device("", "SIMPORCH0001")), "NAME_LENGTH");
  EXPECT_EQ(checkGuestLook(*device("Porch", "SHORT")), "UID_LENGTH");
  EXPECT_EQ(checkGuestLook(*device("Porch", "SIMPORCH 001")), "UID_ERROR");

  auto d = device("Door", "SIMDOOR00001");
  EXPECT_EQ(checkEditStart(*d, false), "");
  EXPECT_EQ(checkEditStart(*d, true), "CLOSE_DEVICE_FIRST");
  // With the alarm armed and the second argument still true, the alarm is the reason given, so it
  // is looked at before the reason seen one line earlier. An armed alarm blocks deletion too,
  // until it is switched off.
  d->setAlarmOnGuard(true);
  EXPECT_EQ(checkEditStart(*d, true), "CLOSE_DEVICE_Alarm");
  EXPECT_EQ(checkDelete(*d), "CLOSE_DEVICE_Alarm");
  d->setAlarmOnGuard(false);
  EXPECT_EQ(checkDelete(*d), "");

  auto other = device("Yard", "SIMYARD00001");
  DeviceList own = {d, other};
  // The edit sits in a copy while the list still holds the stored device. The name search has to
  // pass over the device's own entry, or saving with an unchanged name would fail; the name of
  // another entry is still a clash.
  auto copy = std::make_shared<Device>(*d);
  EXPECT_EQ(checkEditSave(*copy, own), "") << "its own name is no clash";
  copy->setName("Yard");
  EXPECT_EQ(checkEditSave(*copy, own), "DEVICE_EDIT_NAMEERR");
  copy->setName("Ya|rd");
  EXPECT_EQ(checkEditSave(*copy, own), "NAME_ERROR");
  copy->setName("");
  EXPECT_EQ(checkEditSave(*copy, own), "NAME_LENGTH");
}

TEST(AccountRequests, BodiesKeepTheServiceKeyOrderUnderTheCipher) {
  auto d = device("Porch", "SIMPORCH0001", 0, "10.0.0.9", 5051);
  d->setDeviceId(42);
  d->setUserName("admin");
  d->setPassword("pw-1");
  d->setChannelNum(0);
  struct Case {
    AccountCall call;
    const char* script;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {addRequest(*d, kByCloudId, 2001), "devadd.php",
       {{"ud", "2001"}, {"dev", "SIMPORCH0001"}, {"dname", "Porch"}, {"duser", "admin"}, {"dpwd", "pw-1"},
        {"dchanums", "0"}}},
      {addRequest(*d, kByAddress, 2001), "devadd_ip.php",
       {{"ud", "2001"}, {"devip", "10.0.0.9"}, {"devport", "5051"}, {"dname", "Porch"}, {"duser", "admin"},
        {"dpwd", "pw-1"}, {"dchanums", "0"}}},
      {editRequest(*d, kByCloudId, 2001), "devedit.php",
       {{"ud", "2001"}, {"did", "42"}, {"dname", "Porch"}, {"duser", "admin"}, {"dpwd", "pw-1"}, {"dchanums", "0"}}},
      {editRequest(*d, kByAddress, 2001), "devedit_ip.php",
       {{"ud", "2001"}, {"did", "42"}, {"devip", "10.0.0.9"}, {"devport", "5051"}, {"dname", "Porch"},
        {"duser", "admin"}, {"dpwd", "pw-1"}, {"dchanums", "0"}}},
      {deleteRequest(*d, 2001), "devdel.php", {{"ud", "2001"}, {"dlist", "42"}, {"dtype", "1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call.script, c.script);
    const std::string body = AccountRequest::body(c.call.fields, kKey);
    // Read back in order, each value deciphered.
    std::string expected = "{";
    // The expected body is put together by hand, with plain keys, ciphered values and no blanks.
    // Comparing whole strings also catches a wrong order or stray spacing, and it relies on the
    // cipher giving the same output for the same input.
    for (size_t i = 0; i < c.fields.size(); ++i) {
      if (i) expected += ",";
      expected += "\"" + c.fields[i].first + "\":\"" + Base64_Rc4::base64_rc4_encode(c.fields[i].second, kKey) + "\"";
    }
    expected += "}";
    EXPECT_EQ(body, expected) << c.script;
  }
}

TEST(AccountReplies, EachCodeWithItsTextAndAnAddNeedsItsId) {
  // Builds a reply in the form the parser reads: keys stay plain and each value is ciphered.
  // get<std::string>() throws for other types, so even numbers in the table are written as
  // strings.
  auto reply = [](const nlohmann::json& plain) {
    nlohmann::json sealed = nlohmann::json::object();
    for (auto& [k, v] : plain.items()) sealed[k] = Base64_Rc4::base64_rc4_encode(v.get<std::string>(), kKey);
    return AccountReply::parse(sealed.dump(), kKey);
  };
  // A reply code is read per action: "4" gives DEVICE_UNEXIST for add and edit but another key for
  // delete. A successful add also needs a usable new id, so code 1 with a "devid" that is missing,
  // "0" or "x7" counts as a failed add. Codes the action does not know leave handled false, with
  // no alert key.
  struct Case {
    Action action;
    nlohmann::json plain;
    bool handled, success;
    const char* key;
    int id;
  } cases[] = {
      {Action::Add, {{"re", "1"}, {"devid", "77"}}, true, true, "", 77},
      {Action::Add, {{"re", "1"}}, true, false, "ADD_FAILED", 0},
      {Action::Add, {{"re", "1"}, {"devid", "0"}}, true, false, "ADD_FAILED", 0},
      {Action::Add, {{"re", "1"}, {"devid", "x7"}}, true, false, "ADD_FAILED", 0},
      {Action::Add, {{"re", "2"}}, true, false, "ADD_FAILED", 0},
      {Action::Add, {{"re", "3"}}, true, false, "PARAMETER", 0},
      {Action::Add, {{"re", "4"}}, true, false, "DEVICE_UNEXIST", 0},
      {Action::Add, {{"re", "-1"}}, true, false, "AB_COM", 0},
      {Action::Add, {{"re", "7"}}, false, false, "", 0},
      {Action::Edit, {{"re", "1"}}, true, true, "", 0},
      {Action::Edit, {{"re", "2"}}, true, false, "EDIT_FAILED", 0},
      {Action::Edit, {{"re", "4"}}, true, false, "DEVICE_UNEXIST", 0},
      {Action::Delete, {{"re", "1"}}, true, true, "", 0},
      {Action::Delete, {{"re", "2"}}, true, false, "DELETE_FAILED", 0},
      {Action::Delete, {{"re", "3"}}, true, false, "PARAMETER", 0},
      {Action::Delete, {{"re", "4"}}, true, false, "DEVICEID_ENEXIST", 0},
      {Action::Delete, {{"re", "-1"}}, true, false, "AB_COM", 0},
      {Action::Delete, {{"re", "0"}}, false, false, "", 0},
  };
  for (const auto& c : cases) {
    const auto o = outcomeFor(c.action, reply(c.plain));
    EXPECT_EQ(o.handled, c.handled) << c.plain.dump();
    EXPECT_EQ(o.success, c.success) << c.plain.dump();
    EXPECT_EQ(o.alertKey, c.key) << c.plain.dump();
    EXPECT_EQ(o.deviceId, c.id) << c.plain.dump();
  }
  for (const char* body : {"<html>", "[\"re\"]", "{}"})
    EXPECT_FALSE(outcomeFor(Action::Add, AccountReply::parse(body, kKey)).handled) << body;
}

TEST(ScannedCodes, OnlyACloudIdFillsTheField) {
  using K = ScanResult::Kind;
  // The kind decides which fields are filled: a cloud id or link goes into value, a Wi-Fi code
  // into ssid and password, and a refused text fills none. Hyphens and underscores may stand
  // inside an id but a hyphen may not come first, and a link passes with http but not https.
  struct Case {
    const char* text;
    K kind;
    const char* value;
    const char* ssid;
    const char* password;
  } cases[] = {
      {"SIMPORCH0001", K::CloudId, "SIMPORCH0001", "", ""},
      {"ABC-123_XYZ9", K::CloudId, "ABC-123_XYZ9", "", ""},
      {"SHORT", K::Refused, "", "", ""},
      {"-SIMPORCH0001", K::Refused, "", "", ""},
      {"SIM PORCH0001", K::Refused, "", "", ""},
      {"SIM/PORCH0001", K::Refused, "", "", ""},
      {"http://example.test/x", K::Link, "http://example.test/x", "", ""},
      {"https://example.test/x", K::Refused, "", "", ""},
      {"ssid:HomeNet;password:secret-wifi-99", K::WiFi, "", "HomeNet", "secret-wifi-99"},
      {"ssid:HomeNet", K::Refused, "", "", ""},
      {"ssid:HomeNet;nopassword", K::Refused, "", "", ""},
      {"", K::Refused, "", "", ""},
  };
  for (const auto& c : cases) {
    const auto r = classifyScan(c.text);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.text, c.value) << c.text;
    EXPECT_EQ(r.ssid, c.ssid) << c.text;
    EXPECT_EQ(r.password, c.password) << c.text;
  }
}

TEST(ShareTexts, InfoTextAndLinkReadBackIntoTheSameDevice) {
  auto d = device("Porch", "SIMPORCH0001");
  d->setDeviceId(12);
  d->setUserName("admin");
  d->setPassword("pw-1");
  const auto& edition = ShareEdition::deviceScreen();
  EXPECT_EQ(DeviceShareTexts::shareInfoText(edition, SharedDeviceFields::fromDevice(*d, 0), "20260101093000"),
            "KELDA share info|KELDA20260101093000|12|SIMPORCH0001|Porch|admin|pw-1|0");
  const std::string link = DeviceShareTexts::shareLink("wxsamblor0001", SharedDeviceFields::fromDevice(*d, 0));
  // An independent reader: urllib splits it as the share-link reader does.
  const std::string splitLink = "python3 -c 'import sys, urllib.parse as u; s = u.urlsplit(sys.argv[1]); "
                                "print(s.scheme, s.netloc, repr(s.path.split(\"/\")), repr(s.query), repr(s.fragment))' ";
  // The path starts with a slash, so splitting it gives an empty part before the device id. repr()
  // makes the empty query and fragment visible as ''.
  EXPECT_EQ(run(splitLink + shellQuoted(link)),
            "wxsamblor0001 shareinfo ['', '12', 'SIMPORCH0001', 'Porch', 'admin', 'pw-1', '0'] '' ''\n");

  // Separators in a field are escaped: the link keeps its seven parts and reads back the same.
  for (const char* odd : {"a/b", "a?b", "a#b", "a%2Fb", "a b", "a|b"}) {
    // The value "a%2Fb" checks that the percent sign itself is escaped; left as it is, it would
    // read back as "a/b".
    auto e = std::make_shared<Device>(*d);
    e->setPassword(odd);
    e->setName(std::string("n") + odd);
    const auto fields = SharedDeviceFields::fromDevice(*e, 0);
    const std::string oddLink = DeviceShareTexts::shareLink("wxsamblor0001", fields);
    // urllib finds the same seven parts, each decoding to its field.
    EXPECT_EQ(run("python3 -c 'import sys, urllib.parse as u; s = u.urlsplit(sys.argv[1]); "
                  "print(s.netloc, s.query, s.fragment, *[u.unquote(p) for p in s.path.split(\"/\")], sep=\"\\n\")' " +
                  shellQuoted(oddLink)),
              "shareinfo\n\n\n\n12\nSIMPORCH0001\nn" + std::string(odd) + "\nadmin\n" + odd + "\n0\n")
        << oddLink;
    const auto back = DeviceShareTexts::parseShareLink(oddLink);
    ASSERT_TRUE(back) << odd;
    EXPECT_EQ(back->name, e->name()) << odd;
    EXPECT_EQ(back->password, e->password()) << odd;
    const auto info = DeviceShareTexts::parseShareInfoText(DeviceShareTexts::shareInfoText(edition, fields, "20260101093000"));
    ASSERT_TRUE(info) << odd;
    EXPECT_EQ(info->name, e->name()) << odd;
    EXPECT_EQ(info->password, e->password()) << odd;
    EXPECT_EQ(info->udid, "SIMPORCH0001") << odd;
    EXPECT_EQ(info->channel, 0) << odd;
  }

  // The moments page carries the ciphered link as one query value, whatever Base64 produced.
  const std::string cipher = Base64_Rc4::base64_rc4_encode(link, kKey);
  // A raw + in a query would be read as a blank by parse_qs, so the cipher text must be
  // percent-escaped to come back whole.
  const std::string page = DeviceShareTexts::momentsPageUrl("http://127.0.0.1:1/account", cipher);
  const std::string query = run("python3 -c 'import sys, urllib.parse as u; "
                                "print(u.parse_qs(u.urlsplit(sys.argv[1]).query)[\"url\"][0])' " + shellQuoted(page));
  EXPECT_EQ(query, cipher + "\n");
  EXPECT_EQ(DeviceShareTexts::description(edition.chatDescription, "kq7", d->udid()), "KELDA用户kq7邀请你您观看SIMPORCH0001视频");
  EXPECT_EQ(DeviceShareTexts::description(edition.momentsDescription, "kq7", d->udid()),
            "samblor用户kq7邀请你您观看SIMPORCH0001视频");
}

TEST(ShareThumbnail, TheIconStandsInForAPictureOverTheLimit) {
  // The limit of 16384 bytes is inclusive. An empty picture also gives way to the icon, and when
  // the icon is over the limit too the result is empty, so no oversized picture is passed on.
  const std::string small(100, 'p'), limit(16384, 'l'), over(16385, 'o'), icon(200, 'i');
  EXPECT_EQ(DeviceSharing::chooseThumbnail(small, icon), small);
  EXPECT_EQ(DeviceSharing::chooseThumbnail(limit, icon), limit);
  EXPECT_EQ(DeviceSharing::chooseThumbnail(over, icon), icon);
  EXPECT_EQ(DeviceSharing::chooseThumbnail("", icon), icon);
  EXPECT_EQ(DeviceSharing::chooseThumbnail(over, over), "");
}

TEST(AlarmRecords, ArmAndDisarmFieldsAndAnEscapedAddress) {
  auto d = device("Porch", "SIMPORCH0001");
  const std::string token = "5a3c9e10 7b2d4f68 0c1e3a5b 7d9f2b4d 6e8a0c2e 4a6c8e0b 2d4f6a8c 1e3b5d7f";
  EXPECT_EQ(DeviceSharing::armRecord("AR0b1c2d3e4f5a6", *d, token),
            "AR0b1c2d3e4f5a6|SIMPORCH0001|Porch|" + token + "|1|1|1|Tesma.pem");
  EXPECT_EQ(DeviceSharing::disarmRecord("AR0b1c2d3e4f5a6", *d, token),
            "AR0b1c2d3e4f5a6|SIMPORCH0001|" + token + "|0|Tesma.pem");
  // Long enough records always hold "+", "/" or "=" somewhere in their Base64: each reads back.
  for (const auto& record : {DeviceSharing::armRecord("AR0b1c2d3e4f5a6", *d, token),
                             DeviceSharing::disarmRecord("AR0b1c2d3e4f5a6", *d, token), std::string("ab")}) {
    const std::string url = DeviceSharing::alarmRequestURL("http://127.0.0.1:1/push", record, kPushKey);
    const std::string prefix = "http://127.0.0.1:1/push/pd.php?c=";
    EXPECT_EQ(url.rfind(prefix, 0), 0u);
    EXPECT_EQ(url.substr(prefix.size()).find_first_of("+/="), std::string::npos) << url;
    const std::string c = run("python3 -c 'import sys, urllib.parse as u; "
                              "print(u.parse_qs(u.urlsplit(sys.argv[1]).query)[\"c\"][0])' " + shellQuoted(url));
    EXPECT_EQ(c, Base64_Rc4::base64_rc4_encode(record, kPushKey) + "\n");
  }
}

TEST(AlarmReplies, CodeAfterResultAndWhatItDoes) {
  // Makes both reply shapes: the ciphered text alone, or after a plain line ending in CRLF, which
  // the reader has to skip.
  auto body = [](const std::string& text, bool firstLine) {
    const std::string sealed = Base64_Rc4::base64_rc4_encode(text, kPushKey);
    return firstLine ? "OK pd.php with a longer first line\r\n" + sealed : sealed;
  };
  // The code is the one character after "result=", wherever that stands in the deciphered text.
  // Nothing after it, no such word, an empty body or a second line that is not Base64 all give no
  // code.
  struct Case {
    std::string body;
    std::optional<char> code;
  } cases[] = {
      {body("result=1", true), '1'}, {body("result=2", false), '2'},  {body("x result=5 y", true), '5'},
      {body("result=", true), std::nullopt}, {body("noresult", true), std::nullopt}, {"", std::nullopt},
      {"first\r\nnot base64!", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceSharing::alarmReplyCode(c.body, kPushKey), c.code) << c.body;

  struct Outcome {
    char code;
    const char* key;
    // Empty means that the reply says nothing about the alarm's state. A failed disarm ('5') gives
    // true, as the alarm is still on, and a failed arm ('3') gives false.
    std::optional<bool> armed;
  } outcomes[] = {{'-', "Err_communication", std::nullopt}, {'1', "StartAlarm_Success", true},
                  {'2', "StartAlarm_Success", true},        {'3', "Failed_AddAlarm", false},
                  {'4', "LOGOUT_Success", false},           {'5', "LOGOUT_Failed", true},
                  {'9', "", std::nullopt}};
  for (const auto& o : outcomes) {
    const auto r = DeviceSharing::alarmOutcome(o.code);
    EXPECT_EQ(r.alertKey, o.key) << o.code;
    EXPECT_EQ(r.alarmOnGuard, o.armed) << o.code;
  }
}

TEST(LanSearchList, OneEntryPerCloudIdInOrderOfArrival) {
  FoundDevices found;
  struct Case {
    const char* udid;
    bool added;
  } cases[] = {{"SIMA000000001", true}, {"SIMB000000002", true}, {"SIMA000000001", false},
               {"", false},             {"sima000000001", true}, {"SIMB000000002", false}};
  // The comparison is exact, so the lower-case id counts as another device. An empty id and a null
  // pointer are refused, and a repeat changes neither the count nor the place of the first entry.
  for (const auto& c : cases) EXPECT_EQ(found.add(device("x", c.udid)), c.added) << c.udid;
  EXPECT_FALSE(found.add(nullptr));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found.list()[0]->udid(), "SIMA000000001");
  EXPECT_EQ(found.list()[1]->udid(), "SIMB000000002");
  EXPECT_EQ(found.list()[2]->udid(), "sima000000001");
  found.clear();
  EXPECT_EQ(found.size(), 0u);
}

TEST(DeviceListRows, SubtitleIsTheCloudIdOrAddressAndPort) {
  EXPECT_EQ(deviceListSubtitle(*device("Door", "SIMDOOR00001")), "SIMDOOR00001");
  // The connection type picks the text, not the presence of an id: type 1 shows the address
  // although an id is set, and type 2 shows ":0" with nothing filled in.
  EXPECT_EQ(deviceListSubtitle(*device("Yard", "ignored", 1, "10.0.0.5", 5000)), "10.0.0.5:5000");
  EXPECT_EQ(deviceListSubtitle(*device("Dyn", "", 2, "", 0)), ":0");
}
