#pragma once
// Property lists: a small value type (dictionary, array, string, integer, real, boolean, date,
// data) read from XML or binary files and written back as XML, or as binary where the file on disk
// was binary. Callers never see libplist's nodes. Saves are atomic: a complete temporary file in
// the same folder, then a rename over the old one.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace samblor {

enum class PlistFormat {
  Xml,
  Binary,
  SameAsExisting,  // writing only: binary when the file being replaced is binary, else XML
};

class PropertyList {
 public:
  enum class Type { None, Dict, Array, String, Integer, Real, Bool, Date, Data };
  using Dict = std::map<std::string, PropertyList>;
  using Array = std::vector<PropertyList>;

  PropertyList() = default;  // None: what a missing key or a failed read gives
  PropertyList(const char* text) : PropertyList(std::string(text ? text : "")) {}
  PropertyList(std::string text);
  PropertyList(std::string_view text) : PropertyList(std::string(text)) {}
  // Integers, booleans and reals are made explicitly so that 1, true and 1.0 are never confused.
  static PropertyList integer(int64_t value);
  static PropertyList boolean(bool value);
  static PropertyList real(double value);
  // Seconds since 2001-01-01 00:00:00 UTC, the property-list epoch.
  static PropertyList date(double secondsSince2001);
  static PropertyList data(std::string bytes);
  static PropertyList dict();
  static PropertyList array();

  Type type() const { return type_; }
  bool isNone() const { return type_ == Type::None; }
  bool isDict() const { return type_ == Type::Dict; }
  bool isArray() const { return type_ == Type::Array; }
  bool isString() const { return type_ == Type::String; }
  bool isNumber() const { return type_ == Type::Integer || type_ == Type::Real || type_ == Type::Bool; }

  // Strict readers: the value only when it has that type.
  std::optional<std::string> asString() const;
  std::optional<int64_t> asInteger() const;
  std::optional<bool> asBool() const;
  std::optional<double> asReal() const;
  std::optional<double> asDate() const;
  std::optional<std::string> asData() const;

  // Lenient readers in the manner of the platform's number and text objects: numbers convert
  // between kinds, a text gives its leading decimal value ("1" gives 1), anything else 0 / NO / "".
  int64_t intValue() const;
  bool boolValue() const;
  double doubleValue() const;
  std::string stringValue() const;  // the text of a string; "" for every other type

  // Dictionary access. A missing key, or a value that is not a dictionary, gives None.
  const PropertyList& operator[](const std::string& key) const;
  bool contains(const std::string& key) const;
  // Turns a None value into a dictionary first; ignored on any other type.
  PropertyList& set(const std::string& key, PropertyList value);
  void remove(const std::string& key);
  const Dict& entries() const;  // empty unless a dictionary

  // Array access. Out of range, or not an array, gives None.
  const PropertyList& at(size_t index) const;
  // Turns a None value into an array first; ignored on any other type.
  PropertyList& append(PropertyList value);
  const Array& items() const;  // empty unless an array

  // Entries of a dictionary or items of an array; 0 for scalars.
  size_t size() const;

  bool operator==(const PropertyList& other) const;

  // Parsing: XML or binary, told apart by the binary header. Bad, truncated or too deeply nested
  // input gives nullopt with an error in the domain "PropertyList".
  static std::optional<PropertyList> parse(std::string_view bytes, PlistFormat* format = nullptr,
                                           Error* error = nullptr);
  static std::string serialize(const PropertyList& value, PlistFormat format = PlistFormat::Xml);

  // Files. readFile fails on a missing, unreadable, oversized or malformed file and leaves `out`
  // as it was. writeFile is atomic; on failure the old file stays as it was.
  static bool readFile(const std::string& path, PropertyList& out, PlistFormat* format = nullptr,
                       Error* error = nullptr);
  static bool writeFile(const std::string& path, const PropertyList& value,
                        PlistFormat format = PlistFormat::SameAsExisting, Error* error = nullptr);
  // The format of the file at `path`, or nullopt when it cannot be read.
  static std::optional<PlistFormat> formatOfFile(const std::string& path);

  static constexpr size_t kMaxFileSize = 32u << 20;
  static constexpr int kMaxDepth = 64;

 private:
  Type type_ = Type::None;
  // Scalars are few and small; one slot of each kind keeps the type trivial to copy.
  std::string text_;  // String, Data
  int64_t integer_ = 0;
  double real_ = 0;  // Real, Date
  bool bool_ = false;
  std::shared_ptr<Dict> dict_;    // copied on write
  std::shared_ptr<Array> array_;  // copied on write
  Dict& mutableDict();
  Array& mutableArray();
};

// Leading decimal value of a text as the platform's text objects give it: leading white space,
// an optional sign and digits; 0 when there are none; saturated at the int range.
int leadingIntValue(std::string_view text);
int64_t leadingInt64Value(std::string_view text);

// Writes `bytes` to `path` atomically: a temporary file in the same folder, flushed, then renamed
// over the old file. Creates no folders. `mode` is the new file's permission bits.
bool writeFileAtomically(const std::string& path, std::string_view bytes, Error* error = nullptr,
                         unsigned mode = 0644);
// Copies the file at `path` to `path` + ".unreadable" (replacing an older copy), so that a file a
// reader could not use survives the save that replaces it. False when there was nothing to copy.
bool keepUnreadableCopy(const std::string& path);
// Reads a whole regular file of at most `maxSize` bytes.
std::optional<std::string> readWholeFile(const std::string& path, size_t maxSize, Error* error = nullptr);

}  // namespace samblor
