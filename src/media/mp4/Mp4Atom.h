#pragma once
// One MP4 box of the in-memory tree: its fields in file order (from the template of its type) and
// its children. Boxes and fields are reached by dotted paths ("mdia.minf.stbl.stsz.entryCount").
// Each box writes itself, its fields, then its children, and patches its own 32-bit size.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "media/mp4/BaseObject.h"
#include "media/mp4/Mp4Array.h"
#include "media/mp4/Mp4Property.h"
#include "media/mp4/SmartPtr.h"

namespace samblor {

class Mp4File;

class Mp4Atom : public BaseObject {
 public:
  explicit Mp4Atom(const std::string& type);
  ~Mp4Atom() override;

  // Adds the type's default children (each with its own defaults) and default field values.
  virtual void Generate();
  // Builds the type's field template; types without one get no fields.
  virtual void AddProperties();

  void AddVersionAndFlags();
  SmartPtr<Mp4Property> AddProperty(int kind, int size, const std::string& name);
  // A table field "entries" with the named u32 columns.
  SmartPtr<Mp4TableProperty> AddTable(std::initializer_list<const char*> columns);

  SmartPtr<Mp4Atom> FindChild(const std::string& type) const;
  SmartPtr<Mp4Atom> FindAtom(const std::string& path) const;
  SmartPtr<Mp4Property> FindProperty(const std::string& path) const;
  SmartPtr<Mp4ArrayProperty> FindTableColumn(const std::string& tablePath, const std::string& column) const;

  void SetIntegerProperty(const std::string& path, int64_t value);
  void SetFloatProperty(const std::string& path, float value);
  void SetStringProperty(const std::string& path, const std::string& text);
  void SetBytesProperty(const std::string& path, const uint8_t* bytes, size_t length);
  int64_t GetIntegerProperty(const std::string& path) const;  // 0 when the field is missing

  // Creates a box of the last component's type under the box the other components name, with its
  // defaults; index 0..count-1 places it there, -1 (or past the end) appends.
  SmartPtr<Mp4Atom> AddAtom(const std::string& path, int index = -1);

  int Write(Mp4File* file);
  int WriteHeader(Mp4File& file);
  int FinishWrite(Mp4File& file);

  // Drops children, fields and the parent link, recursively.
  void Clear();

  const std::string& Type() const { return type_; }
  bool TypeIs(const std::string& type) const;
  int64_t Start() const { return start_; }
  int64_t End() const { return end_; }
  int64_t Size() const { return size_; }
  Mp4Atom* Parent() const { return parent_; }
  const Mp4Array<SmartPtr<Mp4Atom>>& Children() const { return children_; }
  const Mp4Array<SmartPtr<Mp4Property>>& Fields() const { return fields_; }

 private:
  int64_t start_ = 0;
  int64_t end_ = 0;
  int64_t size_ = 0;
  std::string type_;
  Mp4Array<SmartPtr<Mp4Property>> fields_;
  Mp4Array<SmartPtr<Mp4Atom>> children_;
  // Children are owned through SmartPtr; the link upward does not own, so a tree never keeps
  // itself alive through a cycle.
  Mp4Atom* parent_ = nullptr;
};

}  // namespace samblor
