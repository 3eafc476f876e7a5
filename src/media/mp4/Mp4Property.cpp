/*
 * Holds the values of box fields and turns them into file bytes. A plain field keeps integer,
 * float and byte storage side by side, and its kind decides which one Write uses. Tables write
 * their columns interleaved row by row, while size tables write length-prefixed entries. Neither
 * writes its own row or entry count, so that belongs to a separate field of the box.
 */
#include "media/mp4/Mp4Property.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "media/mp4/Mp4Errors.h"
#include "media/mp4/Mp4File.h"

namespace samblor {

namespace {

int WriteAll(Mp4File& file, const uint8_t* bytes, size_t length) {
  if (length == 0) return kMp4Ok;
  return file.Write(bytes, length) == length ? kMp4Ok : kMp4ErrShortWrite;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

Mp4Property::Mp4Property(int kind, int size, const std::string& name) : kind_(kind), size_(size), name_(name) {
  // One spare zero byte follows the value in memory; Write sends only size_ bytes, so it never
  // reaches the file.
  if ((kind == kMp4Bytes || kind == kMp4String) && size > 0) data_.assign(static_cast<size_t>(size) + 1, 0);
}

// Case does not matter, so two fields of one box must differ in more than case to be told apart.
bool Mp4Property::NameIs(const std::string& name) const { return strcasecmp(name_.c_str(), name.c_str()) == 0; }

int64_t Mp4Property::GetValue() const {
  // Drops the fraction: a fixed field of 1.5 reads as 1.
  if (kind_ == kMp4Fixed) return static_cast<int64_t>(floatValue_);
  return intValue_;
}

void Mp4Property::SetInteger(int64_t value) {
  intValue_ = value;
  // Write takes fixed fields from floatValue_, so an integer set on one has to be carried over.
  if (kind_ == kMp4Fixed) floatValue_ = static_cast<float>(value);
}

void Mp4Property::SetFloat(float value) {
  floatValue_ = value;
  if (kind_ == kMp4Integer) intValue_ = static_cast<int64_t>(value);
}

void Mp4Property::SetString(const std::string& text) {
  if (kind_ != kMp4String) return;
  if (size_ > 0) {
    // Clearing first pads a shorter text with zeros and removes the tail of a longer earlier
    // value. Text beyond size_ is cut.
    std::fill(data_.begin(), data_.end(), 0);
    std::memcpy(data_.data(), text.data(), std::min(text.size(), static_cast<size_t>(size_)));
  } else {
    data_.assign(text.begin(), text.end());
  }
}

void Mp4Property::SetBytes(const uint8_t* bytes, size_t length) {
  if (kind_ != kMp4Bytes || size_ <= 0 || !bytes) return;
  std::fill(data_.begin(), data_.end(), 0);
  std::memcpy(data_.data(), bytes, std::min(length, static_cast<size_t>(size_)));
}

int Mp4Property::Write(Mp4File& file) {
  switch (kind_) {
    case kMp4Integer:
      // Writes the low size_ bytes, so a value too wide for the field loses its upper part without
      // an error.
      return file.WriteInteger(static_cast<uint64_t>(intValue_), size_) == static_cast<size_t>(size_)
                 ? kMp4Ok
                 : kMp4ErrShortWrite;
    case kMp4Fixed: {
      // Integer part, then the fraction scaled to the fraction's width, truncated.
      double whole = static_cast<double>(static_cast<int64_t>(floatValue_));
      double fraction = static_cast<double>(floatValue_) - whole;
      if (size_ == 2) {
        uint8_t bytes[2] = {static_cast<uint8_t>(static_cast<int64_t>(whole)),
                            static_cast<uint8_t>(static_cast<int64_t>(fraction * 256))};
        return WriteAll(file, bytes, 2);
      }
      if (size_ == 4) {
        uint16_t hi = static_cast<uint16_t>(static_cast<int64_t>(whole));
        // The fraction counts in 1/65536: 72.5 gives hi 0x0048 and lo 0x8000, written as 00 48 80
        // 00. The two-byte form uses 1/256, so 1.0 becomes 01 00.
        uint16_t lo = static_cast<uint16_t>(static_cast<int64_t>(fraction * 65536));
        uint8_t bytes[4] = {static_cast<uint8_t>(hi >> 8), static_cast<uint8_t>(hi), static_cast<uint8_t>(lo >> 8),
                            static_cast<uint8_t>(lo)};
        return WriteAll(file, bytes, 4);
      }
      return kMp4Ok;
    }
    case kMp4Bits:
      // WriteBits returns nothing, so a failed write does not show up here.
      file.WriteBits(static_cast<uint64_t>(intValue_), size_);
      return kMp4Ok;
    case kMp4Bytes:
      return size_ > 0 ? WriteAll(file, data_.data(), static_cast<size_t>(size_)) : kMp4Ok;
    case kMp4String:
      if (size_ > 0) return WriteAll(file, data_.data(), static_cast<size_t>(size_));
      return WriteAll(file, data_.data(), data_.size());
    default:
      return kMp4Ok;
  }
}

SmartPtr<Mp4ArrayProperty> Mp4TableProperty::AddColumn(const std::string& name) {
  SmartPtr<Mp4ArrayProperty> column(new Mp4ArrayProperty(name));
  columns_.Add(column);
  return column;
}

SmartPtr<Mp4ArrayProperty> Mp4TableProperty::FindColumn(const std::string& name) const {
  for (const auto& column : columns_) {
    if (column && column->NameIs(name)) return column;
  }
  return {};
}

// The first column sets the number of rows, so all columns must be filled in step. Two stts rows
// (10, 3000) and (1, 1500) go out as 10, 3000, 1, 1500, each in four big-endian bytes.
int Mp4TableProperty::Write(Mp4File& file) {
  if (columns_.Empty() || !columns_[0]) return kMp4Ok;
  const uint32_t rows = columns_[0]->Count();
  const uint32_t cols = columns_.Count();
  // Tables of long recordings hold hundreds of thousands of values: go out in large pieces.
  constexpr size_t kPiece = 64 * 1024;
  std::vector<uint8_t> out;
  // The buffer is checked after a whole row, so it can pass the piece size by one row; the extra
  // 64 bytes cover 16 columns. Small tables reserve just what they need.
  out.reserve(std::min<size_t>(kPiece + 64, static_cast<size_t>(rows) * cols * 4));
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) PutU32(out, columns_[c] ? columns_[c]->GetValueAt(r) : 0);
    if (out.size() >= kPiece) {
      if (int rc = WriteAll(file, out.data(), out.size())) return rc;
      out.clear();
    }
  }
  return WriteAll(file, out.data(), out.size());
}

bool Mp4SizeTableProperty::AddEntry(const uint8_t* bytes, size_t length) {
  // The length is stored in 16 bits, so a longer entry could not be described; the caller learns
  // of a refusal only from the result.
  if (!bytes || length == 0 || length > 0xFFFF) return false;
  entries_.emplace_back(bytes, bytes + length);
  return true;
}

const std::vector<uint8_t>& Mp4SizeTableProperty::Entry(uint32_t index) const {
  // Static, so the reference returned for a bad index stays valid after the call.
  static const std::vector<uint8_t> kEmpty;
  return index < entries_.size() ? entries_[index] : kEmpty;
}

int Mp4SizeTableProperty::Write(Mp4File& file) {
  for (const auto& entry : entries_) {
    // High byte first: an entry of 25 bytes is preceded by 00 19.
    const uint8_t len[2] = {static_cast<uint8_t>(entry.size() >> 8), static_cast<uint8_t>(entry.size())};
    if (int rc = WriteAll(file, len, 2)) return rc;
    if (int rc = WriteAll(file, entry.data(), entry.size())) return rc;
  }
  return kMp4Ok;
}

}  // namespace samblor
