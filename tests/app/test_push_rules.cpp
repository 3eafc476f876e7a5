// Push remarks and push registration: the kind of each remark (whole ";" fields, the alarm by its
// prefix), the data the answers use, and the registration requests run one after the other with
// the record ciphered and percent-encoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/PushRegistration.h"
#include "app/PushRemark.h"
#include "base/utilities/Base64_Rc4.h"
#include "platform/UserDefaults.h"

using namespace samblor;
using PushRemark::Kind;

namespace {
// Checks the remark helpers as plain functions from string to result, and the registration through
// callbacks the test supplies, so no push service is contacted. stepsFor compares a version with
// the one kept in a UserDefaults file and answers a list of steps; start takes such a list, hands
// each step's target and completion to a callback, and moves on when the completion is called. The
// last test stores those targets, then undoes the percent-encoding and the cipher in turn to
// compare the plain record.
const std::string kAlarmKey = "AM3f9a0c7d1e2b4";

// Reverses percent-encoding in one pass, so "%2B" becomes "+". A "%" with fewer than two
// characters after it is copied as it stands, and a bare "+" stays a plus instead of turning into
// a space.
std::string urlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

TEST(PushRemark, KindsAndTags) {
  struct Case {
    std::string remark;
    Kind kind;
    int tag;
  } cases[] = {
      {"mtype=fapush;ud=2002;ui=bob", Kind::FriendRequest, 1000},
      {"mtype=friadd", Kind::FriendAdded, 1001},
      {"mtype=sign", Kind::SignIn, 1002},
      {"mtype=share;id=12", Kind::Share, 1003},
      {kAlarmKey + "|CLOUD1|0|a|b|Porch", Kind::Alarm, 1005},
      {"mtype=devdel;id=3", Kind::DeviceDeleted, 1006},
      {"mtype=fridel", Kind::FriendDeleted, 1004},
      {"hello", Kind::Other, 1004},
      {"", Kind::Other, 1004},
      // A device name cannot turn an alarm into a sign-in notice.
      {kAlarmKey + "|CLOUD1|0|a|b|x;mtype=sign", Kind::Alarm, 1005},
      // Markers count as whole fields only.
      {"mtype=signature", Kind::Other, 1004},
      {"xmtype=share;id=1", Kind::Other, 1004},
      {"mtype=share2;id=1", Kind::Other, 1004},
      // The alarm key counts only at the start, followed by "|".
      {"name|" + kAlarmKey + "|CLOUD1|0|a|b|c", Kind::Other, 1004},
      {kAlarmKey + "CLOUD1|0|a|b|c", Kind::Other, 1004},
      // The table's order decides between two markers.
      {"mtype=share;mtype=fapush", Kind::FriendRequest, 1000},
      {std::string(PushRemark::kMaxRemark + 1, 'x') + ";mtype=sign", Kind::Other, 1004},
  };
  for (const auto& c : cases) {
    // The text is cut to 60 characters to keep a failure on the over-long remark readable.
    // FriendDeleted and Other share tag 1004, so the kind needs its own check.
    EXPECT_EQ(PushRemark::kindOf(c.remark, kAlarmKey), c.kind) << c.remark.substr(0, 60);
    EXPECT_EQ(PushRemark::tagFor(PushRemark::kindOf(c.remark, kAlarmKey)), c.tag) << c.remark.substr(0, 60);
  }
}

TEST(PushRemark, Fields) {
  // Fields are counted from 0 between the ";" signs and the prefix is cut off: field 1 is
  // "ud=2002", which gives "2002". An index past the end and a prefix that does not match both
  // give an empty string.
  EXPECT_EQ(PushRemark::field("mtype=fapush;ud=2002;ui=bob", 1, "ud="), "2002");
  EXPECT_EQ(PushRemark::field("mtype=fapush;ud=2002;ui=bob", 2, "ui="), "bob");
  EXPECT_EQ(PushRemark::field("mtype=fapush;ud=2002", 2, "ui="), "");
  EXPECT_EQ(PushRemark::field("mtype=fapush;xx=2002", 1, "ud="), "");
  EXPECT_EQ(PushRemark::sharedDeviceId("mtype=share;id=4242"), 4242);
  EXPECT_EQ(PushRemark::sharedDeviceId("mtype=share;id=4242;x"), 4242);
  EXPECT_FALSE(PushRemark::sharedDeviceId("mtype=share"));
  EXPECT_FALSE(PushRemark::sharedDeviceId("mtype=share;id="));
  EXPECT_FALSE(PushRemark::sharedDeviceId("mtype=share;id=12a"));
  // The number exceeds the largest 32-bit int, 2147483647, and is refused instead of wrapping to
  // some other device's id.
  EXPECT_FALSE(PushRemark::sharedDeviceId("mtype=share;id=99999999999"));
  EXPECT_FALSE(PushRemark::sharedDeviceId("mtype=share;id=0"));
}

TEST(PushRemark, AlarmFieldsAndChannels) {
  auto a = PushRemark::alarmOf(kAlarmKey + "|CLOUD1|2|x|y|Porch");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->udid, "CLOUD1");
  EXPECT_EQ(a->channel, 2);
  EXPECT_FALSE(PushRemark::alarmOf(kAlarmKey + "|CLOUD1|2|x|Porch"));   // five fields
  EXPECT_FALSE(PushRemark::alarmOf(kAlarmKey + "||2|x|y|Porch"));       // no cloud id
  EXPECT_FALSE(PushRemark::alarmOf(kAlarmKey + "|CLOUD1|-1|x|y|Porch"));
  EXPECT_FALSE(PushRemark::alarmOf(kAlarmKey + "|CLOUD1|99999999999|x|y|Porch"));
  // A count of 0 still admits channel 0, as a count of 1 would. Otherwise channels run from 0 to
  // the count minus 1, so 3 of 4 passes and 4 does not.
  EXPECT_TRUE(PushRemark::channelValid(0, 0));
  EXPECT_FALSE(PushRemark::channelValid(1, 0));
  EXPECT_TRUE(PushRemark::channelValid(3, 4));
  EXPECT_FALSE(PushRemark::channelValid(4, 4));
  EXPECT_FALSE(PushRemark::channelValid(-1, 4));
}

TEST(PushRegistration, VersionMarkerDecidesTheUnregister) {
  // mkdtemp writes the unique name over the X's, so this must be a writable array.
  char dir[] = "/tmp/pushregXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  UserDefaults defaults(std::string(dir) + "/defaults.plist");
  using S = PushRegistration::Step;
  // First start, the same version again, then a new version.
  EXPECT_EQ(PushRegistration::stepsFor(defaults, "1.0"), (std::vector<S>{S::Unregister, S::Release, S::Register}));
  // The previous call stored the version although no step was run, so asking twice gives two
  // different answers.
  EXPECT_EQ(PushRegistration::stepsFor(defaults, "1.0"), (std::vector<S>{S::Release, S::Register}));
  EXPECT_EQ(PushRegistration::stepsFor(defaults, "1.1"), (std::vector<S>{S::Unregister, S::Release, S::Register}));
  EXPECT_EQ(defaults.stringForKey("appversion"), "1.1");
  EXPECT_EQ(PushRegistration::stepsFor(defaults, "1.1"), (std::vector<S>{S::Release, S::Register}));
}

TEST(PushRegistration, StepsRunOneAfterTheOtherWithTheRecordEncoded) {
  using S = PushRegistration::Step;
  const std::string token = "0123abcd 0123abcd 0123abcd 0123abcd 0123abcd 0123abcd 0123abcd 0123abcd";
  struct Started {
    S step;
    std::string target;
    std::function<void()> done;
  };
  std::vector<Started> started;
  bool finished = false;
  PushRegistration::start({S::Unregister, S::Release, S::Register}, "http://127.0.0.1:1/push", token, 2,
                          "lensgroup2718",
                          [&](S step, const std::string& target, std::function<void()> done) {
                            // The completion is kept, not called, which lets the test choose the
                            // moment each step ends.
                            started.push_back({step, target, std::move(done)});
                          },
                          [&] { finished = true; });
  // Only the first is under way until it ends.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].step, S::Unregister);
  started[0].done();
  started[0].done();  // a second completion changes nothing
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].step, S::Release);
  EXPECT_EQ(started[1].target, "cancel.php");
  EXPECT_FALSE(finished);
  started[1].done();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[2].step, S::Register);
  started[2].done();
  EXPECT_TRUE(finished);

  // Only steps 0 and 2 carry a record; the release in between has a bare target. The 2 passed to
  // start appears in the register record alone.
  struct Want {
    size_t index;
    const char* prefix;
    std::string record;
  } wants[] = {{0, "http://127.0.0.1:1/push/pa.php?c=", token + "|1|Tesma.pem"},
               {2, "http://127.0.0.1:1/push/pi.php?c=", token + "|1|2|Tesma.pem"}};
  for (const auto& w : wants) {
    const std::string& target = started[w.index].target;
    // rfind from position 0 can match only at the start, which the substr below relies on.
    ASSERT_EQ(target.rfind(w.prefix, 0), 0u) << target;
    const std::string c = target.substr(std::string(w.prefix).size());
    // Nothing of Base64 that a query reads otherwise is left bare.
    EXPECT_EQ(c.find_first_of("+/="), std::string::npos) << c;
    // The percent-encoding was applied last, so it comes off first. A failed decode becomes an
    // empty string and shows up as a mismatch.
    EXPECT_EQ(Base64_Rc4::base64_rc4_decode(urlDecode(c), "lensgroup2718").value_or(""), w.record);
  }
}
