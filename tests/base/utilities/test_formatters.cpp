// Time and date texts, channel masks, the alert hook and the taller-phone test.
#include <gtest/gtest.h>

#include "base/utilities/TQUtility.h"
#include "base/utilities/UIDeviceiPhone5.h"
#include "platform/Settings.h"

namespace samblor {
namespace {

// A channel from 0 to 31 becomes the bit 1 << channel, so 5 gives 32 and 31 gives 2147483648.
// Outside that range the result is zero bits, because shifting a 32-bit value by a negative count
// or by 32 and more is undefined in C++.
TEST(TQUtility, ChannelMasks) {
  struct Case {
    int channel;
    uint32_t mask;
  };
  for (const Case c : {Case{0, 1u}, Case{1, 2u}, Case{5, 32u}, Case{31, 2147483648u}, Case{32, 0u}, Case{-1, 0u},
                       Case{40, 0u}, Case{INT32_MIN, 0u}}) {
    EXPECT_EQ(TQUtility::maskForChannel(c.channel), c.mask) << c.channel;
  }
  // With a second argument the channel's bit is added to that mask: 0x5 | 1 << 3 is 0xD. A bit
  // already set stays set, and a channel out of range returns the mask unchanged.
  EXPECT_EQ(TQUtility::maskForChannel(3, 0x5u), 0xDu);
  EXPECT_EQ(TQUtility::maskForChannel(0, 0x1u), 0x1u);
  EXPECT_EQ(TQUtility::maskForChannel(40, 0x5u), 0x5u);
  EXPECT_EQ(TQUtility::maskForChannel(-3, 0x5u), 0x5u);
  EXPECT_EQ(TQUtility::maskForChannel(31, 0x1u), 0x80000001u);
}

// The date is packed with the year in the low 16 bits, the month in bits 16 to 23 and the day in
// the top byte.
TEST(TQUtility, OwspDateHasNoLeadingZeros) {
  EXPECT_EQ(TQUtility::stringWithOwspDate(2014u | (5u << 16) | (7u << 24)), "2014-5-7");
  EXPECT_EQ(TQUtility::stringWithOwspDate(0), "0-0-0");
  EXPECT_EQ(TQUtility::stringWithOwspDate(0xFFFFFFFFu), "65535-255-255");
}

TEST(TQUtility, TimeTextIsZeroPadded) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so month 4 must print as 05.
  t.tm_year = 2014 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ(TQUtility::stringWithTime(t), "2014_05_07_09_05_03");
  // The current time has the same shape.
  const std::string now = TQUtility::stringWithCurrentTime();
  ASSERT_EQ(now.size(), 19u);
  for (size_t i : {4u, 7u, 10u, 13u, 16u}) EXPECT_EQ(now[i], '_') << now;
}

TEST(TQUtility, AlertGoesToTheInstalledPresenter) {
  std::string seen;
  TQUtility::setAlertPresenter([&](const std::string& title, const std::string& text) { seen = title + "|" + text; });
  TQUtility::showAlert("", "LOGINERROR_MSG");
  EXPECT_EQ(seen, "|LOGINERROR_MSG");
  // The presenter captured a local string by reference and outlives this test unless it is removed
  // here.
  TQUtility::setAlertPresenter({});
  TQUtility::showAlert("t", "x");  // no presenter: only logged
  EXPECT_EQ(seen, "|LOGINERROR_MSG");
}

// The height is set in pixels: 1136 is 568 points at two pixels per point, while 960 is 480.
TEST(UIDeviceiPhone5, OnlyA568PointScreen) {
  struct Case {
    int heightPixels;
    bool tall;
  };
  for (const Case c : {Case{1136, true}, Case{960, false}, Case{1334, false}, Case{0, false}}) {
    Settings::shared().set("screenHeight", c.heightPixels);
    EXPECT_EQ(UIDeviceiPhone5::isIPhone5(), c.tall) << c.heightPixels;
  }
}

}  // namespace
}  // namespace samblor
