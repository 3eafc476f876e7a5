// The rules of the local files screen, the photo browser and the movie player, driven without
// widgets over a data root made by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/utilities/FileManager.h"
#include "ui/viewing/FileMgmtModel.h"
#include "ui/viewing/LocalMediaFile.h"
#include "ui/viewing/MediaPlayModel.h"
#include "ui/viewing/PhotoAlbum.h"
#include "ui/viewing/PhotoBrowseModel.h"

using namespace samblor;
namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders too, so a test can name any device and channel without
// preparing the tree. The file holds exactly `size` bytes, which the size checks on list rows and
// album copies rely on.
void writeFile(const fs::path& path, size_t size, char fill = 'x') {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, fill);
}

// Only fills in the record and puts nothing on disk. `path` is the folder with its trailing slash
// and `name` the bare file name, because the models join them as they are: "/p/" and "b" give
// "/p/b".
TQFileItem item(const std::string& device, int channel, int64_t size, const std::string& path = "",
                const std::string& name = "") {
  TQFileItem i;
  i.deviceName = device;
  i.channel = channel;
  i.size = size;
  i.path = path;
  i.name = name;
  return i;
}

// Gives each test its own temporary tree and removes it afterwards. The data root sits one level
// below `home_`, so a test can put files beside it that lie outside the media folders and check
// that they survive.
class DataRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/samblor-viewing-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    files_ = std::make_unique<FileManager>((home_ / "data").string());
    // With an empty photo or record path, the helpers below would build paths relative to the
    // working directory, and the tests would write there instead of in the temporary tree.
    ASSERT_FALSE(files_->photoPath().empty());
    ASSERT_FALSE(files_->recordPath().empty());
  }
  void TearDown() override { fs::remove_all(home_); }

  // Media lies under device, then channel, then file name. The channel is unpadded on disk
  // (channel 3 is folder "3"), while the row detail text shows it as "03".
  fs::path photo(const std::string& device, int channel, const std::string& name) const {
    return fs::path(files_->photoPath()) / device / std::to_string(channel) / name;
  }
  fs::path record(const std::string& device, int channel, const std::string& name) const {
    return fs::path(files_->recordPath()) / device / std::to_string(channel) / name;
  }

  fs::path home_;
  std::unique_ptr<FileManager> files_;
};

// Stands in for the browser and the player: keeps the lists it is given.
struct Children : FileMgmtChildren {
  void setPhotos(TQFileItemList p) override { photos_ = std::move(p); ++photoSets; }
  TQFileItemList photos() const override { return photos_; }
  void setRecords(TQFileItemList r) override { records_ = std::move(r); ++recordSets; }
  TQFileItemList records() const override { return records_; }
  // Null until the model hands over a list, so the tests can tell "never set" from "set but
  // empty".
  TQFileItemList photos_, records_;
  int photoSets = 0, recordSets = 0;
};

using Table = FileMgmtModel::Table;
using Action = FileMgmtModel::Action;

}  // namespace

TEST(FileRowDetail, FormatsDeviceChannelAndKilobytes) {
  struct Case {
    TQFileItem item;
    const char* expected;
  };
  // Kilobytes are bytes divided by 1000 and cut off: 1536000 gives 1536 and 999 gives 0. The
  // 5000000000 case does not fit in 32 bits, so the size must stay 64-bit up to the text. Channels
  // are padded to two digits, and an empty device name still leaves the leading comma.
  const Case cases[] = {
      {item("Door", 3, 1536000), "Door, channel: 03, size: 1536Kb"},
      {item("Yard", 12, 999), "Yard, channel: 12, size: 0Kb"},
      {item("Big", 1, 5000000000LL), "Big, channel: 01, size: 5000000Kb"},
      {item("", 0, 1000), ", channel: 00, size: 1Kb"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileRowDetailText(c.item), c.expected);
}

TEST_F(DataRoot, FolderPagesSwipeOpenAndBack) {
  writeFile(photo("Door", 1, "a.png"), 10);
  writeFile(photo("Yard", 2, "b.png"), 10);
  writeFile(record("Door", 3, "r.mp4"), 1536000);
  fs::create_directories(fs::path(files_->photoPath()) / "Empty");  // an empty folder is not listed
  Children children;
  FileMgmtModel model(*files_, children);
  // The screen starts on the photo folders even before it has appeared for the first time.
  EXPECT_EQ(model.currentFileType(), FileMgmtModel::kPhotoFolders);

  model.viewWillAppear();
  ASSERT_TRUE(children.photos_);
  EXPECT_EQ(children.photos_->size(), 2u);  // all photos for the browser
  EXPECT_TRUE(model.pagingEnabled());
  EXPECT_EQ(model.leftLabKey(), "");
  EXPECT_EQ(model.rightLabKey(), "Records");
  EXPECT_EQ(model.numberOfRows(Table::Photo), 2);
  // The recording does exist on disk. A table reports rows only while its own page is current, so
  // the record table stays at zero until the swipe below.
  EXPECT_EQ(model.numberOfRows(Table::Record), 0);
  auto folderRow = model.row(Table::Photo, 0);
  EXPECT_EQ(folderRow.image, "file.png");
  EXPECT_EQ(folderRow.detail, "");
  EXPECT_EQ(folderRow.indentation, 0);
  EXPECT_EQ(model.sectionHeaderKey(), "Photos");

  // Swipe to the record page and back.
  EXPECT_EQ(model.scrollViewDidEndDecelerating(320.0, 320.0), 1);
  EXPECT_EQ(model.currentFileType(), FileMgmtModel::kRecordFolders);
  EXPECT_EQ(model.leftLabKey(), "Photos");
  EXPECT_EQ(model.rightLabKey(), "");
  // The counts swap with the page: the photo table now reports nothing although both photo folders
  // are still there.
  EXPECT_EQ(model.numberOfRows(Table::Photo), 0);
  EXPECT_EQ(model.numberOfRows(Table::Record), 1);
  EXPECT_EQ(model.sectionHeaderKey(), "Records");
  // 319 / 320 is just under 1 and is cut to page 0; rounding to the nearest page would give 1 and
  // stay on the records.
  EXPECT_EQ(model.scrollViewDidEndDecelerating(319.0, 320.0), 0);  // truncation
  EXPECT_EQ(model.currentFileType(), FileMgmtModel::kPhotoFolders);

  // Open the "Door" photo folder.
  int door = model.row(Table::Photo, 0).text == "Door" ? 0 : 1;
  // The row was looked up by its text, so the test does not depend on the order in which the two
  // folders are listed.
  EXPECT_EQ(model.didSelectRow(Table::Photo, door).kind, Action::OpenedFolder);
  EXPECT_EQ(model.currentFileType(), FileMgmtModel::kPhotoFiles);
  EXPECT_EQ(model.currentPhotoDevice(), "Door");
  EXPECT_EQ(model.titleText(), "Door");
  EXPECT_FALSE(model.pagingEnabled());
  EXPECT_FALSE(model.showsFolderBarItems());
  // The list shrinks from two photos to one, so a row number in the open folder is also a valid
  // index into the browser's list. The ShowPhoto action below relies on that.
  EXPECT_EQ(children.photos_->size(), 1u);  // the browser now has the folder's photos
  ASSERT_EQ(model.numberOfRows(Table::Photo), 1);
  auto fileRow = model.row(Table::Photo, 0);
  EXPECT_EQ(fileRow.text, "a.png");
  EXPECT_EQ(fileRow.image, "file_icon.png");
  EXPECT_EQ(fileRow.indentation, 1);
  EXPECT_EQ(fileRow.detail, "Door, channel: 01, size: 0Kb");

  // Paging is off while a folder is open.
  EXPECT_EQ(model.scrollViewDidEndDecelerating(320.0, 320.0), std::nullopt);
  EXPECT_EQ(model.currentFileType(), FileMgmtModel::kPhotoFiles);

  auto show = model.didSelectRow(Table::Photo, 0);
  EXPECT_EQ(show.kind, Action::ShowPhoto);
  EXPECT_EQ(show.index, 0);
  // The folder has one row, so row 5 is out of range and must yield no action instead of an index
  // the browser cannot use.
  EXPECT_EQ(model.didSelectRow(Table::Photo, 5).kind, Action::None);

  // The first tap only leaves the folder, and None tells the caller to keep the screen. A second
  // tap, at folder level, asks for the screen to be popped.
  EXPECT_EQ(model.closeButtonTapped().kind, Action::None);
  EXPECT_EQ(model.currentFileType(), FileMgmtModel::kPhotoFolders);
  EXPECT_TRUE(model.pagingEnabled());
  EXPECT_EQ(model.titleText(), "");
  EXPECT_EQ(model.rightLabKey(), "Records");
  EXPECT_TRUE(model.showsFolderBarItems());
  EXPECT_EQ(model.closeButtonTapped().kind, Action::PopScreen);
}

TEST_F(DataRoot, RecordFolderKeepsItsListWhenShownAgain) {
  writeFile(record("Door", 3, "r1.mp4"), 1536000);
  writeFile(record("Door", 3, "r2.mp4"), 2000);
  Children children;
  FileMgmtModel model(*files_, children);
  model.viewWillAppear();
  // 640 / 320 is page 2, past the two pages that exist. The model must still end up on the
  // records, as the following steps show.
  model.scrollViewDidEndDecelerating(640.0, 320.0);
  model.viewWillAppear();
  ASSERT_TRUE(children.records_);
  // Two recordings in a single folder: the player's list counts files, while the table shows one
  // folder row.
  EXPECT_EQ(children.records_->size(), 2u);
  ASSERT_EQ(model.didSelectRow(Table::Record, 0).kind, Action::OpenedFolder);
  EXPECT_EQ(model.currentFileType(), FileMgmtModel::kRecordFiles);
  auto play = model.didSelectRow(Table::Record, 1);
  EXPECT_EQ(play.kind, Action::PlayRecord);
  EXPECT_EQ(play.index, 1);

  // Back from the player: the screen appears again in type 5.
  model.viewWillAppear();
  // Reappearing must not reset the state, or a user coming back from the player would land in the
  // folder list instead of the open folder.
  EXPECT_EQ(model.currentFileType(), FileMgmtModel::kRecordFiles);
  EXPECT_EQ(model.leftLabKey(), "");
  EXPECT_EQ(model.rightLabKey(), "");
  EXPECT_FALSE(model.pagingEnabled());
  EXPECT_EQ(model.numberOfRows(Table::Record), 2);
  EXPECT_EQ(model.closeButtonTapped().kind, Action::None);
  EXPECT_EQ(model.currentFileType(), FileMgmtModel::kRecordFolders);
  EXPECT_EQ(model.leftLabKey(), "Photos");
}

TEST_F(DataRoot, EmptyMediaFoldersListNothing) {
  Children children;
  FileMgmtModel model(*files_, children);
  model.viewWillAppear();
  ASSERT_TRUE(children.photos_);
  // An empty media folder still hands over a list, one without items, so its receiver need not
  // treat it as null.
  EXPECT_TRUE(children.photos_->empty());
  EXPECT_EQ(model.numberOfRows(Table::Photo), 0);
  EXPECT_EQ(model.didSelectRow(Table::Photo, 0).kind, Action::None);
  // Deleting from an empty table must return false and not reach into the list at index 0.
  EXPECT_FALSE(model.commitDelete(Table::Photo, 0));
  model.scrollViewDidEndDecelerating(320.0, 320.0);
  model.viewWillAppear();
  ASSERT_TRUE(children.records_);
  EXPECT_TRUE(children.records_->empty());
}

TEST_F(DataRoot, DeletingFilesReportsTheRealResult) {
  // Hostile but legal names are plain files like any other.
  const std::string names[] = {"-rf $(touch x);.png", "a\nb.png", "..png", "normal.png"};
  for (const auto& n : names) writeFile(photo("Door", 1, n), 5);
  Children children;
  FileMgmtModel model(*files_, children);
  model.viewWillAppear();
  // All four files share one device folder, so row 0 is the only folder and opening it lists them
  // all.
  model.didSelectRow(Table::Photo, 0);
  ASSERT_EQ(model.numberOfRows(Table::Photo), 4);
  for (int left = 4; left > 0; --left) {
    // The name is read before the deletion, because afterwards row 0 is already the next file. The
    // list shrinks by one each round: 3 items after the first deletion, 0 after the fourth.
    std::string name = model.row(Table::Photo, 0).text;
    EXPECT_TRUE(model.commitDelete(Table::Photo, 0)) << name;
    EXPECT_FALSE(fs::exists(photo("Door", 1, name))) << name;
    EXPECT_EQ(children.photos_->size(), static_cast<size_t>(left - 1));
  }
  EXPECT_FALSE(fs::exists(home_ / "x"));

  // A file gone from under the list, and a sub-folder listed as an item: both stay listed.
  writeFile(photo("Door", 1, "gone.png"), 5);
  fs::create_directories(photo("Door", 1, "sub") / "inner");
  // Appearing again with a photo folder open reads that folder anew, which is how the two entries
  // just created get into the list.
  model.viewWillAppear();
  ASSERT_EQ(model.numberOfRows(Table::Photo), 2);
  fs::remove(photo("Door", 1, "gone.png"));
  // A failed deletion keeps its row, so nothing shifts and rows 0 and 1 are two different entries.
  // If the first one were dropped, the second pass would miss its target.
  for (int row = 0; row < 2; ++row) EXPECT_FALSE(model.commitDelete(Table::Photo, row));
  EXPECT_EQ(children.photos_->size(), 2u);
  EXPECT_TRUE(fs::exists(photo("Door", 1, "sub") / "inner"));
}

TEST_F(DataRoot, RemovalNeverLeavesTheMediaFolders) {
  writeFile(home_ / "outside.txt", 3);
  writeFile(photo("Door", 1, "in.png"), 3);
  const std::string channel = fs::path(files_->photoPath()) / "Door" / "1/";
  struct Case {
    std::string path, name;
  };
  // Each pair tries another way out: climbing in the name, climbing in the path, a plain outside
  // folder, or an absolute name with no path. The photo folder is two levels above channel folder
  // Door/1, so the third ".." already leaves it. An empty name or ".." would mean a folder, not a
  // file in it.
  const Case cases[] = {
      {channel, "../../../../outside.txt"},
      {channel + "../../../../", "outside.txt"},
      {(home_ / "").string(), "outside.txt"},
      {files_->photoPath() + "/", "Door"},  // the media folder itself is no channel folder
      {channel, ""},
      {channel, ".."},
      {"", (home_ / "outside.txt").string()},
  };
  for (const auto& c : cases) {
    TQFileItem i = item("Door", 1, 3, c.path, c.name);
    EXPECT_FALSE(isInsideMediaFolders(i, *files_)) << c.path << c.name;
    // Removal has to refuse by itself and not count on the caller having asked
    // isInsideMediaFolders first.
    EXPECT_FALSE(removeLocalMediaFile(i, *files_)) << c.path << c.name;
  }
  EXPECT_TRUE(fs::exists(home_ / "outside.txt"));
  EXPECT_TRUE(fs::exists(photo("Door", 1, "in.png")));

  // A channel folder that is a link to somewhere else is outside too.
  fs::create_directories(home_ / "elsewhere");
  writeFile(home_ / "elsewhere" / "victim.png", 3);
  fs::create_symlink(home_ / "elsewhere", fs::path(files_->photoPath()) / "Door" / "9");
  // The path reads Door/1/../9/, which is Door/9 and looks inside by its text alone. Only
  // following the link shows that the file lives elsewhere.
  EXPECT_FALSE(removeLocalMediaFile(item("Door", 9, 3, channel + "../9/", "victim.png"), *files_));
  EXPECT_TRUE(fs::exists(home_ / "elsewhere" / "victim.png"));
}

TEST_F(DataRoot, DeletingFoldersDropsTheRowWhateverHappens) {
  writeFile(photo("Door", 1, "a.png"), 3);
  writeFile(photo("Yard", 1, "b.png"), 3);
  // The same device name is used in both media folders, to show that deleting the photo folder of
  // "Door" leaves its recordings alone.
  writeFile(record("Door", 1, "r.mp4"), 3);
  Children children;
  FileMgmtModel model(*files_, children);
  model.viewWillAppear();
  ASSERT_EQ(model.numberOfRows(Table::Photo), 2);
  std::string first = model.row(Table::Photo, 0).text;
  EXPECT_TRUE(model.commitDelete(Table::Photo, 0));
  EXPECT_FALSE(fs::exists(fs::path(files_->photoPath()) / first));
  ASSERT_EQ(model.photoDeviceArr().size(), 1u);
  // Gone from under the list: the row goes all the same.
  fs::remove_all(fs::path(files_->photoPath()) / model.photoDeviceArr()[0]);
  // Unlike a single file, a folder that is already gone still counts as deleted and its row
  // disappears.
  EXPECT_TRUE(model.commitDelete(Table::Photo, 0));
  EXPECT_EQ(model.numberOfRows(Table::Photo), 0);
  EXPECT_TRUE(fs::exists(record("Door", 1, "r.mp4")));  // the recordings are not touched

  model.scrollViewDidEndDecelerating(320.0, 320.0);
  EXPECT_TRUE(model.commitDelete(Table::Record, 0));
  EXPECT_FALSE(fs::exists(fs::path(files_->recordPath()) / "Door"));
  // Deleting the last device folder must leave the record folder itself in place.
  EXPECT_TRUE(fs::exists(files_->recordPath()));
}

TEST(FileMgmtEdit, ToggleSwitchesTheButtonText) {
  FileManager files("/nonexistent-root-for-samblor-tests/x");
  Children children;
  FileMgmtModel model(files, children);
  EXPECT_EQ(model.editButtonKey(), "Delete");
  model.editButtonTapped();
  EXPECT_TRUE(model.isEditing());
  EXPECT_EQ(model.editButtonKey(), "Cancel_Button");
  model.editButtonTapped();
  EXPECT_EQ(model.editButtonKey(), "Delete");
}

TEST(PhotoBrowseRules, PageIndexAndScrolling) {
  PhotoBrowseModel model;
  EXPECT_EQ(model.currentPage(), -1);
  EXPECT_EQ(model.photoIndexForPage(0), std::nullopt);  // no photos, no page
  EXPECT_FALSE(model.scrolledToPage(0));
  model.setPhotos(makeFileItemList({item("D", 1, 1, "/p/", "a"), item("D", 1, 1, "/p/", "b")}));
  EXPECT_EQ(model.numberOfPages(), 2);
  struct Case {
    int index, photo;
  };
  // With two photos, 0 and 1 map to themselves, and everything out of range (2, -1, 99) falls back
  // to photo 0. Only an empty list gives no index at all.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 0}, Case{-1, 0}, Case{99, 0}}) {
    EXPECT_EQ(model.photoIndexForPage(c.index), c.photo) << c.index;
  }
  EXPECT_TRUE(model.scrolledToPage(1));
  EXPECT_EQ(model.currentName(), "b");
  EXPECT_EQ(model.filePathAt(1), "/p/b");
  EXPECT_TRUE(model.scrolledToPage(7));
  EXPECT_EQ(model.currentPage(), 0);
}

TEST(PhotoBrowseRules, DeletingTheCurrentPhoto) {
  using O = PhotoBrowseModel::DeleteOutcome;
  struct Case {
    const char* what;
    int count, current;
    bool removes;
    O outcome;
    int currentAfter;
    const char* nameAfter;
  };
  // Photos are named p0, p1 and so on. Removing p2 of three leaves two, so index 2 no longer
  // exists and the page moves back to 1. Removing p0 keeps index 0, where p1 now sits.
  // setCurrentPage takes the index unchecked, which lets the last two cases start from -1 and 3.
  const Case cases[] = {
      {"the only photo", 1, 0, true, O::Emptied, 0, ""},
      {"the last of three", 3, 2, true, O::MovedBack, 1, "p1"},
      {"the first of three", 3, 0, true, O::NextMovedIn, 0, "p1"},
      {"the middle of three", 3, 1, true, O::NextMovedIn, 1, "p2"},
      {"a file that stays", 3, 1, false, O::Failed, 1, "p1"},
      {"no page chosen", 3, -1, true, O::InvalidIndex, -1, ""},
      {"a page past the list", 3, 3, true, O::InvalidIndex, 3, ""},
  };
  for (const auto& c : cases) {
    std::vector<TQFileItem> items;
    for (int i = 0; i < c.count; ++i) items.push_back(item("D", 1, 1, "/p/", "p" + std::to_string(i)));
    auto shared = makeFileItemList(items);
    PhotoBrowseModel model;
    model.setPhotos(shared);
    model.setCurrentPage(c.current);
    int calls = 0;
    // The model leaves the removal to this callback and drops the item only when it returns true.
    // The counter proves it is asked once, and not at all for an invalid index.
    auto outcome = model.deleteCurrent([&](const TQFileItem&) {
      ++calls;
      return c.removes;
    });
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_EQ(model.currentPage(), c.currentAfter) << c.what;
    EXPECT_EQ(model.currentName(), c.nameAfter) << c.what;
    // In the invalid cases the callback would say true but is never asked, so `removes` alone does
    // not tell whether the list shrank.
    bool removed = c.removes && c.outcome != O::InvalidIndex;
    EXPECT_EQ(shared->size(), static_cast<size_t>(c.count - (removed ? 1 : 0))) << c.what;  // one shared list
    EXPECT_EQ(calls, c.outcome == O::InvalidIndex ? 0 : 1) << c.what;
  }
}

TEST(MediaPlayRules, PlayingAndAlerts) {
  MediaPlayModel model;
  EXPECT_EQ(model.playRecordAtIndex(0), std::nullopt);  // no list
  model.setRecords(makeFileItemList({item("D", 1, 1, "/r/", "a.mp4"), item("D", 1, 1, "/r/", "b.mp4")}));
  EXPECT_EQ(model.playRecordAtIndex(1), "/r/b.mp4");
  for (int bad : {-1, 2, 100}) {
    EXPECT_EQ(model.playRecordAtIndex(bad), std::nullopt);
    EXPECT_EQ(model.currentContent(), "/r/b.mp4");  // the previous content stays
  }
  // Errors only alert while the screen is shown, once per opened recording.
  EXPECT_FALSE(model.playbackFailed());
  model.startObserving();
  EXPECT_TRUE(model.playbackFailed());
  EXPECT_FALSE(model.playbackFailed());
  // Opening a recording arms the alert again.
  model.playRecordAtIndex(0);
  EXPECT_TRUE(model.playbackFailed());
  model.stopObserving();
  model.playRecordAtIndex(1);
  EXPECT_FALSE(model.playbackFailed());
}

TEST(MediaPlayRules, RotationFollowsFullScreen) {
  using IO = InterfaceOrientation;
  MediaPlayModel model;
  struct Case {
    bool fullScreen;
    IO orientation;
    bool allowed;
  };
  const Case cases[] = {
      {false, IO::Portrait, true},        {false, IO::LandscapeLeft, true}, {false, IO::LandscapeRight, true},
      {false, IO::PortraitUpsideDown, false}, {true, IO::Portrait, false},   {true, IO::LandscapeLeft, false},
  };
  // One model serves all cases, so each sets its full screen state explicitly. Upside down is
  // refused even outside full screen, where canRotate is true: the two answers are separate.
  for (const auto& c : cases) {
    if (c.fullScreen) {
      model.willEnterFullScreen();
    } else {
      model.willExitFullScreen();
    }
    EXPECT_EQ(model.canRotate(), !c.fullScreen);
    EXPECT_EQ(model.shouldAutorotateTo(c.orientation), c.allowed);
  }
}

TEST_F(DataRoot, PicturesFolderAlbumCopiesWithoutReplacing) {
  // This folder does not exist yet; the first save has to create it.
  PicturesFolderAlbum album((home_ / "Pictures" / "Samblor").string());
  writeFile(photo("Door", 1, "shot.png"), 100, 'a');
  std::string first = album.saveImage(photo("Door", 1, "shot.png"));
  EXPECT_EQ(first, (home_ / "Pictures" / "Samblor" / "shot.png").string());
  // Same file name as the first shot but another size, so the sizes below show that the second
  // save got its own name and did not overwrite the first copy. The counter goes before the
  // extension.
  writeFile(photo("Yard", 1, "shot.png"), 50, 'b');
  std::string second = album.saveImage(photo("Yard", 1, "shot.png"));
  EXPECT_EQ(second, (home_ / "Pictures" / "Samblor" / "shot-1.png").string());
  EXPECT_EQ(fs::file_size(first), 100u);
  EXPECT_EQ(fs::file_size(second), 50u);
  EXPECT_EQ(album.saveImage((home_ / "missing.png").string()), "");
  EXPECT_EQ(album.saveVideo(files_->photoPath()), "");  // a folder is no file

  // Only an MP4 file is a compatible video.
  writeFile(home_ / "short.mp4", 4);
  EXPECT_FALSE(album.isVideoCompatible((home_ / "short.mp4").string()));
  // This file is long enough at 100 bytes but holds only the letter a, so the content decides and
  // not just the length.
  EXPECT_FALSE(album.isVideoCompatible(first));
  EXPECT_FALSE(album.isVideoCompatible((home_ / "missing.mp4").string()));
  {
    // The inner block closes the stream, so the bytes are on disk before the check reads them.
    std::ofstream out(home_ / "box.mp4", std::ios::binary);
    // The literal is split because a hex escape takes every hex digit that follows, and the f of
    // "ftyp" would become part of \x18. The length is given as 16 (4 + 8 + 4) because the zero
    // bytes would end a plain string write at once.
    out.write("\0\0\0\x18" "ftypisom\0\0\0\0", 16);
  }
  EXPECT_TRUE(album.isVideoCompatible((home_ / "box.mp4").string()));
}
