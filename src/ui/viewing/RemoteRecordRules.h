#pragma once
// The rules of the remote record screens, without widgets: channel masks and their captions, the
// search form's time texts and range check, the record-type and channel choices, the search
// record, the catalogue the file list fills, and the playback screen's layout by orientation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/OWSPTypes.h"
#include "ui/viewing/InterfaceOrientation.h"

namespace samblor {

// The mask with the n low bits set (bit i = channel i + 1); 0 when n is 0 or above 32.
uint32_t everyChannelMask(int channelCount);

// "[1,2,4]", "[NULL]", or "[1,2,3,4,5,6,7,8...]" when more than eight bits are set.
std::string channelMaskToString(uint32_t mask);

// "yyyy-MM-dd-HH-mm-ss" split at "-" into its six numbers; none unless the text has six numeric
// parts that make a real date and time.
std::optional<OWSP_DateTime> parseRecordTime(const std::string& text);

// 1 when `a` is earlier than `b`, 0 when equal, -1 when later. A text that is not a time compares
// as later, so a range containing one is never searched.
int compareDate(const std::string& a, const std::string& b);
// The same comparison of the days only (the first 10 characters, "yyyy-MM-dd").
int compareisTheDate(const std::string& a, const std::string& b);
// The range may be searched: the start strictly before the end, on the same day.
bool isSearchableRange(const std::string& start, const std::string& end);

// Today's range texts: "yyyy-MM-dd-00-00-00" and "yyyy-MM-dd-23-59-59" of the given day.
std::string dayStartText(int year, int month, int day);
std::string dayEndText(int year, int month, int day);
std::string recordTimeText(int year, int month, int day, int hour, int minute, int second);

// One selectable row: the bit it stands for and whether it is chosen.
struct ChannelSelectionGroup {
  uint32_t m_nChannel = 0;
  bool m_bSelected = false;
};

// The form's record-type rows: bits 0 to 3 and "all" (row 4).
class RecordTypeSelection {
 public:
  static constexpr int kRows = 5;
  static constexpr int kAllRow = 4;
  static constexpr uint32_t kAllTypes = 255;
  static const char* keyForRow(int row);

  RecordTypeSelection();
  bool isSelected(int row) const;
  void tap(int row);
  // 255 with "all" chosen, else the bits of the chosen rows 0 to 3 (0 when none).
  uint32_t searchType() const;
  const std::vector<ChannelSelectionGroup>& rows() const { return rows_; }

 private:
  std::vector<ChannelSelectionGroup> rows_;
};

// The channel picker's rows: row 0 is "all", row k is channel bit k - 1.
class ChannelSelectionModel {
 public:
  void setTotalChannels(int total, uint32_t currentMask);
  int totalChannels() const { return static_cast<int>(rows_.size()); }
  int rowCount() const { return totalChannels() + 1; }
  bool selectedAll() const { return m_bSelectedAll; }
  bool isChannelSelected(int bit) const;
  void tapRow(int row);
  void addSelectChannel(int bit);
  // The mask of the chosen rows (what "Done" reports).
  uint32_t mask() const;

 private:
  std::vector<ChannelSelectionGroup> rows_;
  bool m_bSelectedAll = false;
};

// The 80-byte search record of the file list; none when a time text cannot be read.
std::optional<TLV_V_SearchFileRequest> buildSearchRecord(uint32_t channelMask, uint32_t searchType,
                                                         const std::string& start, const std::string& end);

// The names a record search has received, in arrival order, and when the connection is done with.
// A device that keeps answering cannot grow it past kMaxFiles.
class RemoteRecordCatalogue {
 public:
  static constexpr size_t kMaxFiles = 10000;
  enum class Step { Kept, KeptAndDone, Done, Dropped };

  explicit RemoteRecordCatalogue(size_t maxFiles = kMaxFiles) : maxFiles_(maxFiles) {}
  void clear();
  // The device's answer: the number of files that follow. 0 ends the search.
  Step searchResponse(int count);
  // One file: kept (and done when the announced count is reached), or done and dropped at the cap.
  Step fileInfo(const std::string& name);
  int fileCount() const { return fileCount_; }
  bool answered() const { return answered_; }
  bool capped() const { return capped_; }
  // Rows shown: none while the announced count is 0.
  int rowCount() const { return fileCount_ == 0 ? 0 : static_cast<int>(files_.size()); }
  const std::vector<std::string>& files() const { return files_; }

 private:
  size_t maxFiles_;
  int fileCount_ = 0;
  bool answered_ = false;
  bool capped_ = false;
  std::vector<std::string> files_;
};

// The name in a file record: the bytes of its 260-byte field up to the first zero byte, or all
// 260 when it has none.
std::string recordFileName(const TLV_V_FileInfo& info);

// Playback screen layout. Frames are in the screen's view coordinates.
struct LayoutRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const LayoutRect&) const = default;
};
struct PlaybackLayout {
  std::optional<bool> barHidden;      // none: the bar is left as it is
  std::optional<LayoutRect> display;  // none: the display area is left as it is
  bool operator==(const PlaybackLayout&) const = default;
};
int orientationNumber(InterfaceOrientation orientation);
bool isLandscape(InterfaceOrientation orientation);
PlaybackLayout playbackLayoutOnAppear(InterfaceOrientation now, bool isPad, int viewWidth, int viewHeight);
PlaybackLayout playbackLayoutAfterRotation(InterfaceOrientation from, InterfaceOrientation now, int viewWidth,
                                           int viewHeight);

}  // namespace samblor
