// Known Wi-Fi networks ("wifi.plist") and the current network's name.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/utilities/WiFi.h"
#include "base/utilities/WiFiSSID.h"
#include "platform/PlistCheck.h"
#include "platform/WifiInfo.h"

using namespace samblor;
using nlohmann::json;
using samblor::test::plistlibRead;
using samblor::test::plistlibWrite;
using samblor::test::TempFolder;

namespace {

// Reads the file byte for byte, so comparisons notice changes that parsing would hide.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WifiTest : public ::testing::Test {
 protected:
  // Installs a fake source of network names for the whole process, so a test decides which
  // interfaces exist and what they have joined. TearDown takes it out again.
  void SetUp() override {
    fake_ = std::make_shared<FakeWifiInfo>();
    WifiInfo::setShared(fake_);
    path_ = dir_.path() + "/wifi.plist";
  }
  void TearDown() override { WifiInfo::setShared(nullptr); }
  TempFolder dir_;
  std::shared_ptr<FakeWifiInfo> fake_;
  std::string path_;
  WiFiSSID ssid_;
};

}  // namespace

TEST_F(WifiTest, FirstLaunchRecordsTheCurrentNetworkAsWifi0) {
  fake_->setNetwork("wlan0", "HomeNet", "AA:BB:CC:DD:EE:FF");
  WiFi::recordCurrentNetwork(ssid_, path_);
  json seen = plistlibRead(path_);
  // plistlibRead wraps every value in an object named after its plist type, so this also checks
  // that the root is an array and the values are strings.
  EXPECT_EQ(seen, json({{"array", {{{"dict", {{"name", {{"string", "wifi0"}}}, {"ssid", {{"string", "HomeNet"}}}}}}}}}));
  fake_->setNetwork("wlan0", "Cafe");
  WiFi::recordCurrentNetwork(ssid_, path_);
  auto list = WiFi().readWifi(path_);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  // The label comes from the entries already there: with one in the list the next is wifi1. New
  // networks go to the end.
  EXPECT_EQ((*list)[1].name(), "wifi1");
  EXPECT_EQ((*list)[1].ssid(), "Cafe");
}

TEST_F(WifiTest, AKnownNetworkLeavesTheFileUntouched) {
  ASSERT_TRUE(WiFi("wifi0", "HomeNet").saveWifi(path_));
  std::string before = slurp(path_);
  struct stat st {};
  ::stat(path_.c_str(), &st);
  // Equal bytes alone would not prove that nothing was written, because a save that replaces the
  // file leaves the same content under a new inode.
  ino_t inode = st.st_ino;
  EXPECT_TRUE(WiFi("another label", "HomeNet").saveWifi(path_));
  EXPECT_EQ(slurp(path_), before);
  ::stat(path_.c_str(), &st);
  EXPECT_EQ(st.st_ino, inode);  // not even rewritten
  EXPECT_TRUE(WiFi("x", "homenet").saveWifi(path_));  // exact comparison: a different name
  EXPECT_EQ(WiFi().readWifi(path_)->size(), 2u);
}

TEST_F(WifiTest, ABadFileReadsAsNoneAndTheNextSaveReplacesItKeepingACopy) {
  // The inputs are a valid plist with a dictionary as its root, XML that breaks off, and bytes
  // that are no plist.
  for (std::string bytes : {std::string("<plist version=\"1.0\"><dict><key>ssid</key><string>x</string></dict></plist>"),
                            std::string("<plist><array><dict>"), std::string("\xff\xfe garbage")}) {
    SCOPED_TRACE(bytes);
    { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }
    EXPECT_EQ(WiFi().readWifi(path_), std::nullopt);
    // The save starts a new list with the one network, and the old bytes stay beside it under
    // ".unreadable".
    ASSERT_TRUE(WiFi("wifi0", "HomeNet").saveWifi(path_));
    auto list = WiFi().readWifi(path_);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(slurp(path_ + ".unreadable"), bytes);
  }
  EXPECT_EQ(WiFi().readWifi(dir_.path() + "/missing.plist"), std::nullopt);
}

TEST_F(WifiTest, ListsWrittenByOtherToolsLoadInOrder) {
  ASSERT_TRUE(plistlibWrite(path_, "[{'name': 'wifi0', 'ssid': 'A'}, 7, {'name': 'wifi1', 'ssid': 'B'}, {'ssid': 3}]",
                            true));
  auto list = WiFi().readWifi(path_);
  ASSERT_TRUE(list.has_value());
  // The number 7 is not a dictionary and is skipped, while the entry whose ssid is a number is
  // kept with an empty text. That leaves three of four.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].ssid(), "B");
  EXPECT_EQ((*list)[2].ssid(), "");  // not a text
  ASSERT_TRUE(plistlibWrite(path_, "[]", false));
  // An empty array is a readable list with no entries, unlike a missing or damaged file, which
  // gives "no value".
  EXPECT_EQ(WiFi().readWifi(path_)->size(), 0u);
}

TEST_F(WifiTest, CurrentNetworkComesFromTheFirstJoinedInterface) {
  EXPECT_EQ(ssid_.fetchSSIDInfo(), std::nullopt);  // Wi-Fi off: no interfaces
  fake_->setNetwork("wlan0", "");
  EXPECT_EQ(ssid_.fetchSSIDInfo(), std::nullopt);  // not joined
  WiFi::recordCurrentNetwork(ssid_, path_);
  struct stat st {};
  EXPECT_NE(::stat(path_.c_str(), &st), 0);  // nothing written without a network
  // wlan0 is still listed without a network name, so the search passes over it and takes wlan1.
  fake_->setNetwork("wlan1", "Upstairs");
  EXPECT_EQ(ssid_.fetchSSIDInfo(), "Upstairs");
  // With both joined, the earlier interface wins.
  fake_->setNetwork("wlan0", "Downstairs");
  EXPECT_EQ(ssid_.fetchSSIDInfo(), "Downstairs");

  ssid_.setName("HomeNet");
  ssid_.setPwd("typed password");
  EXPECT_EQ(ssid_.name(), "HomeNet");
  EXPECT_EQ(ssid_.pwd(), "typed password");
  EXPECT_EQ(&WiFiSSID::sharedInstance(), &WiFiSSID::sharedInstance());
}
