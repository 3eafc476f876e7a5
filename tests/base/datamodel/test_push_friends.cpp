// The per-account push message files and the friend list.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "base/datamodel/FriendsManage.h"
#include "base/datamodel/PushList.h"
#include "platform/Log.h"
#include "platform/PlistCheck.h"

using namespace samblor;
using nlohmann::json;
using samblor::test::plistlibRead;
using samblor::test::plistlibWrite;
using samblor::test::TempFolder;

namespace {

// The remark is the same for each message, so tests tell messages apart by id, alert and the
// clicked flag.
std::shared_ptr<PushMessage> message(const std::string& id, const std::string& alert, bool clicked = false) {
  auto m = std::make_shared<PushMessage>();
  m->pushid = id;
  m->remark = "1;id=7";
  m->alert = alert;
  m->clicked = clicked;
  return m;
}

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an empty
// string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(PushList, SavedFileReadsBackWithItsTypes) {
  TempFolder dir;
  PushList list(dir.path() + "/Pushes");
  list.addPushMessage(message("202401020304", "Motion at the door", true));
  list.addPushMessage(message("202401020305", "中文 <alert> & more"));
  ASSERT_TRUE(list.saveMessage("demo"));
  // The helper wraps each value in its plist type, as in {"bool": true}, so a flag written as a
  // string or an integer would fail here even if PushList itself could read it back.
  json seen = plistlibRead(dir.path() + "/Pushes/demo.plist");
  ASSERT_EQ(seen["array"].size(), 2u);
  EXPECT_EQ(seen["array"][0]["dict"]["pushid"], json({{"string", "202401020304"}}));
  EXPECT_EQ(seen["array"][0]["dict"]["remark"], json({{"string", "1;id=7"}}));
  EXPECT_EQ(seen["array"][0]["dict"]["clicked"], json({{"bool", true}}));
  EXPECT_EQ(seen["array"][1]["dict"]["alert"], json({{"string", "中文 <alert> & more"}}));
  EXPECT_EQ(seen["array"][1]["dict"]["clicked"], json({{"bool", false}}));

  // A second list on the same folder starts empty, so what it holds after the read can only have
  // come from the file.
  PushList again(dir.path() + "/Pushes");
  ASSERT_TRUE(again.readMessage("demo"));
  ASSERT_EQ(again.count(), 2);
  EXPECT_TRUE(again.pushAtIndex(0)->clicked);
  EXPECT_EQ(again.pushAtIndex(1)->alert, "中文 <alert> & more");
  EXPECT_EQ(again.pushAtIndex(2), nullptr);
  EXPECT_EQ(again.pushAtIndex(-1), nullptr);
}

TEST(PushList, FilesFromOtherToolsLoadAndMissingKeysGiveEmptyValues) {
  TempFolder dir;
  // The same content goes through the XML and the binary plist form.
  for (bool binary : {false, true}) {
    // Three entries give a count of two, because the plain string is skipped and not turned into
    // an empty message. The integer 1 in the last entry counts as clicked.
    ASSERT_TRUE(plistlibWrite(dir.path() + "/demo.plist",
                              "[{'pushid': 'a', 'clicked': True}, 'not a message', {'alert': 'b', 'clicked': 1}]",
                              binary));
    PushList list(dir.path());
    ASSERT_TRUE(list.readMessage("demo"));
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.pushAtIndex(0)->alert, "");
    EXPECT_TRUE(list.pushAtIndex(0)->clicked);
    EXPECT_EQ(list.pushAtIndex(1)->pushid, "");
    EXPECT_TRUE(list.pushAtIndex(1)->clicked);
  }
}

// Dots, slashes, percent signs, NUL and non-ASCII bytes become %XX in the file name. Escaping the
// percent sign itself keeps names apart: "a.b" becomes "a%2Eb", while an account really called
// "a%2Eb" becomes "a%252Eb". The empty account is valid too and gets ".plist".
TEST(PushList, AccountsNeverShareOrEscapeTheirFiles) {
  struct Case {
    std::string account, file;
  } cases[] = {
      {"demo", "demo.plist"},
      {"devices", "devices.plist"},  // in its own folder, apart from the device list
      {"a/b", "a%2Fb.plist"},
      {"../../etc/passwd", "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd.plist"},
      {"..", "%2E%2E.plist"},
      {"a.b", "a%2Eb.plist"},
      {"a%2Eb", "a%252Eb.plist"},
      {std::string("n\0l", 3), "n%00l.plist"},
      {"", ".plist"},
      {"用户", "%E7%94%A8%E6%88%B7.plist"},
  };
  TempFolder dir;
  // Only Configuration is made here; saveMessage has to create the Pushes folder inside it.
  std::string config = dir.path() + "/Configuration";
  ::mkdir(config.c_str(), 0700);
  { std::ofstream(config + "/devices.plist") << "device list"; }
  std::set<std::string> files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(PushList::fileNameForAccount(c.account), c.file);
    files.insert(c.file);
    PushList list(config + "/Pushes");
    // The alert carries the expected file name, so reading back another account's file would show
    // up as a wrong alert.
    list.addPushMessage(message("id", c.file));
    ASSERT_TRUE(list.saveMessage(c.account));
    PushList back(config + "/Pushes");
    ASSERT_TRUE(back.readMessage(c.account));
    EXPECT_EQ(back.pushAtIndex(0)->alert, c.file);
  }
  EXPECT_EQ(files.size(), std::size(cases));  // no two accounts share a file
  EXPECT_EQ(slurp(config + "/devices.plist"), "device list");
  struct stat st {};
  // Taken literally, "../../etc/passwd" would climb from Configuration/Pushes to the temporary
  // folder and land in its etc, so that folder must not exist.
  EXPECT_NE(::stat((dir.path() + "/etc").c_str(), &st), 0);
}

TEST(PushList, TwoAccountsSeeOnlyTheirOwnMessages) {
  TempFolder dir;
  PushList list(dir.path());
  list.addPushMessage(message("1", "for alice"));
  ASSERT_TRUE(list.saveMessage("alice"));
  // A list is not tied to an account: saveMessage writes whatever it holds under the name given.
  // Without this call alice's message would also end up in bob's file.
  list.removeAllPush();
  list.addPushMessage(message("2", "for bob"));
  ASSERT_TRUE(list.saveMessage("bob"));
  list.removeAllPush();
  ASSERT_TRUE(list.readMessage("alice"));
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list.pushAtIndex(0)->alert, "for alice");
  // A removal not yet saved comes back with the next read.
  list.removePushMessageAtIndex(0);
  list.removePushMessageAtIndex(5);  // out of range: ignored
  EXPECT_EQ(list.count(), 0);
  ASSERT_TRUE(list.readMessage("alice"));
  EXPECT_EQ(list.count(), 1);
}

TEST(PushList, UnreadableFilesLeaveTheListAndFailedSavesAreReported) {
  TempFolder dir;
  PushList list(dir.path());
  list.addPushMessage(message("keep", "kept"));
  // The three cases are a plist cut off midway, bytes that are no plist at all, and a well-formed
  // plist whose root is a dictionary instead of an array.
  for (const char* bytes : {"<plist><array><dict><key>pushid</key>", "junk",
                            "<plist version=\"1.0\"><dict><key>pushid</key><string>x</string></dict></plist>"}) {
    SCOPED_TRACE(bytes);
    { std::ofstream(dir.path() + "/bad.plist", std::ios::trunc) << bytes; }
    EXPECT_FALSE(list.readMessage("bad"));
    // A failed read must neither clear the message already in memory nor touch the file on disk.
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(slurp(dir.path() + "/bad.plist"), bytes);
  }
  EXPECT_FALSE(list.readMessage("nobody"));
  EXPECT_EQ(list.count(), 1);
  // The next save replaces the unreadable file but keeps its bytes beside it.
  ASSERT_TRUE(list.saveMessage("bad"));
  // The last pass of the loop left the dictionary plist in bad.plist, so its bytes are the ones to
  // look for in the set-aside copy.
  EXPECT_NE(slurp(dir.path() + "/bad.plist.unreadable").find("<key>pushid</key><string>x</string>"), std::string::npos);
  ASSERT_TRUE(list.readMessage("bad"));
  EXPECT_EQ(list.pushAtIndex(0)->alert, "kept");

  { std::ofstream(dir.path() + "/blocker") << "a file, not a folder"; }
  // The parent of this folder is a regular file, so the folder cannot be created whatever rights
  // the test runs with.
  PushList blocked(dir.path() + "/blocker/Pushes");
  blocked.addPushMessage(message("x", "y"));
  std::vector<std::string> lines;
  // The sink holds a reference to the local vector, so it has to be taken out again before the
  // test returns.
  setLogSink([&](LogLevel, const std::string& line) { lines.push_back(line); });
  EXPECT_FALSE(blocked.saveMessage("demo"));
  setLogSink({});
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Failed write content to file"), std::string::npos);
  // The unsaved message stays in the list, so a later save can still write it.
  EXPECT_EQ(blocked.count(), 1);
}

TEST(PushList, IdLookUpFindsTheOlderOfTwoFromOneMinute) {
  // Nothing is read or saved in this test, so the folder need not exist.
  PushList list("/nonexistent");
  auto older = message("202401020304", "first");
  list.addPushMessage(older);
  list.addPushMessage(message("202401020304", "second"));
  // This compares pointers, not contents: the look-up must return the very object that was added
  // first.
  EXPECT_EQ(list.pushFromPushesWithID("202401020304"), older);
  EXPECT_EQ(list.pushFromPushesWithID("nope"), nullptr);
  // The returned message is the stored one: marking it clicked changes what the next save writes.
  list.pushFromPushesWithID("202401020304")->setClicked(true);
  EXPECT_TRUE(list.pushAtIndex(0)->clicked);
}

TEST(FriendsManage, TheListIsHandedOutForDirectEdits) {
  FriendsManage manage;
  auto f = std::make_shared<Friend>();
  f->friID = 12;
  f->account = "bob0000001";
  manage.addFriend(f);
  // A null friend is dropped, which is why the count stays at one.
  manage.addFriend(nullptr);
  EXPECT_EQ(manage.count(), 1);
  EXPECT_EQ(manage.friendAtIndex(0)->friID, 12);
  EXPECT_EQ(manage.friendAtIndex(1), nullptr);
  // friends() gives access to the list itself, not a copy, so clearing it empties the manager.
  manage.friends().clear();
  EXPECT_EQ(manage.count(), 0);
  EXPECT_EQ(&FriendsManage::sharedInstance(), &FriendsManage::sharedInstance());
}
