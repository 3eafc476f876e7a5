/*
 * Holds the rules behind the record screens as plain functions and small models, with no widgets
 * or threads. Time texts are parsed into checked fields, which serve both the range comparison and
 * the search request. The two selection models keep one flag per row plus an "all" choice and
 * reduce them to a mask. The catalogue collects names up to a limit and reports through Step
 * whether the caller should redraw or stop. The layout functions choose a picture rectangle from
 * the orientations.
 */
#include "ui/viewing/RemoteRecordRules.h"

#include <cstdio>
#include <cstdlib>

#include "base/utilities/TQUtility.h"

namespace samblor {

uint32_t everyChannelMask(int channelCount) {
  // A count of 0 would shift by 32, which is undefined, so it gives 0, as do counts out of range.
  // Four channels give 0xFFFFFFFF >> 28, which is 0xF.
  if (channelCount <= 0 || channelCount > 32) return 0;
  return 0xFFFFFFFFu >> (32 - channelCount);
}

std::string channelMaskToString(uint32_t mask) {
  std::string out = "[";
  if (mask == 0) return out + "NULL]";
  int shown = 0;
  for (int bit = 0; bit < 32; ++bit) {
    if (!(mask & (1u << bit))) continue;
    // Only the first eight channels are listed: nine set bits from bit 0 give
    // "[1,2,3,4,5,6,7,8...]". Numbers shown are the bit index plus one.
    if (shown == 8) {
      out += "...";
      break;
    }
    if (shown) out += ",";
    out += std::to_string(bit + 1);
    ++shown;
  }
  return out + "]";
}

namespace {

bool parseNumber(const std::string& part, uint32_t& value) {
  // Nine digits at most, so the largest value, 999999999, fits in 32 bits. Signs and spaces are
  // refused by the digit check.
  if (part.empty() || part.size() > 9) return false;
  for (char c : part)
    if (c < '0' || c > '9') return false;
  value = static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10));
  return true;
}

bool isLeap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table; parseRecordTime checks it first.
uint32_t daysIn(uint32_t year, uint32_t month) {
  static const uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// The sign is the reverse of strcmp: 1 means `a` is earlier than `b`. The vectors compare element
// by element, so the fields must go from year down to second.
int compareTuples(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a < b) return 1;
  if (a == b) return 0;
  return -1;
}

}  // namespace

std::optional<OWSP_DateTime> parseRecordTime(const std::string& text) {
  std::vector<uint32_t> parts;
  size_t start = 0;
  // Each pass takes the piece up to the next dash. An empty piece, as after a trailing dash,
  // rejects the whole text; leading zeros are optional.
  while (true) {
    const size_t dash = text.find('-', start);
    uint32_t v;
    if (!parseNumber(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start), v))
      return std::nullopt;
    parts.push_back(v);
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 6) return std::nullopt;
  OWSP_DateTime t;
  t.m_year = parts[0];
  t.m_month = parts[1];
  t.m_day = parts[2];
  t.m_hour = parts[3];
  t.m_minute = parts[4];
  t.m_second = parts[5];
  // The order matters: the month is tested before daysIn uses it. 2024-02-29 passes, while
  // 2023-02-29 is refused.
  if (t.m_year < 1 || t.m_month < 1 || t.m_month > 12 || t.m_day < 1 || t.m_day > daysIn(t.m_year, t.m_month) ||
      t.m_hour > 23 || t.m_minute > 59 || t.m_second > 59)
    return std::nullopt;
  return t;
}

int compareDate(const std::string& a, const std::string& b) {
  const auto ta = parseRecordTime(a), tb = parseRecordTime(b);
  // An unreadable text gives the same result as `a` being later, so isSearchableRange turns it
  // down.
  if (!ta || !tb) return -1;
  return compareTuples({ta->m_year, ta->m_month, ta->m_day, ta->m_hour, ta->m_minute, ta->m_second},
                       {tb->m_year, tb->m_month, tb->m_day, tb->m_hour, tb->m_minute, tb->m_second});
}

int compareisTheDate(const std::string& a, const std::string& b) {
  const auto ta = parseRecordTime(a), tb = parseRecordTime(b);
  if (!ta || !tb) return -1;
  return compareTuples({ta->m_year, ta->m_month, ta->m_day}, {tb->m_year, tb->m_month, tb->m_day});
}

bool isSearchableRange(const std::string& start, const std::string& end) {
  // 2024-03-05-00-00-00 to 2024-03-05-23-59-59 compares as 1 and 0 and passes. Equal times give 0
  // in the first test, and a range across midnight gives 1 in the second; both fail.
  return compareDate(start, end) == 1 && compareisTheDate(start, end) == 0;
}

std::string recordTimeText(int year, int month, int day, int hour, int minute, int second) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d-%02d-%02d", year, month, day, hour, minute, second);
  return text;
}

std::string dayStartText(int year, int month, int day) { return recordTimeText(year, month, day, 0, 0, 0); }
std::string dayEndText(int year, int month, int day) { return recordTimeText(year, month, day, 23, 59, 59); }

// ---- record types

const char* RecordTypeSelection::keyForRow(int row) {
  static const char* keys[kRows] = {"VIDEO_SWITCH", "VIDEO_MOVE", "VIDEO_COMMAND", "VIDEO_HAND", "VIDEO_ALL"};
  return row >= 0 && row < kRows ? keys[row] : "";
}

RecordTypeSelection::RecordTypeSelection() {
  // Every row starts chosen, the "all" row included, so an untouched selection searches for all
  // types.
  for (int i = 0; i < kRows; ++i) rows_.push_back({static_cast<uint32_t>(i), true});
}

bool RecordTypeSelection::isSelected(int row) const {
  return row >= 0 && row < kRows && rows_[static_cast<size_t>(row)].m_bSelected;
}

void RecordTypeSelection::tap(int row) {
  if (row < 0 || row >= kRows) return;
  auto& r = rows_[static_cast<size_t>(row)];
  r.m_bSelected = !r.m_bSelected;
  // Tapping the "all" row copies its new state to every row. Switching another row off also clears
  // "all"; switching one on leaves "all" as it was.
  if (row == kAllRow) {
    for (auto& each : rows_) each.m_bSelected = r.m_bSelected;
  } else if (!r.m_bSelected && rows_[kAllRow].m_bSelected) {
    rows_[kAllRow].m_bSelected = false;
  }
}

uint32_t RecordTypeSelection::searchType() const {
  // The "all" row has a value of its own and hides the single flags; with nothing chosen the
  // result is 0.
  if (rows_[kAllRow].m_bSelected) return kAllTypes;
  uint32_t mask = 0;
  for (int i = 0; i < kAllRow; ++i)
    if (rows_[static_cast<size_t>(i)].m_bSelected) mask = TQUtility::maskForChannel(i, mask);
  return mask;
}

// ---- channels

void ChannelSelectionModel::setTotalChannels(int total, uint32_t currentMask) {
  // Kept within 1 to 32 so that the shift below stays defined for each row.
  if (total <= 0) total = 1;
  if (total > 32) total = 32;
  rows_.clear();
  for (int i = 0; i < total; ++i) rows_.push_back({static_cast<uint32_t>(i), (currentMask & (1u << i)) != 0});
  // True only for an exact match: with four channels 0xF counts as all, but 0x7 does not.
  m_bSelectedAll = currentMask == everyChannelMask(total);
}

bool ChannelSelectionModel::isChannelSelected(int bit) const {
  return bit >= 0 && bit < totalChannels() && rows_[static_cast<size_t>(bit)].m_bSelected;
}

void ChannelSelectionModel::tapRow(int row) {
  if (row == 0) {
    // Uses the flag before it is flipped on the next line; swapping the two would set the rows to
    // the opposite state. Row n below this one stands for bit n - 1.
    for (auto& r : rows_) r.m_bSelected = !m_bSelectedAll;
    m_bSelectedAll = !m_bSelectedAll;
  } else {
    addSelectChannel(row - 1);
  }
}

void ChannelSelectionModel::addSelectChannel(int bit) {
  if (bit < 0 || bit >= totalChannels()) return;
  auto& r = rows_[static_cast<size_t>(bit)];
  r.m_bSelected = !r.m_bSelected;
  if (!r.m_bSelected) m_bSelectedAll = false;
}

uint32_t ChannelSelectionModel::mask() const {
  uint32_t mask = 0;
  for (const auto& r : rows_)
    if (r.m_bSelected) mask = TQUtility::maskForChannel(static_cast<int>(r.m_nChannel), mask);
  return mask;
}

// ---- search record

std::optional<TLV_V_SearchFileRequest> buildSearchRecord(uint32_t channelMask, uint32_t searchType,
                                                         const std::string& start, const std::string& end) {
  const auto s = parseRecordTime(start), e = parseRecordTime(end);
  // Only readability is checked here; the order of the times and the same-day rule are left to
  // isSearchableRange.
  if (!s || !e) return std::nullopt;
  TLV_V_SearchFileRequest r;
  r.deviceId = 0;
  r.channelMask = channelMask;
  r.startTime = *s;
  r.endTime = *e;
  r.searchType = searchType;
  r.reserve[0] = 100;
  r.reserve[1] = 10;
  r.reserve[2] = 0;
  return r;
}

// ---- catalogue

void RemoteRecordCatalogue::clear() {
  fileCount_ = 0;
  answered_ = false;
  capped_ = false;
  files_.clear();
}

RemoteRecordCatalogue::Step RemoteRecordCatalogue::searchResponse(int count) {
  answered_ = true;
  fileCount_ = count;
  // A count of 0 means no names will follow, so the search can end at once.
  return count == 0 ? Step::Done : Step::Kept;
}

RemoteRecordCatalogue::Step RemoteRecordCatalogue::fileInfo(const std::string& name) {
  if (files_.size() >= maxFiles_) {
    capped_ = true;
    return Step::Dropped;
  }
  files_.push_back(name);
  // The name that fills the last place is kept and ends the search; later ones are dropped above.
  if (files_.size() >= maxFiles_) {
    capped_ = true;
    return Step::KeptAndDone;
  }
  // With 3 files announced, the first two names return Kept and the third KeptAndDone.
  return static_cast<int>(files_.size()) >= fileCount_ ? Step::KeptAndDone : Step::Kept;
}

std::string recordFileName(const TLV_V_FileInfo& info) { return info.name(); }

// ---- playback layout

int orientationNumber(InterfaceOrientation o) {
  switch (o) {
    case InterfaceOrientation::Portrait: return 1;
    case InterfaceOrientation::PortraitUpsideDown: return 2;
    case InterfaceOrientation::LandscapeRight: return 3;
    case InterfaceOrientation::LandscapeLeft: return 4;
  }
  return 1;
}

bool isLandscape(InterfaceOrientation o) {
  return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

PlaybackLayout playbackLayoutOnAppear(InterfaceOrientation now, bool isPad, int viewWidth, int viewHeight) {
  // Only a phone in landscape gets a rectangle, the full view; otherwise none is given.
  if (!isLandscape(now) || isPad) return {false, std::nullopt};
  return {true, LayoutRect{0, 0, viewWidth, viewHeight}};
}

PlaybackLayout playbackLayoutAfterRotation(InterfaceOrientation from, InterfaceOrientation now, int viewWidth,
                                           int viewHeight) {
  const int sum = orientationNumber(from) + orientationNumber(now);
  // A turn within portrait or within landscape, or no turn at all, returns the default layout. The
  // equality test is needed because equal pairs add up to 2, 4, 6 or 8.
  if (sum == 3 || sum == 7 || from == now) return {};
  if (!isLandscape(from)) return {true, LayoutRect{0, 0, viewWidth, viewHeight}};
  // Back in portrait the picture starts 59 down and is 172 shorter than the view: at a height of
  // 800 it is 628 high and leaves 113 below.
  return {false, LayoutRect{0, 59, viewWidth, viewHeight - 172}};
}

}  // namespace samblor
