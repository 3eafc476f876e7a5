/*
 * Builds, searches and serialises the tree of MP4 boxes. A box gets its fields in the constructor
 * and its default children and values from Generate, which AddAtom runs on each box it creates.
 * Lookups split a dotted path and step down one child type at a time; the property setters and
 * getter go through FindProperty. Write goes depth first and relies on the file being seekable,
 * because a box's size is known only after its fields and children are out.
 */
#include "media/mp4/Mp4Atom.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/mp4/Mp4Descriptor.h"
#include "media/mp4/Mp4Errors.h"
#include "media/mp4/Mp4File.h"

namespace samblor {

namespace {

// Cuts at each dot and keeps empty parts: "mdia.minf" gives two parts, and an empty path gives one
// empty part. The result therefore holds at least one element, which the callers rely on when they
// take back() unchecked.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t dot = path.find('.', begin);
    if (dot == std::string::npos) dot = path.size();
    parts.push_back(path.substr(begin, dot - begin));
    begin = dot + 1;
  }
  return parts;
}

std::string FourCc(const std::string& type) { return type.substr(0, 4); }

}  // namespace

// type_ must be set before AddProperties runs, since the template is chosen by it. Defaults are
// not applied here: a box made directly, such as a root, has no children until Generate is called.
Mp4Atom::Mp4Atom(const std::string& type) : type_(FourCc(type)) { AddProperties(); }

Mp4Atom::~Mp4Atom() = default;

bool Mp4Atom::TypeIs(const std::string& type) const { return type_ == FourCc(type); }

void Mp4Atom::AddVersionAndFlags() {
  AddProperty(kMp4Integer, 1, "version");
  AddProperty(kMp4Integer, 3, "flags");
}

// Appends to fields_, so the order of calls is the byte order in the file.
SmartPtr<Mp4Property> Mp4Atom::AddProperty(int kind, int size, const std::string& name) {
  SmartPtr<Mp4Property> field;
  switch (kind) {
    case kMp4DescriptorList:
      field = new Mp4DescriptorProperty(name);
      break;
    case kMp4SizeTable:
      field = new Mp4SizeTableProperty(name);
      break;
    case kMp4Table:
    // Nothing is added for these kinds: a table needs its columns and enters through AddTable.
    case kMp4ArrayColumn:
      return {};
    default:
      field = new Mp4Property(kind, size, name);
      break;
  }
  fields_.Add(field);
  return field;
}

SmartPtr<Mp4TableProperty> Mp4Atom::AddTable(std::initializer_list<const char*> columns) {
  SmartPtr<Mp4TableProperty> table(new Mp4TableProperty("entries"));
  for (const char* column : columns) table->AddColumn(column);
  fields_.Add(SmartPtr<Mp4Property>(table));
  return table;
}

// Gives the first match only, so with several children of one type, such as two trak boxes, a path
// reaches just the first.
SmartPtr<Mp4Atom> Mp4Atom::FindChild(const std::string& type) const {
  const std::string want = FourCc(type);
  for (const auto& child : children_) {
    if (child && child->type_ == want) return child;
  }
  return {};
}

SmartPtr<Mp4Atom> Mp4Atom::FindAtom(const std::string& path) const {
  SmartPtr<Mp4Atom> atom;
  const Mp4Atom* current = this;
  for (const auto& part : SplitPath(path)) {
    atom = current->FindChild(part);
    if (!atom) return {};
    current = atom.get();
  }
  return atom;
}

SmartPtr<Mp4Property> Mp4Atom::FindProperty(const std::string& path) const {
  std::vector<std::string> parts = SplitPath(path);
  // The last part names the field, the parts before it name boxes; a path without a dot searches
  // this box itself.
  const std::string name = parts.back();
  parts.pop_back();
  SmartPtr<Mp4Atom> holder;
  const Mp4Atom* box = this;
  for (const auto& part : parts) {
    holder = box->FindChild(part);
    if (!holder) return {};
    box = holder.get();
  }
  for (const auto& field : box->fields_) {
    if (!field) continue;
    if (field->NameIs(name)) return field;
    if (field->Kind() == kMp4DescriptorList) {
      // A descriptor list ends the walk: the name is looked up in its first descriptor.
      auto* list = static_cast<Mp4DescriptorProperty*>(field.get());
      // An empty list yields the array's empty item here, so the lookup ends with an empty result,
      // not a bad access.
      const auto& first = list->Descriptors()[0];
      return first ? first->FindField(name) : SmartPtr<Mp4Property>();
    }
  }
  return {};
}

SmartPtr<Mp4ArrayProperty> Mp4Atom::FindTableColumn(const std::string& tablePath, const std::string& column) const {
  SmartPtr<Mp4Property> field = FindProperty(tablePath);
  // The kind check is what makes the cast below valid; a path to a plain field gives an empty
  // result.
  if (!field || field->Kind() != kMp4Table) return {};
  return static_cast<Mp4TableProperty*>(field.get())->FindColumn(column);
}

void Mp4Atom::SetIntegerProperty(const std::string& path, int64_t value) {
  // An unknown path is ignored without any report, so a misspelt name leaves the field unchanged.
  if (auto field = FindProperty(path)) field->SetInteger(value);
}

void Mp4Atom::SetFloatProperty(const std::string& path, float value) {
  if (auto field = FindProperty(path)) field->SetFloat(value);
}

void Mp4Atom::SetStringProperty(const std::string& path, const std::string& text) {
  if (auto field = FindProperty(path)) field->SetString(text);
}

void Mp4Atom::SetBytesProperty(const std::string& path, const uint8_t* bytes, size_t length) {
  if (auto field = FindProperty(path)) field->SetBytes(bytes, length);
}

int64_t Mp4Atom::GetIntegerProperty(const std::string& path) const {
  auto field = FindProperty(path);
  return field ? field->GetValue() : 0;
}

SmartPtr<Mp4Atom> Mp4Atom::AddAtom(const std::string& path, int index) {
  std::vector<std::string> parts = SplitPath(path);
  const std::string type = parts.back();
  parts.pop_back();
  Mp4Atom* parent = this;
  SmartPtr<Mp4Atom> holder;
  for (const auto& part : parts) {
    holder = parent->FindChild(part);
    if (!holder) return {};
    parent = holder.get();
  }
  SmartPtr<Mp4Atom> atom(new Mp4Atom(type));
  // The parent link is set before Generate, and the box joins the parent's children only after its
  // own subtree is built.
  atom->parent_ = parent;
  atom->Generate();
  const uint32_t before = parent->children_.Count();
  // The sign is tested before the cast; otherwise -1 would become a huge unsigned index.
  if (index >= 0 && static_cast<uint32_t>(index) < before) {
    parent->children_.Insert(atom, static_cast<uint32_t>(index));
  } else {
    parent->children_.Add(atom);
  }
  return atom;
}

int Mp4Atom::WriteHeader(Mp4File& file) {
  start_ = file.GetPosition();
  // Only reserves the four size bytes: the value is whatever size_ holds so far, and FinishWrite
  // overwrites it.
  size_t written = file.WriteInteger(static_cast<uint64_t>(size_), 4);
  uint8_t fourcc[4] = {0, 0, 0, 0};
  std::memcpy(fourcc, type_.data(), std::min<size_t>(4, type_.size()));
  written += file.Write(fourcc, 4);
  return written == 8 ? kMp4Ok : kMp4ErrShortWrite;
}

// Patches the size and returns to the end so that the next sibling follows on. A "url " box
// starting at 100 has 8 header bytes and 4 of version and flags, so end_ is 112 and the stored
// size 12.
int Mp4Atom::FinishWrite(Mp4File& file) {
  end_ = file.GetPosition();
  size_ = end_ - start_;
  file.SetPosition(start_);
  size_t written = file.WriteInteger(static_cast<uint64_t>(size_), 4);
  file.SetPosition(end_);
  return written == 4 ? kMp4Ok : kMp4ErrShortWrite;
}

int Mp4Atom::Write(Mp4File* file) {
  if (!file) return kMp4ErrNoFileGiven;
  // These two types are refused even as children, so a caller writes boxes such as ftyp and moov
  // one by one.
  if (type_ == "mdat" || type_ == "root") return kMp4ErrGeneric;
  if (int rc = WriteHeader(*file)) return rc;
  for (const auto& field : fields_) {
    if (!field) return kMp4ErrMissingField;
    if (int rc = field->Write(*file)) return rc;
  }
  for (const auto& child : children_) {
    if (!child) return kMp4ErrMissingChild;
    if (int rc = child->Write(file)) return rc;
  }
  return FinishWrite(*file);
}

// Children are cleared before they are released, so one still held elsewhere does not keep a raw
// pointer to a parent that may be gone. The type goes too, which leaves the box unusable for
// further lookups by type.
void Mp4Atom::Clear() {
  parent_ = nullptr;
  for (const auto& child : children_) {
    if (child) child->Clear();
  }
  children_.Clear();
  fields_.Clear();
  start_ = end_ = size_ = 0;
  type_.clear();
}

}  // namespace samblor
