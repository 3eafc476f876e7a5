// Device record and media frame.
#include <gtest/gtest.h>

#include <thread>

#include "device/Device.h"
#include "device/MediaFrame.h"

namespace samblor {
namespace {

// The first record of the process, made before any test runs.
const int firstDeviceId = Device().deviceId();

// The id counter is shared by the whole process, so the first check holds only while no other
// Device is constructed before firstDeviceId is initialised.
TEST(Device, IdsCountFromOneInANewProcess) {
  EXPECT_EQ(firstDeviceId, 1);
  Device a, b;
  EXPECT_EQ(b.deviceId(), a.deviceId() + 1);
  // Only "greater" can be asked here, because tests that ran earlier in the same process may have
  // used up any number of ids.
  EXPECT_GT(a.deviceId(), firstDeviceId);
}

TEST(Device, Defaults) {
  Device d;
  EXPECT_EQ(d.serverPort(), 28622);
  EXPECT_EQ(d.streamType(), 1);
  EXPECT_EQ(d.channelNum(), 1);
  // The server address starts as a present but empty string, while the optional fields below start
  // with no value at all; callers can tell the two apart.
  EXPECT_EQ(d.serverIP(), std::optional<std::string>(""));
  EXPECT_FALSE(d.ddnsid());
  EXPECT_FALSE(d.inHourseIpStr());
  EXPECT_FALSE(d.queryAddress());
  EXPECT_FALSE(d.friends());
  EXPECT_EQ(d.deviceConType(), 0);
  EXPECT_EQ(d.encryptType(), 0);
  EXPECT_FALSE(d.isOnLine());
  EXPECT_FALSE(d.btImage());
  EXPECT_EQ(d.name(), "");
}

TEST(Device, PopulateDeviceInfo) {
  TLV_V_DeviceInfo info;
  owspSetText(info.companyIdentity, 16, "ACME");
  owspSetText(info.productIdentity, 16, "DVR400");
  owspSetText(info.deviceName, 16, "ABCDEFGHIJKLMNOP");  // 16 letters, no NUL
  owspSetText(info.softwareVersion, 16, "V1.0");
  info.manufactureDate.m_year = 2014;
  info.manufactureDate.m_month = 5;
  info.manufactureDate.m_day = 7;
  info.channelNumber = 8;

  struct Case {
    int before, after;
  };
  // A count already above zero wins over the reported 8, so 4 and 1 stay, while 0 and -1 count as
  // unset and become 8.
  for (const Case c : {Case{4, 4}, Case{0, 8}, Case{1, 1}, Case{-1, 8}}) {
    Device d;
    d.setChannelNum(c.before);
    EXPECT_TRUE(d.populateDeviceInfo(info, 10));
    EXPECT_EQ(d.channelNum(), c.after) << "was " << c.before;
    EXPECT_EQ(d.deviceName(), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(d.companyID(), "ACME");
    EXPECT_EQ(d.productID(), "DVR400");
    EXPECT_EQ(d.swVersion(), "V1.0");
    EXPECT_EQ(d.manufactureDate(), "2014-5-7");
  }
}

TEST(Device, ReportedChannelCountIsClamped) {
  struct Case {
    int reported, kept;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{16, 16}, Case{32, 32}, Case{33, 32}, Case{255, 32}}) {
    TLV_V_DeviceInfo info;
    info.channelNumber = static_cast<uint8_t>(c.reported);
    Device d;
    // Zero marks the count as unset. With the default of 1 the reported number would be ignored
    // and the clamp would not show.
    d.setChannelNum(0);
    EXPECT_TRUE(d.populateDeviceInfo(info, 10));
    EXPECT_EQ(d.channelNum(), c.kept) << "reported " << c.reported;
    EXPECT_EQ(Device::clampChannelCount(c.reported), c.kept);
  }
}

TEST(Device, DescriptionIsAddressAndPort) {
  Device d;
  d.setAddress("10.0.0.5");
  d.setMediaPort(5000);
  // The password is set so that the exact comparison below also proves it stays out of the text.
  d.setPassword("secret");
  EXPECT_EQ(d.description(), "10.0.0.5:5000");
}

TEST(Device, CopyKeepsEveryFieldAndIsIndependent) {
  Device d;
  d.setUdid("ABC");
  d.setFriends(std::string("3,5"));
  Device c(d);
  EXPECT_EQ(c.deviceId(), d.deviceId());
  EXPECT_EQ(c.udid(), "ABC");
  c.setUdid("XYZ");
  EXPECT_EQ(d.udid(), "ABC");
  EXPECT_EQ(c.friends(), std::optional<std::string>("3,5"));
}

// Address and port are written by two separate calls, so a reader may see a new address beside an
// old port. The loop therefore checks only that the text is well formed, not that the pair
// matches.
TEST(Device, AccessorsAreSafeAcrossThreads) {
  Device d;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      d.setAddress("10.0.0." + std::to_string(i % 250));
      d.setMediaPort(static_cast<uint32_t>(i));
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string text = d.description();
    // This must not become an ASSERT: returning early would destroy a thread that is still
    // joinable, which terminates the process.
    EXPECT_NE(text.find(':'), std::string::npos);
  }
  writer.join();
}

TEST(MediaFrame, DefaultsAndConstruction) {
  MediaFrame f;
  EXPECT_EQ(f.channel(), -1);
  EXPECT_TRUE(f.isVideo());
  EXPECT_FALSE(f.keyFrame());
  EXPECT_EQ(f.frameLength(), 0u);
  const uint8_t bytes[] = {1, 2, 3};
  MediaFrame g(bytes, 3);
  EXPECT_EQ(g.frameLength(), 3u);
  EXPECT_TRUE(g.isDataReady());
  // A null source is not ready even though a length of 5 was passed with it.
  MediaFrame none(nullptr, 5);
  EXPECT_FALSE(none.isDataReady());
}

TEST(MediaFrame, ReadyOnlyAtExactlyTheAnnouncedLength) {
  struct Case {
    uint32_t frameLength;
    size_t bufferSize;
    bool ready;
  };
  // A length of zero is never ready, even with an empty buffer where both sizes agree; otherwise
  // one byte too many fails just like one too few.
  for (const Case c : {Case{0, 0, false}, Case{0, 10, false}, Case{10, 10, true}, Case{10, 11, false}, Case{10, 9, false}}) {
    MediaFrame f;
    f.setBuffer(MediaFrame::Bytes(c.bufferSize, 7));
    f.setFrameLength(c.frameLength);
    EXPECT_EQ(f.isDataReady(), c.ready) << c.frameLength << "/" << c.bufferSize;
  }
}

TEST(MediaFrame, CopyOwnsItsBuffer) {
  MediaFrame f(MediaFrame::Bytes{1, 2, 3});
  f.setKeyFrame(true);
  f.setChannel(2);
  f.setTimestamp(1234567890123);
  f.setFrameIndex(-5);
  f.setWidth(640);
  f.setHeight(480);
  f.setIsVideo(false);
  auto c = f.copy();
  c->mutableBuffer()[0] = 9;
  // Appending from null adds nothing despite the size of 4, so the buffer ends with 3 + 1 = 4
  // bytes.
  c->appendData(nullptr, 4);
  const uint8_t more[] = {4};
  c->appendData(more, 1);
  EXPECT_EQ(f.buffer(), (MediaFrame::Bytes{1, 2, 3}));
  EXPECT_EQ(c->buffer(), (MediaFrame::Bytes{9, 2, 3, 4}));
  EXPECT_TRUE(c->keyFrame());
  EXPECT_EQ(c->channel(), 2);
  EXPECT_EQ(c->timestamp(), 1234567890123);
  EXPECT_EQ(c->frameIndex(), -5);
  EXPECT_EQ(c->width(), 640);
  EXPECT_EQ(c->height(), 480);
  EXPECT_FALSE(c->isVideo());
  // Appending leaves the announced length alone: the buffer now holds 4 bytes, but the length
  // copied from the source is still 3.
  EXPECT_EQ(c->frameLength(), 3u);
}

}  // namespace
}  // namespace samblor
