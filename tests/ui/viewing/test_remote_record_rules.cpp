// The remote record screens' plain rules: channel masks and captions, time texts and the range
// check, record-type and channel choices, the search record's words, the catalogue (its stops,
// its cap, names that fill their field) and the playback layout by orientation.
#include <gtest/gtest.h>

#include <cstring>

#include "device/OWSPTypes.h"
#include "ui/viewing/RemoteRecordRules.h"

namespace samblor {
namespace {

// The mask has the n lowest bits set for n from 0 to 32, and a count outside that range gives 0.
// The count of 32 is the edge to watch: shifting a 32-bit one by 32 is undefined in C++, so a
// plain shift and subtract cannot produce 0xFFFFFFFF.
TEST(RemoteRecordRules, EveryChannelMask) {
  const struct {
    int n;
    uint32_t mask;
  } cases[] = {{0, 0}, {1, 0x1}, {4, 0xF}, {16, 0xFFFF}, {31, 0x7FFFFFFF}, {32, 0xFFFFFFFF}, {33, 0}, {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(everyChannelMask(c.n), c.mask) << c.n;
}

// Bit i is written as channel i + 1, so 0b1011 (bits 0, 1 and 3) reads [1,2,4]. Eight numbers fit;
// the dots appear only when a ninth channel is set, which is why 0xFF has none and 0x3FF does.
TEST(RemoteRecordRules, ChannelMaskCaptions) {
  const struct {
    uint32_t mask;
    const char* text;
  } cases[] = {
      {0b1011, "[1,2,4]"},
      {0, "[NULL]"},
      {0x3FF, "[1,2,3,4,5,6,7,8...]"},
      {0xFF, "[1,2,3,4,5,6,7,8]"},
      {0xD, "[1,3,4]"},
      {0x80000000, "[32]"},
      {0xFFFFFFFF, "[1,2,3,4,5,6,7,8...]"},
  };
  for (const auto& c : cases) EXPECT_EQ(channelMaskToString(c.mask), c.text) << c.mask;
}

// compare is 1 when the end is later than the start, 0 when equal and -1 when earlier; sameDay
// does the same for the dates alone. Both give -1 if either text does not parse. A range is
// searchable only with compare 1 and sameDay 0, so 10:00 to 01:00 the next day is refused although
// its end is later.
TEST(RemoteRecordRules, TimeTextsAndRangeCheck) {
  const struct {
    const char* start;
    const char* end;
    int compare, sameDay;
    bool searchable;
  } cases[] = {
      {"2024-05-01-10-00-00", "2024-05-01-10-00-00", 0, 0, false},
      {"2024-05-01-10-00-00", "2024-05-02-01-00-00", 1, 1, false},
      {"2024-05-01-10-00-00", "2024-05-01-10-00-01", 1, 0, true},
      {"2024-05-01-10-00-01", "2024-05-01-10-00-00", -1, 0, false},
      {"2024-05-01-00-00-00", "2024-05-01-23-59-59", 1, 0, true},
      {"2024-05-02-00-00-00", "2024-05-01-23-59-59", -1, -1, false},
      // texts that are not times are never searched
      {"", "2024-05-01-23-59-59", -1, -1, false},
      {"2024-05-01-10-00", "2024-05-01-11-00-00", -1, -1, false},
      {"2024-13-01-10-00-00", "2024-13-01-11-00-00", -1, -1, false},
      {"2024-02-30-10-00-00", "2024-02-30-11-00-00", -1, -1, false},
      {"2024-05-01-1x-00-00", "2024-05-01-11-00-00", -1, -1, false},
      {"2024-05-01-10-00-00-00", "2024-05-01-11-00-00", -1, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
    EXPECT_EQ(compareDate(c.start, c.end), c.compare);
    EXPECT_EQ(compareisTheDate(c.start, c.end), c.sameDay);
    EXPECT_EQ(isSearchableRange(c.start, c.end), c.searchable);
  }
  EXPECT_EQ(dayStartText(2024, 5, 1), "2024-05-01-00-00-00");
  EXPECT_EQ(dayEndText(2024, 5, 1), "2024-05-01-23-59-59");
  // 2024 is a leap year, so 29 February parses while the 30th in the table above does not: days
  // are checked against the real calendar, not just a limit of 31.
  EXPECT_TRUE(parseRecordTime("2024-02-29-23-59-59"));
}

TEST(RemoteRecordRules, SearchRecordWords) {
  const auto r = buildSearchRecord(0x3, 255, "2024-05-01-08-00-00", "2024-05-01-09-30-00");
  ASSERT_TRUE(r);
  std::vector<uint8_t> bytes(TLV_V_SearchFileRequest::kSize);
  OWSPFieldWriter w(bytes.data());
  r->writeTo(w, 0);
  // Word 1 is the channel mask, words 3 to 8 the start and 10 to 15 the end, each from year to
  // second, and word 16 the record type.
  const uint32_t expected[20] = {0, 3, 0, 2024, 5, 1, 8, 0, 0, 0, 2024, 5, 1, 9, 30, 0, 255, 100, 10, 0};
  for (size_t i = 0; i < 20; ++i) {
    // Words are little-endian on the wire. The top byte is widened to unsigned before its shift,
    // since as an int a value of 0x80 or more would reach the sign bit.
    const uint32_t word = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                          static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
    EXPECT_EQ(word, expected[i]) << "word " << i;
  }
  // A time that does not parse yields no record at all, so callers must test the result before
  // writing it.
  EXPECT_FALSE(buildSearchRecord(1, 1, "today", "2024-05-01-09-30-00"));
}

// The steps share one selection, so each expected value depends on the taps before it and the
// order matters. Rows 0 to 3 toggle the bits 1, 2, 4 and 8; the all row gives 255. Tapping row 1
// from there drops the all mark and keeps the other three: 15 - 2 = 13.
TEST(RemoteRecordRules, RecordTypeTaps) {
  const struct {
    const char* what;
    int tap;
    uint32_t searchType;
    bool all;
  } steps[] = {
      {"all five at first", -1, 255, true},
      {"all while all are chosen clears all five", 4, 0, false},
      {"motion", 1, 2, false},
      {"manual", 3, 10, false},
      {"the four single types do not choose all", 0, 11, false},
      {"", 2, 15, false},
      {"all chooses all five", 4, 255, true},
      {"clearing one while all is chosen clears all", 1, 13, false},
      {"clearing the rest", 0, 12, false},
      {"", 2, 8, false},
      {"", 3, 0, false},
      {"only the alarm input", 0, 1, false},
  };
  RecordTypeSelection s;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // A tap of -1 checks the selection as constructed.
    if (step.tap >= 0) s.tap(step.tap);
    EXPECT_EQ(s.searchType(), step.searchType);
    EXPECT_EQ(s.isSelected(RecordTypeSelection::kAllRow), step.all);
  }
  EXPECT_STREQ(RecordTypeSelection::keyForRow(0), "VIDEO_SWITCH");
  EXPECT_STREQ(RecordTypeSelection::keyForRow(4), "VIDEO_ALL");
}

// Row 0 is the all row and row n toggles bit n - 1. The all mark is kept apart from the mask: with
// two channels, 0x3 reached by tapping row 2 leaves it off, while starting from 0x3 sets it.
TEST(RemoteRecordRules, ChannelChoices) {
  const struct {
    const char* what;
    int total;
    uint32_t start;
    std::vector<int> taps;
    uint32_t mask;
    bool all;
  } cases[] = {
      {"4 channels, all chosen", 4, 0xF, {}, 0xF, true},
      {"clearing channel 2", 4, 0xF, {2}, 0xD, false},
      {"all row clears every channel", 4, 0xF, {0}, 0, false},
      {"all row twice", 4, 0xF, {0, 0}, 0xF, true},
      {"all row from a partial choice chooses all", 4, 0x1, {0}, 0xF, true},
      {"choosing the last channel by hand does not tick all", 2, 0x1, {2}, 0x3, false},
      {"a total of 0 counts as 1", 0, 0x1, {}, 0x1, true},
      {"bits beyond the total are dropped", 2, 0xFF, {}, 0x3, false},
      {"rows beyond the table are ignored", 2, 0x3, {7}, 0x3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelSelectionModel m;
    m.setTotalChannels(c.total, c.start);
    for (int row : c.taps) m.tapRow(row);
    EXPECT_EQ(m.mask(), c.mask);
    EXPECT_EQ(m.selectedAll(), c.all);
  }
}

using Step = RemoteRecordCatalogue::Step;

TEST(RemoteRecordCatalogue, StopsAtTheAnnouncedCount) {
  RemoteRecordCatalogue empty;
  // With nothing announced no file will follow to finish the search, so the response itself must
  // report the end.
  EXPECT_EQ(empty.searchResponse(0), Step::Done);
  EXPECT_EQ(empty.rowCount(), 0);

  RemoteRecordCatalogue c;
  EXPECT_EQ(c.rowCount(), 0);
  EXPECT_EQ(c.searchResponse(3), Step::Kept);
  EXPECT_EQ(c.fileInfo("a"), Step::Kept);
  EXPECT_EQ(c.fileInfo("b"), Step::Kept);
  // The third of three announced files is both listed and the signal to stop.
  EXPECT_EQ(c.fileInfo("c"), Step::KeptAndDone);
  // one that was already on its way when the stop was asked for is still listed
  EXPECT_EQ(c.fileInfo("d"), Step::KeptAndDone);
  EXPECT_EQ(c.files(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(c.rowCount(), 4);
  EXPECT_FALSE(c.capped());
}

TEST(RemoteRecordCatalogue, DeviceThatKeepsAnsweringIsCapped) {
  RemoteRecordCatalogue c;
  c.searchResponse(255);
  int done = 0, dropped = 0;
  // Names count from 0, so the 10000 kept files end at f9999 and the remaining 50 of the 10050 are
  // dropped.
  for (int i = 0; i < 10050; ++i) {
    const Step s = c.fileInfo("f" + std::to_string(i));
    if (s == Step::KeptAndDone) ++done;
    if (s == Step::Dropped) ++dropped;
  }
  EXPECT_EQ(c.files().size(), RemoteRecordCatalogue::kMaxFiles);
  EXPECT_EQ(c.files().back(), "f9999");
  EXPECT_TRUE(c.capped());
  EXPECT_EQ(dropped, 50);
  EXPECT_GT(done, 0);
  // answers that announce more files again cannot lift the cap
  c.searchResponse(255);
  EXPECT_EQ(c.fileInfo("late"), Step::Dropped);
  EXPECT_EQ(c.files().size(), RemoteRecordCatalogue::kMaxFiles);
  // Clearing resets the capped flag along with the files, so the catalogue can serve a new search.
  c.clear();
  EXPECT_FALSE(c.capped());
  EXPECT_TRUE(c.files().empty());
}

TEST(RemoteRecordRules, FileNamesAreReadWithinTheirField) {
  struct Case {
    const char* what;
    std::string field;  // bytes written into the 260-byte field
    std::string name;
  };
  // The first case passes its length, 12 + 1 + 4 = 17, because a string built from the bare
  // literal would stop at the NUL and leave out the junk. The name must end at that NUL, or at the
  // field's end if there is none.
  const Case cases[] = {
      {"short", std::string("rec-0001.264\0junk", 17), "rec-0001.264"},
      {"259 bytes and a NUL", std::string(259, 'a'), std::string(259, 'a')},
      {"260 bytes without a NUL", std::string(260, 'b'), std::string(260, 'b')},
      {"empty", std::string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record sits in a buffer whose next byte is not zero: nothing past the field is read.
    std::vector<uint8_t> wire(TLV_V_FileInfo::kSize, 0);
    std::memcpy(wire.data(), c.field.data(), c.field.size());
    // Without this the zero after the field would end the 260-byte name by luck, and a reader that
    // overran the field would still pass.
    wire[260] = 'X';
    const auto info = owspRead<TLV_V_FileInfo>(wire.data(), wire.size());
    EXPECT_EQ(recordFileName(info), c.name);
  }
}

// An empty rectangle means the picture's area is left as it is. On appearing, only landscape with
// the flag false asks for the whole view.
TEST(RemoteRecordRules, PlaybackLayout) {
  using O = InterfaceOrientation;
  const int w = 480, h = 320;
  EXPECT_EQ(playbackLayoutOnAppear(O::Portrait, false, 320, 480), (PlaybackLayout{false, std::nullopt}));
  EXPECT_EQ(playbackLayoutOnAppear(O::LandscapeLeft, true, w, h), (PlaybackLayout{false, std::nullopt}));
  EXPECT_EQ(playbackLayoutOnAppear(O::LandscapeRight, false, w, h), (PlaybackLayout{true, LayoutRect{0, 0, w, h}}));
  // Only a turn between portrait and landscape moves the picture. Back in portrait it starts at 59
  // and is 172 shorter than the height passed in: 320 - 172 = 148 here.
  const struct {
    O from, now;
    PlaybackLayout layout;
  } turns[] = {
      {O::LandscapeLeft, O::LandscapeRight, {}},
      {O::LandscapeRight, O::LandscapeLeft, {}},
      {O::Portrait, O::PortraitUpsideDown, {}},
      {O::Portrait, O::LandscapeLeft, {true, LayoutRect{0, 0, w, h}}},
      {O::LandscapeLeft, O::Portrait, {false, LayoutRect{0, 59, w, h - 172}}},
      {O::LandscapeRight, O::PortraitUpsideDown, {false, LayoutRect{0, 59, w, h - 172}}},
  };
  for (const auto& t : turns)
    EXPECT_EQ(playbackLayoutAfterRotation(t.from, t.now, w, h), t.layout)
        << orientationNumber(t.from) << " -> " << orientationNumber(t.now);
}

}  // namespace
}  // namespace samblor
