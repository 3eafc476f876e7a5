// The string table and the screen notions.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/HttpClient.h"
#include "platform/Settings.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ScreenInfo.h"

using namespace samblor;

// Checks that texts are found by key, that a table is replaced whole or not at all, and how errors
// and the screen are described. A lookup that finds nothing returns the key itself, so a missing
// text shows up as its key instead of a blank. The screen values follow the shared Settings, so
// the last test writes its settings first and then asks.
TEST(StringTable, ShippedTableIsTextsByKey) {
  std::ifstream in(Localization::defaultPath());
  ASSERT_TRUE(in);
  // With exceptions turned off, malformed JSON gives a discarded value, which is_object() then
  // rejects.
  nlohmann::json table = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(table.is_object());
  for (auto& [key, value] : table.items()) {
    ASSERT_TRUE(value.is_string()) << key;
    EXPECT_FALSE(value.get<std::string>().empty()) << key;
  }
  Localization fresh;
  EXPECT_EQ(fresh.size(), table.size());
  for (const char* key : {"OK_BUTTON", "NO_Net_Warning", "LOGIN_ERROR", "LOGING", "SAMBLOR", "完成", "stopSearch"})
    EXPECT_TRUE(fresh.has(key)) << key;
}

TEST(StringTable, MissingKeysShowThemselves) {
  Localization table;
  EXPECT_EQ(table.text("OK_BUTTON"), "OK");
  EXPECT_EQ(table.text("NO_SUCH_KEY"), "NO_SUCH_KEY");
  EXPECT_EQ(table.text(""), "");
  EXPECT_EQ(table.text("手机获取token失败"), "手机获取token失败");
}

TEST(StringTable, ABrokenFileLeavesTheTableAsItWas) {
  const std::string path = testing::TempDir() + "/strings.json";
  struct Case {
    const char* content;
    bool loads;
  } cases[] = {{"{\"A\": \"a\", \"B\": 5}", true}, {"[\"A\"]", false}, {"{not json", false}};
  for (const auto& c : cases) {
    Localization table;
    // Each case starts from the shipped table, so OK_BUTTON tells whether the old content was kept
    // ("OK") or replaced (the key itself).
    ASSERT_TRUE(table.loadFile(Localization::defaultPath()));
    // The unnamed stream is closed at the end of the statement, so the content is written out
    // before loadFile() reads it.
    std::ofstream(path) << c.content;
    EXPECT_EQ(table.loadFile(path), c.loads) << c.content;
    if (c.loads) {
      EXPECT_EQ(table.text("A"), "a");
      EXPECT_EQ(table.text("B"), "B");  // a value that is not a text is left out
      EXPECT_EQ(table.text("OK_BUTTON"), "OK_BUTTON");
    } else {
      EXPECT_EQ(table.text("OK_BUTTON"), "OK");
    }
  }
  EXPECT_FALSE(Localization().loadFile(path + ".missing"));
}

TEST(StringTable, ErrorDescriptions) {
  EXPECT_EQ(localizedDescription(Error("NSURLErrorDomain", HttpClient::kCannotConnect)).toStdString(),
            "Could not connect to the server.");
  EXPECT_EQ(localizedDescription(Error("NSURLErrorDomain", HttpClient::kTimedOut)).toStdString(),
            "The request timed out.");
  // An error's own message is shown as it is; without one the domain and code are shown, as in
  // "Other 3".
  EXPECT_EQ(localizedDescription(Error("Other", 3, "it broke")).toStdString(), "it broke");
  EXPECT_EQ(localizedDescription(Error("Other", 3)).toStdString(), "Other 3");
}

TEST(ScreenNotions, IdiomSizeAndOrientation) {
  struct Case {
    const char* idiom;
    int width, height, scale;
    ScreenInfo::Idiom expectIdiom;
    QSize points;
  } cases[] = {
      {"phone", 640, 1136, 2, ScreenInfo::Idiom::Phone, QSize(320, 568)},
      {"pad", 1536, 2048, 2, ScreenInfo::Idiom::Pad, QSize(768, 1024)},
      {"phone", 320, 480, 1, ScreenInfo::Idiom::Phone, QSize(320, 480)},
      {"watch", 0, -5, 0, ScreenInfo::Idiom::Phone, QSize(320, 568)},  // nonsense falls back to the phone
  };
  // Sizes in points are pixels divided by scale: 640 x 1136 at 2 gives 320 x 568. The last row,
  // with an unknown idiom, sizes of 0 and -5 and a scale of 0, gives the 320 x 568 phone.
  for (const auto& c : cases) {
    Settings::shared().set("idiom", c.idiom);
    Settings::shared().set("screenWidth", c.width);
    Settings::shared().set("screenHeight", c.height);
    Settings::shared().set("screenScale", c.scale);
    EXPECT_EQ(ScreenInfo::idiom(), c.expectIdiom) << c.idiom;
    EXPECT_EQ(ScreenInfo::screenSize(), c.points) << c.idiom << " " << c.width;
    EXPECT_EQ(ScreenInfo::mainScreenBounds(), QRect(QPoint(0, 0), c.points));
  }
  EXPECT_TRUE(ScreenInfo::isLandscape(QSize(568, 320)));
  EXPECT_FALSE(ScreenInfo::isLandscape(QSize(320, 568)));
  EXPECT_FALSE(ScreenInfo::isLandscape(400, 400));
}
