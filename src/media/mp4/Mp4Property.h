#pragma once
// Typed fields of an MP4 box, written in the box's field order. Kinds: 1 integer, 2 fixed point,
// 3 bit field, 4 bytes, 5 text, 6 table, 7 descriptor list, 8 table column, 9 size table.

#include <cstdint>
#include <string>
#include <vector>

#include "media/mp4/BaseObject.h"
#include "media/mp4/Mp4Array.h"
#include "media/mp4/SmartPtr.h"

namespace samblor {

class Mp4File;

enum Mp4PropertyKind : int {
  kMp4Integer = 1,
  kMp4Fixed = 2,
  kMp4Bits = 3,
  kMp4Bytes = 4,
  kMp4String = 5,
  kMp4Table = 6,
  kMp4DescriptorList = 7,
  kMp4ArrayColumn = 8,
  kMp4SizeTable = 9,
};

class Mp4Property : public BaseObject {
 public:
  Mp4Property(int kind, int size, const std::string& name);

  virtual int64_t GetValue() const;
  // 0, or -15 when the file took fewer bytes than asked.
  virtual int Write(Mp4File& file);

  int Kind() const { return kind_; }
  int Size() const { return size_; }
  const std::string& Name() const { return name_; }
  bool NameIs(const std::string& name) const;  // letter case ignored

  void SetInteger(int64_t value);
  void SetFloat(float value);
  void SetString(const std::string& text);
  void SetBytes(const uint8_t* bytes, size_t length);  // kind 4: cut to size, rest zero
  int64_t IntegerValue() const { return intValue_; }
  float FloatValue() const { return floatValue_; }
  const std::vector<uint8_t>& Data() const { return data_; }

 protected:
  int kind_;
  int size_;
  std::string name_;
  int64_t intValue_ = 0;
  float floatValue_ = 0;
  std::vector<uint8_t> data_;
};

// One column of a table: u32 values, written by the table that holds it.
class Mp4ArrayProperty : public Mp4Property {
 public:
  explicit Mp4ArrayProperty(const std::string& name) : Mp4Property(kMp4ArrayColumn, 0, name) {}

  int Write(Mp4File&) override { return 0; }
  void AddValue(uint32_t value) { values_.Add(value); }
  uint32_t GetValueAt(uint32_t index) const { return values_[index]; }
  void SetValueAt(uint32_t index, uint32_t value) {
    if (index < values_.Count()) values_.At(index) = value;
  }
  uint32_t Count() const { return values_.Count(); }
  void RemoveLast(uint32_t n) { values_.RemoveLast(n); }
  void Clear() { values_.Clear(); }

 private:
  Mp4Array<uint32_t> values_;
};

// Rows of 4-byte big-endian values; the first column's count is the row count.
class Mp4TableProperty : public Mp4Property {
 public:
  explicit Mp4TableProperty(const std::string& name) : Mp4Property(kMp4Table, 0, name) {}

  int Write(Mp4File& file) override;
  SmartPtr<Mp4ArrayProperty> AddColumn(const std::string& name);
  SmartPtr<Mp4ArrayProperty> FindColumn(const std::string& name) const;
  const Mp4Array<SmartPtr<Mp4ArrayProperty>>& Columns() const { return columns_; }

 private:
  Mp4Array<SmartPtr<Mp4ArrayProperty>> columns_;
};

// Entries written each as a 16-bit big-endian length and its bytes (the parameter sets of avcC).
class Mp4SizeTableProperty : public Mp4Property {
 public:
  explicit Mp4SizeTableProperty(const std::string& name) : Mp4Property(kMp4SizeTable, 0, name) {}

  int Write(Mp4File& file) override;
  // False (nothing stored) for empty input or an entry that a 16-bit length cannot describe.
  bool AddEntry(const uint8_t* bytes, size_t length);
  uint32_t Count() const { return static_cast<uint32_t>(entries_.size()); }
  const std::vector<uint8_t>& Entry(uint32_t index) const;

 private:
  std::vector<std::vector<uint8_t>> entries_;
};

}  // namespace samblor
