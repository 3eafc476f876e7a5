/*
 * Checks that settings overrides replace only the keys they name, and that log lines reach a
 * replaceable sink whole.
 */
#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/Settings.h"

using namespace samblor;

TEST(Settings, DefaultsLoadAndOverridesMergeKeyByKey) {
  Settings settings;
  ASSERT_TRUE(settings.load());
  EXPECT_EQ(settings.integer("cloudServerPort"), 28622);
  EXPECT_EQ(settings.string("lookupKey").size(), 22u);
  EXPECT_EQ(settings.stringList("ddnsServices").size(), 3u);
  ASSERT_TRUE(settings.mergeText(R"({"cloudServerPort": 40000, "primaryCloudHost": "127.0.0.2"})"));
  EXPECT_EQ(settings.integer("cloudServerPort"), 40000);
  EXPECT_EQ(settings.string("primaryCloudHost"), "127.0.0.2");
  // Absent from the merged text, so it keeps its default.
  EXPECT_EQ(settings.integer("cloudUdpPort"), 28678);
  // Wrong types and bad text fall back instead of failing.
  EXPECT_FALSE(settings.mergeText("[1,2]"));
  EXPECT_FALSE(settings.mergeText("{not json"));
  EXPECT_EQ(settings.integer("primaryCloudHost", -1), -1);
  EXPECT_EQ(settings.string("missing", "x"), "x");
}

TEST(Log, ProceduralPrefixAndCapture) {
  std::vector<std::string> lines;
  setLogSink([&](LogLevel, const std::string& line) { lines.push_back(line); });
  SLOG_PROC("socket %d closed", 7);
  SLOG_INFO("%s", std::string(2000, 'x').c_str());  // longer than the small buffer
  // The sink refers to the local lines, so it must be removed before the test returns.
  setLogSink({});
  ASSERT_EQ(lines.size(), 2u);
  // GoogleTest compiles each test into a method named TestBody, which the procedural prefix picks
  // up.
  EXPECT_NE(lines[0].find("TestBody:"), std::string::npos);
  EXPECT_NE(lines[0].find(": socket 7 closed"), std::string::npos);
  EXPECT_EQ(lines[1].size(), 2000u);
  EXPECT_EQ(Error("DVRClientErrorDomain", 2004).describe(), "DVRClientErrorDomain 2004");
}
