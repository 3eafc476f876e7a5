// Media file names: two files of the same second get different names, and a file that others
// read appears whole, under its final name, in one step.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "media/mp4/MediaFileNames.h"
#include "media/mp4/Mp4TestUtil.h"

namespace samblor {
namespace {

// A file that cannot be opened reads as "", not as an error, so a match with non-empty text also
// shows that the file exists.
std::string contentOf(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The unnamed stream dies at the end of the statement, which flushes and closes it, so the text is
// in the file before placeFile moves it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Only a dot inside the last path component, and not at its start, begins an extension:
// "/a.b/noext" and "/a/.hidden" get the number at the end. Number 0 leaves the path as it is.
TEST(MediaFileNames, NumberedPathGoesBeforeTheExtension) {
  struct Case {
    const char* path;
    int n;
    const char* expect;
  } cases[] = {
      {"/a/24_05_01_08_30_00.mp4", 0, "/a/24_05_01_08_30_00.mp4"},
      {"/a/24_05_01_08_30_00.mp4", 1, "/a/24_05_01_08_30_00_1.mp4"},
      {"/a/24_05_01_08_30_00_17.png", 12, "/a/24_05_01_08_30_00_17_12.png"},
      {"/a.b/noext", 3, "/a.b/noext_3"},
      {"/a/.hidden", 2, "/a/.hidden_2"},
      {"plain.mp4", 4, "plain_4.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberedPath(c.path, c.n), c.expect) << c.path;
}

TEST(MediaFileNames, ReservedNamesOfOneSecondNeverCollide) {
  test::TempDir dir;
  const std::string name = dir.file("24_05_01_08_30_00.mp4");
  // The order matters: a reserved name counts as taken for the next call, although the test writes
  // nothing to it.
  EXPECT_EQ(reserveUniqueFile(name), name);
  EXPECT_EQ(reserveUniqueFile(name), dir.file("24_05_01_08_30_00_1.mp4"));
  EXPECT_EQ(reserveUniqueFile(name), dir.file("24_05_01_08_30_00_2.mp4"));
  EXPECT_EQ(reserveUniqueFile(dir.file("missing/x.mp4")), "");

  // Several writers at once: every one gets a name of its own.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector that is already full size, so no lock is
  // needed; i is captured by value because the loop changes it.
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = reserveUniqueFile(dir.file("same.png")); });
  for (auto& t : threads) t.join();
  // The set merges equal names. One failed call would still count as a distinct "", hence the
  // separate check for it.
  std::set<std::string> unique(got.begin(), got.end());
  EXPECT_EQ(unique.size(), got.size());
  EXPECT_FALSE(unique.count(""));
}

TEST(MediaFileNames, PlacedFilesReplaceOrTakeTheNextFreeName) {
  test::TempDir dir;
  const std::string target = dir.file("shot.png");
  struct Case {
    const char* name;
    bool replace;
    const char* content;
    const char* expectName;
  } cases[] = {
      {"first file takes the name", false, "one", "shot.png"},
      {"a second one of the same name is kept apart", false, "two", "shot_1.png"},
      {"and a third", false, "three", "shot_2.png"},
      {"a thumbnail replaces the old one", true, "four", "shot.png"},
  };
  // The rows share one folder and build on each other: "two" becomes shot_1.png only because "one"
  // already holds shot.png.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string temp = makeTemporaryFile(target, dir.path());
    ASSERT_FALSE(temp.empty());
    writeText(temp, c.content);
    EXPECT_EQ(placeFile(temp, target, c.replace), dir.file(c.expectName));
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(contentOf(dir.file(c.expectName)), c.content);
  }
  // Replacing shot.png in the last row must leave the numbered files alone.
  EXPECT_EQ(contentOf(dir.file("shot_1.png")), "two");
  // A folder that does not exist: nothing placed and the temporary file is gone.
  const std::string temp = makeTemporaryFile(target);
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(placeFile(temp, dir.file("missing/shot.png"), false), "");
  EXPECT_FALSE(std::filesystem::exists(temp));
}

}  // namespace
}  // namespace samblor
