// Storage layout, local media listing, preferences and the secrets kept beside the user defaults.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "base/utilities/FileManager.h"
#include "base/utilities/TQApplicationPreference.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/PlistCheck.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

using namespace samblor;
using samblor::test::plistlibWrite;
using samblor::test::TempFolder;

namespace {

// Creates or empties the file and fills it with that many bytes. The parent folder must already
// exist. The stream closes on return, so the full size is on disk when the caller looks.
void touch(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

// A missing path and a plain file both give false, so one check covers "not made" and "made as
// something else".
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs fn with a log sink that collects its lines in order. The sink refers to the local vector,
// so it has to be taken out again before the function returns.
std::vector<std::string> logged(const std::function<void()>& fn) {
  std::vector<std::string> lines;
  setLogSink([&](LogLevel, const std::string& line) { lines.push_back(line); });
  fn();
  setLogSink({});
  return lines;
}

}  // namespace

// ---- storage layout ----------------------------------------------------------------------------

TEST(FileManager, BuildsTheTreeAndHandsOutFoldersWithoutTrailingSlash) {
  TempFolder dir;
  // The root itself does not exist yet, so the constructor has to make it along with the folders
  // below it.
  FileManager files(dir.path() + "/root");
  EXPECT_EQ(files.configPath(), dir.path() + "/root/Configuration");
  EXPECT_EQ(files.photoPath(), dir.path() + "/root/Data/Photos");
  EXPECT_EQ(files.recordPath(), dir.path() + "/root/Data/Records");
  for (const char* sub : {"/root/Data/TempRecords", "/root/Data/Image", "/root/Configuration"})
    EXPECT_TRUE(isFolder(dir.path() + sub)) << sub;

  // The last argument asks for the folder to be made. Without it a missing folder gives an empty
  // text, and the same call succeeds once the folder is there. These paths end in a slash, unlike
  // the base folders, so a file name can be appended directly.
  EXPECT_EQ(files.getRecordPath("Front door", 1, false), "");
  EXPECT_EQ(files.getRecordPath("Front door", 1, true), files.recordPath() + "/Front door/1/");
  EXPECT_EQ(files.getRecordPath("Front door", 1, false), files.recordPath() + "/Front door/1/");
  EXPECT_EQ(files.getPhotoPath("Front door", 2, true), files.photoPath() + "/Front door/2/");
  EXPECT_EQ(files.getImagePath("SIM0001", 0, true), dir.path() + "/root/Data/Image/SIM0001/0/");
}

TEST(FileManager, AFolderThatCannotBeMadeLeavesOnlyItselfUnavailable) {
  using Path = const std::string& (FileManager::*)() const;
  // One row per base folder: where it lies below the root, the getter that returns it, and the log
  // line expected when it cannot be made. The getter is a member pointer so that the loops below
  // can call it and also compare it.
  struct Folder {
    const char* suffix;
    Path path;
    const char* failure;
  } folders[] = {
      {"/Data/Photos", &FileManager::photoPath, "Error: Failed to create photo folder"},
      {"/Data/Records", &FileManager::recordPath, "Error: Failed to create record folder"},
      {"/Data/TempRecords", &FileManager::tempRecordPath, "Error: Failed to create temporary record folder"},
      {"/Configuration", &FileManager::configPath, "Error: Failed to create config folder"},
      {"/Data/Image", &FileManager::imagePath, "Error: Failed to create config folder"},
  };
  // Each round blocks one folder in a fresh root and then checks all five, which shows that one
  // failure does not stop the others from being made.
  for (const auto& blocked : folders) {
    SCOPED_TRACE(blocked.suffix);
    TempFolder dir;
    // touch() makes no parent folders, so Data must exist before a file can be put at, say,
    // /Data/Photos.
    ASSERT_EQ(::mkdir((dir.path() + "/Data").c_str(), 0700), 0);
    touch(dir.path() + blocked.suffix, 1);  // a file where the folder belongs
    std::unique_ptr<FileManager> files;
    // The folders are made in the constructor, so the log is captured around the construction
    // alone.
    auto lines = logged([&] { files = std::make_unique<FileManager>(dir.path()); });
    EXPECT_NE(std::find(lines.begin(), lines.end(), blocked.failure), lines.end());
    for (const auto& other : folders) {
      // The blocked folder is found by comparing member pointers. Its getter must return an empty
      // text, and the other four must return paths to folders that exist.
      if (other.path == blocked.path) {
        EXPECT_EQ(((*files).*other.path)(), "") << other.suffix;
      } else {
        EXPECT_EQ(((*files).*other.path)(), dir.path() + other.suffix) << other.suffix;
        EXPECT_TRUE(isFolder(dir.path() + other.suffix)) << other.suffix;
      }
    }
  }
  TempFolder dir;
  // With a file in place of Data the media folders fail together, while Configuration lies beside
  // it and is still made.
  touch(dir.path() + "/Data", 1);  // every media folder sits below this one
  FileManager files(dir.path());
  EXPECT_EQ(files.photoPath(), "");
  EXPECT_EQ(files.imagePath(), "");
  EXPECT_EQ(files.getImagePath("cam", 0, true), "");
  EXPECT_EQ(files.configPath(), dir.path() + "/Configuration");

  touch(dir.path() + "/blocker", 1);
  // Here the root has a plain file as its parent, so nothing at all can be made. The listing then
  // reports "no value", and asking for a record path with creation switched on still gives an
  // empty text.
  FileManager none(dir.path() + "/blocker/root");
  EXPECT_EQ(none.photoPath(), "");
  EXPECT_EQ(none.configPath(), "");
  EXPECT_EQ(none.getRecordPath("cam", 1, true), "");
  EXPECT_EQ(none.getAllRecords(), std::nullopt);
}

// Slashes, backslashes, control characters and 0x7F each become an underscore, so a name can't add
// a path level. The names "." and ".." are replaced dot by dot because they mean a folder to the
// file system, but "..." is an ordinary name and stays. An empty name becomes "_". The text with a
// zero byte is built with its length, since the literal would otherwise end at that byte.
TEST(FileManager, DeviceNamesStayOneFolderInsideTheMediaFolders) {
  struct Case {
    std::string name;
    std::string folder;
  } cases[] = {
      {"a/b", "a_b"},
      {"..", "__"},
      {".", "_"},
      {"", "_"},
      {"../../etc", ".._.._etc"},
      {"back\\slash", "back_slash"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"tab\there\x1f\x7f", "tab_here__"},
      {"中文 camera", "中文 camera"},
      {"...", "..."},
  };
  TempFolder dir;
  FileManager files(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(FileManager::folderNameForDevice(c.name), c.folder);
    EXPECT_EQ(FileManager::folderNameForDevice(c.folder), c.folder);  // listed names map to themselves
    EXPECT_EQ(files.getRecordPath(c.name, 1, true), files.recordPath() + "/" + c.folder + "/1/");
    EXPECT_EQ(files.getPhotoPath(c.name, 1, true), files.photoPath() + "/" + c.folder + "/1/");
  }
  // Nothing was made outside the media folders.
  EXPECT_FALSE(isFolder(dir.path() + "/etc"));
  // "../../etc" would resolve to one of these two places if its slashes were used as they are.
  EXPECT_FALSE(isFolder(dir.path() + "/Data/etc"));
  // Long names are cut at a character boundary, below the file system's limit.
  std::string longName;
  // The letter takes two bytes in UTF-8, so a cut at a character boundary leaves an even number of
  // bytes. An odd size would mean half a letter at the end.
  for (int i = 0; i < 150; ++i) longName += "é";  // 300 bytes
  std::string cut = FileManager::folderNameForDevice(longName);
  EXPECT_LE(cut.size(), FileManager::kMaxFolderName);
  EXPECT_EQ(cut.size() % 2, 0u);
  // The shortened name must also be accepted by the real file system, not just measure below the
  // constant.
  EXPECT_NE(files.getRecordPath(longName, 1, true), "");
  // An empty name gives no thumbnail folder, without touching the disk.
  EXPECT_EQ(files.getImagePath("", 0, true), "");
}

TEST(FileManager, ListsMediaFilesByDeviceAndChannel) {
  TempFolder dir;
  FileManager files(dir.path());
  // An empty recordings folder gives "no value" for the whole listing, but a device without
  // recordings gives an empty list. Callers have to handle the two differently.
  EXPECT_EQ(files.getAllRecords(), std::nullopt);  // empty recordings folder
  EXPECT_TRUE(files.getAllRecordsForDevice("nobody").empty());

  // The returned path ends in a slash and the folder now exists, so the file names below are
  // simply appended.
  std::string a1 = files.getRecordPath("cam A", 1, true);
  touch(a1 + "2024_01_02_03_04_05.mp4", 100);
  ::mkdir((a1 + "sub").c_str(), 0700);                       // a sub-folder lists as an item
  touch(files.getRecordPath("cam B", 3, true) + "x.mp4", 7);
  touch(files.recordPath() + "/stray-file", 1);               // not a device folder: skipped
  ::mkdir((files.recordPath() + "/empty device").c_str(), 0700);
  touch(files.recordPath() + "/cam A/notachannel", 1);        // not a channel folder: skipped
  ::mkdir((files.recordPath() + "/cam B/abc").c_str(), 0700);  // channel text without digits: 0
  touch(files.recordPath() + "/cam B/abc/y.mp4", 3);

  auto all = files.getAllRecords();
  ASSERT_TRUE(all.has_value());
  // The four are the dated mp4 file, "sub", x.mp4 and y.mp4. The stray file, the empty device and
  // "notachannel" add nothing.
  ASSERT_EQ(all->size(), 4u);
  // Returns a copy of the item with this name. The name has to be in the list, since the result of
  // the search is dereferenced at once.
  auto find = [&](const std::string& name) {
    return *std::find_if(all->begin(), all->end(), [&](const TQFileItem& i) { return i.name == name; });
  };
  TQFileItem mp4 = find("2024_01_02_03_04_05.mp4");
  EXPECT_EQ(mp4.deviceName, "cam A");
  EXPECT_EQ(mp4.channel, 1);
  EXPECT_EQ(mp4.fileType, TQFileItem::kRecord);
  EXPECT_EQ(mp4.size, 100);
  // The item's path is the channel folder with its trailing slash, not the full path of the file.
  // A user of the item joins path and name.
  EXPECT_EQ(mp4.path, a1);
  // The date in the file name is not turned into a time by the listing.
  EXPECT_EQ(mp4.time, 0);
  EXPECT_EQ(find("x.mp4").channel, 3);
  // The folder "abc" holds no number, so its file is listed under channel 0 and is not lost.
  EXPECT_EQ(find("y.mp4").channel, 0);
  EXPECT_EQ(find("sub").deviceName, "cam A");

  auto folders = files.getRecordDeviceFolders();
  // Directory order is not fixed, so the names are sorted before the comparison. "empty device" is
  // a folder with nothing in it and is left out.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"cam A", "cam B"}));
  // One file from channel folder 3 and one from "abc".
  EXPECT_EQ(files.getAllRecordsForDevice("cam B").size(), 2u);

  // Photos go through the same steps in their own tree: the item is marked as a photo, and the
  // recordings made above don't show up.
  touch(files.getPhotoPath("cam A", 1, true) + "p_7.png", 5);
  auto photos = files.getAllPhotos();
  ASSERT_TRUE(photos.has_value());
  ASSERT_EQ(photos->size(), 1u);
  EXPECT_EQ((*photos)[0].fileType, TQFileItem::kPhoto);
  EXPECT_EQ(files.getPhotoDeviceFolders(), std::vector<std::string>{"cam A"});
}

TEST(FileManager, DeletingAFolderReportsWhatHappened) {
  TempFolder dir;
  FileManager files(dir.path());
  touch(files.getRecordPath("cam", 1, true) + "r.mp4", 1);
  touch(files.getRecordPath("other", 1, true) + "r.mp4", 1);
  touch(files.getPhotoPath("cam", 1, true) + "p.png", 1);

  // The result tells whether a folder was really removed, so a name that never existed and a
  // second removal both give false.
  EXPECT_FALSE(files.removerecordDeviceFolder("missing"));
  EXPECT_TRUE(files.removerecordDeviceFolder("cam"));
  EXPECT_FALSE(isFolder(files.recordPath() + "/cam"));
  EXPECT_FALSE(files.removerecordDeviceFolder("cam"));  // already gone
  // Names that would reach the base folder or outside it only ever name a device folder.
  for (const char* hostile : {"", ".", "..", "../Photos", "/"}) {
    SCOPED_TRACE(hostile);
    // folderNameForDevice turns these five names into "_", "_", "__", ".._Photos" and "_". No such
    // folder exists here, so there is nothing to remove and the answer is false.
    EXPECT_FALSE(files.removerecordDeviceFolder(hostile));
    EXPECT_FALSE(files.removePhotoDeviceFolder(hostile));
  }
  // The other device's recordings and the photos of "cam" must still be there after all the calls
  // above, since a removal works on one device in one tree.
  EXPECT_TRUE(isFolder(files.recordPath() + "/other/1"));
  EXPECT_TRUE(isFolder(files.photoPath() + "/cam/1"));
  EXPECT_TRUE(files.removePhotoDeviceFolder("cam"));
}

TEST(FileManager, MoveFolderRefusesWhatItCannotDoCleanly) {
  TempFolder dir;
  std::string src = dir.path() + "/src", dst = dir.path() + "/dst", taken = dir.path() + "/taken";
  ::mkdir(src.c_str(), 0700);
  ::mkdir(taken.c_str(), 0700);
  touch(src + "/f", 3);
  // Empty paths, a move onto itself and a missing source are refused before anything changes, so
  // the source is still usable for the real move below.
  EXPECT_FALSE(FileManager::moveFolder("", dst));
  EXPECT_FALSE(FileManager::moveFolder(src, ""));
  EXPECT_FALSE(FileManager::moveFolder(src, src));
  EXPECT_FALSE(FileManager::moveFolder(dir.path() + "/none", dst));
  // The target is an empty folder on purpose. A plain POSIX rename would replace an empty
  // directory without complaint, so the refusal needs a check of its own.
  EXPECT_FALSE(FileManager::moveFolder(src, taken));  // never merged into or replaced
  EXPECT_TRUE(isFolder(src));
  EXPECT_TRUE(FileManager::moveFolder(src, dst));
  EXPECT_FALSE(isFolder(src));
  // The content has to arrive with the folder; a new empty folder at the target would pass the
  // checks on folders alone.
  std::ifstream moved(dst + "/f");
  EXPECT_TRUE(moved.good());
}

// ---- preferences -------------------------------------------------------------------------------

TEST(TQApplicationPreference, MissingFileSetsTheStyleForTheIdiom) {
  TempFolder dir;
  // Without a file the style depends on the device kind: a phone gets style 1 with four views and
  // a pad gets style 2 with six.
  struct Case {
    bool pad;
    int style, views, history, max;
  } cases[] = {{false, 1, 4, 4, 4}, {true, 2, 6, 6, 16}};
  for (const auto& c : cases) {
    TQApplicationPreference prefs;
    // False says that no file was read, yet the defaults have been applied. The return value is
    // therefore no sign that the object is unusable.
    EXPECT_FALSE(prefs.loadApplicationPreferenceFrom(dir.path() + "/configuration.plist", c.pad));
    EXPECT_EQ(prefs.layoutStyle(), c.style);
    EXPECT_EQ(prefs.numberOfLiveViews(), c.views);
    ASSERT_EQ(prefs.connectionHistory().size(), static_cast<size_t>(c.history));
    // A pair of -1 values marks a history slot that holds no device and channel.
    EXPECT_EQ(prefs.connectionHistory()[0], (ConnectionRecord{-1, -1}));
    EXPECT_TRUE(prefs.showAdReminder());  // creation value
  }
}

TEST(TQApplicationPreference, LayoutStylesSizeViewsAndHistory) {
  // Styles 0 to 4 give 1, 4, 6, 9 and 16 views with a history of the same length. Style 5 shows
  // six views but keeps seven history entries, so the two sizes must not be assumed equal. Unknown
  // styles, here 9 and -1, are sized like style 2.
  struct Case {
    int style, views, history;
  } cases[] = {{0, 1, 1}, {1, 4, 4}, {2, 6, 6}, {3, 9, 9}, {4, 16, 16}, {5, 6, 7}, {9, 6, 6}, {-1, 6, 6}};
  TQApplicationPreference prefs;
  // The largest style comes first so that the slot written next goes through both shrinking, down
  // to one entry, and growing again.
  prefs.setLayoutStyle(4);
  prefs.setHistoryAt(0, {7, 2});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    prefs.setLayoutStyle(c.style);
    EXPECT_EQ(prefs.numberOfLiveViews(), c.views);
    EXPECT_EQ(prefs.connectionHistory().size(), static_cast<size_t>(c.history));
  }
  EXPECT_EQ(prefs.historyAt(0), (ConnectionRecord{7, 2}));  // shrinking keeps the front
  // Reading beyond the end gives the empty pair and does not fail.
  EXPECT_EQ(prefs.historyAt(99), (ConnectionRecord{-1, -1}));
}

TEST(TQApplicationPreference, ReadsConfigurationWrittenByPlistlib) {
  TempFolder dir;
  // Both plist encodings go through the same checks, so the conversions can't depend on how the
  // file was stored.
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "xml");
    std::string path = dir.path() + "/configuration.plist";
    // The text is a Python literal that plistlib writes out. Several values have a type other than
    // the one their setting uses, which tests how each is converted.
    ASSERT_TRUE(plistlibWrite(path,
                              "{'LayoutStyle': 3, 'LivePreference': 1, 'AutoPlay': True, 'isFull': True,"
                              " 'HideAd': '1', 'devicecount': '12abc', 'camcount': 2.7, 'lbstime': 1700000000123,"
                              " 'modePreference': 'x', 'History': [{'DeviceId': 5, 'Channel': 1}, 'junk',"
                              " {'DeviceId': '9', 'Channel': 0}]}",
                              binary));
    TQApplicationPreference prefs;
    EXPECT_TRUE(prefs.loadApplicationPreferenceFrom(path, false));
    EXPECT_EQ(prefs.layoutStyle(), 3);
    EXPECT_EQ(prefs.livePreference(), 1);
    EXPECT_TRUE(prefs.autoPlay());
    EXPECT_TRUE(prefs.isFullScreen());
    EXPECT_TRUE(prefs.hideAd());            // text "1"
    EXPECT_EQ(prefs.devicecount(), 12);     // leading number of a text
    EXPECT_EQ(prefs.camcount(), 2);         // real truncated
    EXPECT_EQ(prefs.modePreference(), 0);   // not a number
    EXPECT_EQ(prefs.connectlbstime(), 1700000000123);
    EXPECT_FALSE(prefs.showAdReminder());   // missing key overrides the creation value
    // The entry 'junk' is not a dictionary and is dropped, and the text '9' is read as a number.
    // The history keeps the two entries found although style 3 would size it to nine.
    EXPECT_EQ(prefs.connectionHistory(), (std::vector<ConnectionRecord>{{5, 1}, {9, 0}}));  // not resized
    EXPECT_EQ(prefs.numberOfLiveViews(), 9);
  }
}

TEST(TQApplicationPreference, UnreadableOrWrongTypedFileChangesNothing) {
  TempFolder dir;
  std::string path = dir.path() + "/configuration.plist";
  // The three inputs are XML that breaks off, text that is no plist, and a well-formed plist whose
  // root is an array where a dictionary is needed.
  for (const char* bytes : {"<plist><dict><key>LayoutStyle</key><integer>4", "not a plist",
                            "<plist version=\"1.0\"><array><integer>1</integer></array></plist>"}) {
    SCOPED_TRACE(bytes);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the load reads them.
    std::ofstream(path, std::ios::trunc) << bytes;
    TQApplicationPreference prefs;
    // Style 1 serves as a marker. The load below is told it runs on a pad, and the handling of a
    // missing file would change the style to 2. That it stays at 1 shows that a damaged file is
    // treated differently from a missing one.
    prefs.setLayoutStyle(1);
    EXPECT_FALSE(prefs.loadApplicationPreferenceFrom(path, true));
    EXPECT_EQ(prefs.layoutStyle(), 1);
    EXPECT_EQ(prefs.connectionHistory().size(), 4u);
    EXPECT_TRUE(prefs.showAdReminder());
  }
  // A "History" that is not an array gives no entries.
  ASSERT_TRUE(plistlibWrite(path, "{'History': {'DeviceId': 1}}", false));
  TQApplicationPreference prefs;
  // The root is a dictionary, so the load succeeds. The wrongly typed history costs only itself.
  EXPECT_TRUE(prefs.loadApplicationPreferenceFrom(path, false));
  EXPECT_TRUE(prefs.connectionHistory().empty());
}

// ---- secrets beside the user defaults ----------------------------------------------------------

class SecretsBesideDefaults : public ::testing::Test {
 protected:
  // Puts an in-memory store in place of the shared one and points the shared defaults at a file in
  // this test's own folder. Both are process-wide, so this must happen before the preference calls
  // in a test.
  void SetUp() override {
    store_ = std::make_shared<MemoryCredentialStore>();
    CredentialStore::setShared(store_);
    UserDefaults::standardUserDefaults().setPath(dir_.path() + "/defaults.plist");
  }
  // Takes the test's store out of the process-wide slot so that later tests don't find it there.
  void TearDown() override { CredentialStore::setShared(nullptr); }
  // Reads the raw bytes of the defaults file. The tests search them for secrets, because asking
  // UserDefaults for a key would not show what was left on disk.
  std::string defaultsFile() {
    std::ifstream in(dir_.path() + "/defaults.plist");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  TempFolder dir_;
  std::shared_ptr<MemoryCredentialStore> store_;
};

TEST_F(SecretsBesideDefaults, RememberedPasswordMovesOutOfTheDefaults) {
  auto& defaults = UserDefaults::standardUserDefaults();
  defaults.setString("up", "old-clear-text");
  // The first read finds the clear text under "up", hands it to the store, removes the key and
  // still returns the password. The caller notices nothing of the move.
  EXPECT_EQ(TQApplicationPreference::rememberedPassword(), "old-clear-text");
  EXPECT_FALSE(defaults.hasKey("up"));
  EXPECT_EQ(store_->lookup("account", "remembered"), "old-clear-text");
  EXPECT_EQ(defaultsFile().find("old-clear-text"), std::string::npos);

  // A new password goes straight to the store, so the defaults file must not contain it at any
  // point checked here.
  EXPECT_TRUE(TQApplicationPreference::setRememberedPassword("n3w"));
  EXPECT_EQ(TQApplicationPreference::rememberedPassword(), "n3w");
  EXPECT_EQ(defaultsFile().find("n3w"), std::string::npos);
}

TEST_F(SecretsBesideDefaults, WithoutAStoreTheOldCopyIsKeptAndNothingNewIsWritten) {
  auto& defaults = UserDefaults::standardUserDefaults();
  defaults.setString("up", "old");
  store_->setAvailable(false);
  // With the store unavailable the move cannot be completed, so the key has to remain. Deleting it
  // first would lose the password.
  EXPECT_EQ(TQApplicationPreference::rememberedPassword(), "old");
  EXPECT_TRUE(defaults.hasKey("up"));  // not lost
  // False means the password was not saved. It is still returned by the next read, but it never
  // goes to the defaults file as a fallback.
  EXPECT_FALSE(TQApplicationPreference::setRememberedPassword("fresh"));
  EXPECT_EQ(TQApplicationPreference::rememberedPassword(), "fresh");  // this process only
  EXPECT_EQ(defaultsFile().find("fresh"), std::string::npos);
}

TEST_F(SecretsBesideDefaults, GuestDeviceKeepsItsPasswordInTheStore) {
  // Without a "tmpdvArr" entry there is no guest device, which is "no value" and not a device with
  // empty fields.
  EXPECT_EQ(TQApplicationPreference::temporaryDevice(), std::nullopt);
  auto& defaults = UserDefaults::standardUserDefaults();
  // The array is read by position: name, udid, user name, password, number of channels.
  defaults.setObject("tmpdvArr", PropertyList::array()
                                     .append("Porch")
                                     .append("SIM0002")
                                     .append("admin")
                                     .append("guestpw")
                                     .append(PropertyList::integer(4)));
  // As with the remembered password, reading the old form moves the secret into the store and
  // returns the device complete.
  auto device = TQApplicationPreference::temporaryDevice();
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->name, "Porch");
  EXPECT_EQ(device->udid, "SIM0002");
  EXPECT_EQ(device->userName, "admin");
  EXPECT_EQ(device->password, "guestpw");
  EXPECT_EQ(device->channelNum, 4);
  EXPECT_EQ(defaultsFile().find("guestpw"), std::string::npos);
  // The array still has five elements after the password has left it. Dropping the fourth would
  // shift the channel count to another position.
  EXPECT_EQ(defaults.arrayForKey("tmpdvArr").size(), 5u);

  // Writing a second device replaces the first, including the password kept in the store. The
  // value read back joins the array with the store's entry.
  EXPECT_TRUE(TQApplicationPreference::setTemporaryDevice({"Gate", "SIM0003", "root", "pw2", 2}));
  auto again = TQApplicationPreference::temporaryDevice();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->password, "pw2");
  EXPECT_EQ(again->channelNum, 2);
  EXPECT_EQ(defaultsFile().find("pw2"), std::string::npos);
  // There is one store entry for the guest device, named after the defaults key and not after the
  // device.
  EXPECT_EQ(store_->lookup("guest-device", "tmpdvArr"), "pw2");
}
