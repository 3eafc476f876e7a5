/*
 * Holds property lists as a typed value and reads and writes them as XML or binary files. parse()
 * tells the formats apart by their first bytes: binary input goes through BinaryReader, XML
 * through a nesting check, libplist and fromNode(). Writing goes the other way, from toNode() to
 * libplist to an atomic file replacement. Dictionaries and arrays are shared between copies of a
 * value and cloned when one of them is changed. Input is limited in size and depth, and failures
 * come back through an optional Error.
 */
#include "platform/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/Log.h"

namespace samblor {
namespace {

const char kDomain[] = "PropertyList";
constexpr std::string_view kBinaryMagic = "bplist00";

// Codes used in this domain: 1 file or input too large, 2 malformed, 3 too deep, too many objects
// or an unknown type, 4 not serialisable, 10 file missing, 11 unreadable, 20 no temporary file, 21
// write failed.
void setError(Error* error, int code, std::string message) {
  if (error) *error = Error(kDomain, code, std::move(message));
}

// One shared empty value, so that lookups can return a reference even when there is nothing to
// refer to.
const PropertyList& noneValue() {
  static const PropertyList none;
  return none;
}

// libplist's own parsers recurse per nesting level; a cheap scan of the XML tags refuses
// documents nested deeper than we ever write, before the parser sees them.
bool xmlNestingWithin(std::string_view xml, int limit) {
  int depth = 0;
  size_t i = 0;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    std::string_view rest = xml.substr(i + 1);
    bool closing = !rest.empty() && rest.front() == '/';
    if (closing) rest.remove_prefix(1);
    bool container = rest.starts_with("dict") || rest.starts_with("array");
    size_t end = xml.find('>', i);
    if (end == std::string_view::npos) break;
    // An empty container written as <dict/> opens and closes at once, so it leaves the depth as it
    // is.
    bool selfClosing = end > 0 && xml[end - 1] == '/';
    if (container && !selfClosing) {
      if (closing) {
        depth = depth > 0 ? depth - 1 : 0;
      } else if (++depth > limit) {
        return false;
      }
    }
    i = end + 1;
  }
  return true;
}

// Copies a libplist tree into values. The nodes remain owned by the tree, and one child that
// cannot be converted fails the whole conversion.
std::optional<PropertyList> fromNode(plist_t node, int depth) {
  if (!node || depth > PropertyList::kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return PropertyList::boolean(v != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // The cast brings back negative numbers held as two's complement: 64 one bits become -1.
      return PropertyList::integer(static_cast<int64_t>(v));
    }
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      // A UID becomes a plain integer, so the distinction is lost when the value is written again.
      return PropertyList::integer(static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return PropertyList::real(v);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* p = plist_get_string_ptr(node, &length);
      // Built with an explicit length, so the text is not measured by its terminator.
      return PropertyList(p ? std::string(p, length) : std::string());
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      return PropertyList::data(p ? std::string(p, length) : std::string());
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // Seconds and microseconds are joined: 10 and 500000 give 10.5.
      return PropertyList::date(sec + usec / 1e6);
    }
    case PLIST_ARRAY: {
      PropertyList out = PropertyList::array();
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) {
        auto item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        out.append(std::move(*item));
      }
      return out;
    }
    case PLIST_DICT: {
      PropertyList out = PropertyList::dict();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (!it) return out;
      bool ok = true;
      while (true) {
        char* key = nullptr;
        plist_t value = nullptr;
        // libplist allocates the key for the caller, so each path out of the loop frees it; the
        // value still belongs to the tree. A null key marks the end.
        plist_dict_next_item(node, it, &key, &value);
        if (!key || !value) {
          std::free(key);
          break;
        }
        auto item = fromNode(value, depth + 1);
        if (!item) {
          std::free(key);
          ok = false;
          break;
        }
        out.set(key, std::move(*item));
        std::free(key);
      }
      std::free(it);
      if (!ok) return std::nullopt;
      return out;
    }
    default:
      return std::nullopt;
  }
}

// Binary property lists are read here, field by field with bounds checks, rather than by libplist:
// its binary reader aborts the process on some malformed files (a dictionary key holding a NUL).
class BinaryReader {
 public:
  // Keeps a view and no copy: the bytes must outlive the reader.
  explicit BinaryReader(std::string_view bytes) : b_(bytes) {}

  std::optional<PropertyList> read(Error* error) {
    // Trailer: 6 unused bytes, offset size, reference size, object count, top object, table offset.
    if (b_.size() < 8 + 32) return fail(error, "binary property list too short");
    // The trailer is the last 32 bytes; an 8-byte header comes before everything, which makes 40
    // bytes the least that can be valid.
    size_t t = b_.size() - 32;
    offsetSize_ = static_cast<uint8_t>(b_[t + 6]);
    refSize_ = static_cast<uint8_t>(b_[t + 7]);
    uint64_t count = be(t + 8, 8), top = be(t + 16, 8), table = be(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
      return fail(error, "binary property list: bad trailer");
    // The table must lie between header and trailer with room for every entry. Dividing the space
    // instead of multiplying the count avoids overflow with a huge count. Later reads of the table
    // rely on this check.
    if (count == 0 || top >= count || table < 8 || table > t || count > (t - table) / offsetSize_)
      return fail(error, "binary property list: bad offset table");
    count_ = count;
    table_ = static_cast<size_t>(table);
    end_ = table_;  // objects lie between the header and the offset table
    auto value = object(top, 0, error);
    // A general message is set only if no specific one was, which is recognised by the empty
    // domain.
    if (!value && error && error->domain.empty()) fail(error, "malformed binary property list");
    return value;
  }

 private:
  std::optional<PropertyList> fail(Error* error, const char* what) {
    setError(error, 2, what);
    return std::nullopt;
  }

  // Reads a big-endian number of up to 8 bytes: 01 2C gives 300. It does no bounds check; callers
  // must have made sure that the bytes exist.
  uint64_t be(size_t at, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(b_[at + i]);
    return v;
  }

  // Turns an object number into its position. A position it accepts lies from byte 8 up to, but
  // not including, the table, so the marker byte can be read and end_ - at cannot go below zero
  // afterwards.
  bool offsetOf(uint64_t ref, size_t& out) const {
    if (ref >= count_) return false;
    uint64_t off = be(table_ + static_cast<size_t>(ref) * offsetSize_, offsetSize_);
    if (off < 8 || off >= end_) return false;
    out = static_cast<size_t>(off);
    return true;
  }

  // The length nibble of a marker, or the integer object after it when the nibble is 0xF.
  bool length(size_t& at, uint8_t marker, uint64_t& out) const {
    out = marker & 0x0F;
    if (out != 0x0F) return true;
    if (at >= end_) return false;
    uint8_t intMarker = static_cast<uint8_t>(b_[at++]);
    // The length must be an integer object of 1, 2, 4 or 8 bytes. For a string, 5F 10 14 means
    // marker, one-byte integer, length 20.
    if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3) return false;
    size_t width = size_t(1) << (intMarker & 0x0F);
    if (width > end_ - at) return false;
    out = be(at, width);
    at += width;
    return true;
  }

  // Tells whether that many units fit before the offset table. It divides so that a huge count
  // cannot overflow.
  bool span(size_t at, uint64_t units, size_t unitSize) const {
    return units <= (end_ - at) / unitSize;
  }

  // Decodes one object and, for containers, the objects it refers to. A nullopt at any level fails
  // the whole read.
  std::optional<PropertyList> object(uint64_t ref, int depth, Error* error) {
    size_t at = 0;
    // This also ends lists whose containers refer back to themselves.
    if (depth > PropertyList::kMaxDepth) {
      setError(error, 3, "property list nested too deeply");
      return std::nullopt;
    }
    // Counts visits, not distinct objects: an array that names the same object 1000 times uses up
    // 1000.
    if (++nodes_ > kMaxNodes) {
      setError(error, 3, "property list too large");
      return std::nullopt;
    }
    if (!offsetOf(ref, at)) return std::nullopt;
    uint8_t marker = static_cast<uint8_t>(b_[at++]);
    uint8_t low = marker & 0x0F;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08) return PropertyList::boolean(false);
        if (marker == 0x09) return PropertyList::boolean(true);
        return std::nullopt;
      case 0x1: {
        if (low > 4) return std::nullopt;
        // The low nibble is an exponent: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
        size_t width = size_t(1) << low;
        if (width > end_ - at) return std::nullopt;
        // 16-byte integers keep their low 64 bits; 8-byte ones are signed.
        uint64_t v = be(at + (width == 16 ? 8 : 0), width == 16 ? 8 : width);
        return PropertyList::integer(static_cast<int64_t>(v));
      }
      case 0x2: {
        // Only 4-byte and 8-byte floating-point numbers are accepted.
        if (low != 2 && low != 3) return std::nullopt;
        size_t width = size_t(1) << low;
        if (width > end_ - at) return std::nullopt;
        return PropertyList::real(realAt(at, width));
      }
      case 0x3: {
        if (marker != 0x33 || 8 > end_ - at) return std::nullopt;
        double seconds = realAt(at, 8);
        // No calendar holds a NaN or infinite date, and no writer can convert one.
        if (!std::isfinite(seconds)) {
          setError(error, 2, "property list holds a date that is not finite");
          return std::nullopt;
        }
        return PropertyList::date(seconds);
      }
      case 0x4: {
        uint64_t n = 0;
        if (!length(at, marker, n) || !span(at, n, 1)) return std::nullopt;
        return PropertyList::data(std::string(b_.substr(at, static_cast<size_t>(n))));
      }
      case 0x5: {
        uint64_t n = 0;
        if (!length(at, marker, n) || !span(at, n, 1)) return std::nullopt;
        return PropertyList(std::string(b_.substr(at, static_cast<size_t>(n))));
      }
      case 0x6: {
        uint64_t n = 0;
        // The length counts 16-bit units, hence two bytes for each.
        if (!length(at, marker, n) || !span(at, n, 2)) return std::nullopt;
        return PropertyList(utf16(at, static_cast<size_t>(n)));
      }
      case 0x8: {
        // Here the nibble is the width less one, unlike the exponent used for integers. As in
        // fromNode(), a UID becomes an integer.
        size_t width = size_t(low) + 1;
        if (width > 8 || width > end_ - at) return std::nullopt;
        return PropertyList::integer(static_cast<int64_t>(be(at, width)));
      }
      // Arrays and sets have the same layout, a run of object references, and both become arrays.
      case 0xA:
      case 0xC: {
        uint64_t n = 0;
        if (!length(at, marker, n) || !span(at, n, refSize_)) return std::nullopt;
        PropertyList out = PropertyList::array();
        for (uint64_t i = 0; i < n; ++i) {
          auto item = object(be(at + static_cast<size_t>(i) * refSize_, refSize_), depth + 1, error);
          if (!item) return std::nullopt;
          out.append(std::move(*item));
        }
        return out;
      }
      case 0xD: {
        uint64_t n = 0;
        // A dictionary needs two references per entry, so the space is divided by the reference
        // size and then by 2.
        if (!length(at, marker, n) || n > (end_ - at) / refSize_ / 2) return std::nullopt;
        PropertyList out = PropertyList::dict();
        for (uint64_t i = 0; i < n; ++i) {
          auto key = object(be(at + static_cast<size_t>(i) * refSize_, refSize_), depth + 1, error);
          if (!key || !key->isString()) return std::nullopt;
          // All key references come first, then all value references. With 2 entries and 1-byte
          // references, the keys are at offsets 0 and 1 and their values at 2 and 3.
          auto value = object(be(at + static_cast<size_t>(n + i) * refSize_, refSize_), depth + 1, error);
          if (!value) return std::nullopt;
          // When a key occurs twice, the later value replaces the earlier one.
          out.set(key->stringValue(), std::move(*value));
        }
        return out;
      }
      default:
        return std::nullopt;
    }
  }

  double realAt(size_t at, size_t width) const {
    uint64_t bits = be(at, width);
    // A 4-byte number is narrowed to 32 bits first, so that its pattern is read as a float and
    // then widened. memcpy reinterprets the bits without breaking the aliasing rules.
    if (width == 4) {
      auto narrow = static_cast<uint32_t>(bits);
      float f;
      std::memcpy(&f, &narrow, 4);
      return f;
    }
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }

  // Converts big-endian UTF-16 to UTF-8. The caller has checked that two bytes per unit are
  // present.
  std::string utf16(size_t at, size_t units) const {
    std::string out;
    // Appends one code point in 1 to 4 bytes: U+00E9 becomes C3 A9.
    auto put = [&out](uint32_t cp) {
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    };
    for (size_t i = 0; i < units; ++i) {
      auto u = static_cast<uint32_t>(be(at + 2 * i, 2));
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
        auto v = static_cast<uint32_t>(be(at + 2 * (i + 1), 2));
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
          // increment skips the second half.
          put(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          ++i;
          continue;
        }
      }
      // A surrogate without its partner has no UTF-8 form and becomes U+FFFD.
      put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
  }

  static constexpr uint64_t kMaxNodes = 1u << 20;  // shared objects cannot blow up without bound
  std::string_view b_;
  uint8_t offsetSize_ = 0, refSize_ = 0;
  uint64_t count_ = 0;
  size_t table_ = 0, end_ = 0;
  uint64_t nodes_ = 0;
};

// XML 1.0 cannot carry control characters or invalid UTF-8, and readers such as plistlib refuse
// them: such bytes are written as U+FFFD so the file stays readable everywhere.
std::string xmlSafeText(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size();
  // The UTF-8 bytes of U+FFFD.
  const char replacement[] = "\xEF\xBF\xBD";
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      // Tab, line feed and carriage return are the control characters that XML allows; the others,
      // NUL included, are replaced.
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        out += replacement;
      else if (c == 0x7F)
        out += replacement;
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    // The lead byte gives the length and the first bits of the code point. A stray continuation
    // byte matches none of these, so len stays 0 and the byte counts as invalid.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    bool valid = len > 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        valid = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (valid) {
      // Smallest code point for each length, indexed by len. It refuses overlong forms: C0 80
      // decodes to 0, which is below the 0x80 that two bytes require.
      static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= minimum[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE &&
              cp != 0xFFFF;
    }
    if (valid) {
      out.append(in, i, len);
      i += len;
    } else {
      out += replacement;
      // Steps one byte only, so that a valid character right after a bad byte is kept. A text cut
      // off after E2 82 ends in two replacements.
      ++i;
    }
  }
  return out;
}

// Searches containers for dates that are NaN or infinite. serialize() calls it before toNode(),
// which converts seconds to integers and depends on finite dates.
bool datesFinite(const PropertyList& value) {
  switch (value.type()) {
    case PropertyList::Type::Date: return std::isfinite(*value.asDate());
    case PropertyList::Type::Dict:
      for (const auto& [key, item] : value.entries())
        if (!datesFinite(item)) return false;
      return true;
    case PropertyList::Type::Array:
      for (const auto& item : value.items())
        if (!datesFinite(item)) return false;
      return true;
    default: return true;
  }
}

// Builds a libplist tree that the caller must free. Children pass into the ownership of their
// parent, so freeing the root frees them all. The xml flag turns on the text cleaning, which
// binary output does not need.
plist_t toNode(const PropertyList& value, bool xml) {
  switch (value.type()) {
    case PropertyList::Type::Dict: {
      plist_t node = plist_new_dict();
      for (const auto& [key, item] : value.entries()) {
        // Empty values are left out, since a property list has no null. In an array, the items
        // after one move down.
        if (item.isNone()) continue;
        plist_dict_set_item(node, (xml ? xmlSafeText(key) : key).c_str(), toNode(item, xml));
      }
      return node;
    }
    case PropertyList::Type::Array: {
      plist_t node = plist_new_array();
      for (const auto& item : value.items())
        if (!item.isNone()) plist_array_append_item(node, toNode(item, xml));
      return node;
    }
    case PropertyList::Type::String: {
      std::string text = value.stringValue();
      if (xml) text = xmlSafeText(text);
      return plist_new_string(text.c_str());
    }
    case PropertyList::Type::Integer:
      return plist_new_uint(static_cast<uint64_t>(*value.asInteger()));
    case PropertyList::Type::Real:
      return plist_new_real(*value.asReal());
    case PropertyList::Type::Bool:
      return plist_new_bool(*value.asBool() ? 1 : 0);
    case PropertyList::Type::Date: {
      double t = *value.asDate();
      // Rounding down keeps the fraction positive for dates before 2001: -0.25 becomes -1 second
      // and 750000 microseconds.
      double whole = std::floor(t);
      // Seconds are stored in 32 bits, so dates outside that range are held at its ends.
      if (whole < std::numeric_limits<int32_t>::min()) whole = std::numeric_limits<int32_t>::min();
      if (whole > std::numeric_limits<int32_t>::max()) whole = std::numeric_limits<int32_t>::max();
      auto usec = static_cast<int32_t>(std::lround((t - std::floor(t)) * 1e6));
      // A fraction such as 0.9999999 rounds to 1000000 microseconds, a full second; it is held at
      // 999999 instead.
      if (usec >= 1000000) usec = 999999;
      return plist_new_date(static_cast<int32_t>(whole), usec);
    }
    case PropertyList::Type::Data: {
      std::string bytes = *value.asData();
      return plist_new_data(bytes.data(), bytes.size());
    }
    case PropertyList::Type::None:
      break;
  }
  // An empty value at the root is written as an empty string.
  return plist_new_string("");
}

}  // namespace

// ---- value -------------------------------------------------------------------------------------

PropertyList::PropertyList(std::string text) : type_(Type::String), text_(std::move(text)) {}

PropertyList PropertyList::integer(int64_t value) {
  PropertyList p;
  p.type_ = Type::Integer;
  p.integer_ = value;
  return p;
}

PropertyList PropertyList::boolean(bool value) {
  PropertyList p;
  p.type_ = Type::Bool;
  p.bool_ = value;
  return p;
}

PropertyList PropertyList::real(double value) {
  PropertyList p;
  p.type_ = Type::Real;
  p.real_ = value;
  return p;
}

PropertyList PropertyList::date(double secondsSince2001) {
  PropertyList p;
  p.type_ = Type::Date;
  // Dates share real_ with real numbers, and data shares text_ with strings; type_ tells them
  // apart.
  p.real_ = secondsSince2001;
  return p;
}

PropertyList PropertyList::data(std::string bytes) {
  PropertyList p;
  p.type_ = Type::Data;
  p.text_ = std::move(bytes);
  return p;
}

PropertyList PropertyList::dict() {
  PropertyList p;
  p.type_ = Type::Dict;
  p.dict_ = std::make_shared<Dict>();
  return p;
}

PropertyList PropertyList::array() {
  PropertyList p;
  p.type_ = Type::Array;
  p.array_ = std::make_shared<Array>();
  return p;
}

// The as... methods are strict: they answer only for the exact type and do not convert. The
// ...Value methods below convert where they can and otherwise return a zero, false or empty value.
std::optional<std::string> PropertyList::asString() const {
  if (type_ != Type::String) return std::nullopt;
  return text_;
}
std::optional<int64_t> PropertyList::asInteger() const {
  if (type_ != Type::Integer) return std::nullopt;
  return integer_;
}
std::optional<bool> PropertyList::asBool() const {
  if (type_ != Type::Bool) return std::nullopt;
  return bool_;
}
std::optional<double> PropertyList::asReal() const {
  if (type_ != Type::Real) return std::nullopt;
  return real_;
}
std::optional<double> PropertyList::asDate() const {
  if (type_ != Type::Date) return std::nullopt;
  return real_;
}
std::optional<std::string> PropertyList::asData() const {
  if (type_ != Type::Data) return std::nullopt;
  return text_;
}

int64_t PropertyList::intValue() const {
  switch (type_) {
    case Type::Integer: return integer_;
    case Type::Bool: return bool_ ? 1 : 0;
    case Type::Real: {
      // Converting a NaN or an out-of-range double to an integer is undefined, so these cases are
      // settled first. The limit of 9.2e18 lies a little below 2^63; values from there up become
      // the largest integer.
      if (std::isnan(real_)) return 0;
      if (real_ >= 9.2e18) return std::numeric_limits<int64_t>::max();
      if (real_ <= -9.2e18) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(real_);
    }
    case Type::String: return leadingInt64Value(text_);
    default: return 0;
  }
}

bool PropertyList::boolValue() const {
  switch (type_) {
    case Type::Integer: return integer_ != 0;
    case Type::Bool: return bool_;
    case Type::Real: return real_ != 0;
    case Type::String: {
      // The platform's text objects: "Y", "y", "T", "t" or a non-zero digit after white space and
      // zeros.
      size_t i = 0;
      while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n')) ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      while (i < text_.size() && text_[i] == '0') ++i;
      // Nothing is left after blanks, a sign and zeros: "000" is false, while "-05" stops at the 5
      // and is true.
      if (i >= text_.size()) return false;
      char c = text_[i];
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default: return false;
  }
}

double PropertyList::doubleValue() const {
  switch (type_) {
    case Type::Integer: return static_cast<double>(integer_);
    case Type::Bool: return bool_ ? 1 : 0;
    case Type::Real: return real_;
    case Type::String: {
      const char* begin = text_.c_str();
      char* end = nullptr;
      double v = std::strtod(begin, &end);
      // strtod stops at the first character that does not fit, so "12abc" gives 12. If it used
      // nothing, the result is 0.
      return end == begin ? 0 : v;
    }
    default: return 0;
  }
}

std::string PropertyList::stringValue() const { return type_ == Type::String ? text_ : std::string(); }

// Returns a reference to the stored value, or to the shared empty one if the key is missing or
// this is no dictionary. Chained lookups such as p["a"]["b"] therefore need no checks in between.
const PropertyList& PropertyList::operator[](const std::string& key) const {
  if (type_ != Type::Dict) return noneValue();
  auto it = dict_->find(key);
  return it == dict_->end() ? noneValue() : it->second;
}

bool PropertyList::contains(const std::string& key) const { return type_ == Type::Dict && dict_->count(key); }

PropertyList::Dict& PropertyList::mutableDict() {
  // Copies of a value share their dictionary until one is changed. After b = a, b.set() clones it
  // first and a keeps its content. Nested containers stay shared until they are changed
  // themselves. Every change must go through here or mutableArray().
  if (dict_.use_count() > 1) dict_ = std::make_shared<Dict>(*dict_);
  return *dict_;
}

PropertyList::Array& PropertyList::mutableArray() {
  if (array_.use_count() > 1) array_ = std::make_shared<Array>(*array_);
  return *array_;
}

PropertyList& PropertyList::set(const std::string& key, PropertyList value) {
  // An empty value turns into a dictionary on its first set(). On another type that is not a
  // dictionary the call has no effect.
  if (type_ == Type::None) *this = dict();
  // The value arrives as a copy, so putting a dictionary into itself raises the use count and
  // forces a clone: the old content is stored and no cycle arises.
  if (type_ == Type::Dict) mutableDict()[key] = std::move(value);
  return *this;
}

void PropertyList::remove(const std::string& key) {
  // Looking for the key first avoids cloning a shared dictionary when there is nothing to erase.
  if (type_ == Type::Dict && dict_->count(key)) mutableDict().erase(key);
}

const PropertyList::Dict& PropertyList::entries() const {
  // A static empty container lets callers loop over a value of any type without checking it.
  static const Dict empty;
  return type_ == Type::Dict ? *dict_ : empty;
}

const PropertyList& PropertyList::at(size_t index) const {
  if (type_ != Type::Array || index >= array_->size()) return noneValue();
  return (*array_)[index];
}

PropertyList& PropertyList::append(PropertyList value) {
  if (type_ == Type::None) *this = array();
  if (type_ == Type::Array) mutableArray().push_back(std::move(value));
  return *this;
}

const PropertyList::Array& PropertyList::items() const {
  static const Array empty;
  return type_ == Type::Array ? *array_ : empty;
}

size_t PropertyList::size() const {
  if (type_ == Type::Dict) return dict_->size();
  if (type_ == Type::Array) return array_->size();
  return 0;
}

bool PropertyList::operator==(const PropertyList& other) const {
  // Types are compared first, so integer 1, real 1.0 and true all differ. Containers are compared
  // by content, even when they are not shared.
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::None: return true;
    case Type::String:
    case Type::Data: return text_ == other.text_;
    case Type::Integer: return integer_ == other.integer_;
    case Type::Bool: return bool_ == other.bool_;
    case Type::Real:
    case Type::Date: return real_ == other.real_;
    case Type::Dict: return *dict_ == *other.dict_;
    case Type::Array: return *array_ == *other.array_;
  }
  return false;
}

// ---- parsing and writing -----------------------------------------------------------------------

std::optional<PropertyList> PropertyList::parse(std::string_view bytes, PlistFormat* format, Error* error) {
  if (bytes.size() > kMaxFileSize) {
    setError(error, 1, "property list too large");
    return std::nullopt;
  }
  bool binary = bytes.starts_with(kBinaryMagic);
  if (!binary) {
    if (bytes.find("<plist") == std::string_view::npos) {
      setError(error, 2, "not a property list");
      return std::nullopt;
    }
    // This has to come before plist_from_xml(), whose recursion the limit protects.
    if (!xmlNestingWithin(bytes, kMaxDepth)) {
      setError(error, 3, "property list nested too deeply");
      return std::nullopt;
    }
  }
  if (binary) {
    // Uses an Error of its own, because read() adds its general message only if the domain is
    // empty, and an error object reused by the caller may still hold an earlier failure.
    Error own;
    auto value = BinaryReader(bytes).read(&own);
    if (!value) {
      if (own.domain.empty()) own = Error(kDomain, 2, "malformed binary property list");
      if (error) *error = own;
      return std::nullopt;
    }
    if (format) *format = PlistFormat::Binary;
    return value;
  }
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) {
    setError(error, 2, "malformed XML property list");
    return std::nullopt;
  }
  auto value = fromNode(root, 0);
  // fromNode() has copied everything, so the tree can be freed whether or not the conversion
  // succeeded.
  plist_free(root);
  if (!value) {
    setError(error, 3, "property list nested too deeply or of an unknown type");
    return std::nullopt;
  }
  // The format is reported only on success; after a failure the caller's variable is unchanged.
  if (format) *format = PlistFormat::Xml;
  return value;
}

// Returns the bytes, or an empty string when nothing could be produced. writeFile() relies on that
// to leave the existing file alone.
std::string PropertyList::serialize(const PropertyList& value, PlistFormat format) {
  if (!datesFinite(value)) {
    SLOG_ERROR("property list holds a date that is not finite; not written");
    return {};
  }
  bool binary = format == PlistFormat::Binary;
  plist_t node = toNode(value, !binary);
  char* out = nullptr;
  uint32_t length = 0;
  std::string result;
  if (binary) {
    plist_to_bin(node, &out, &length);
    if (out) result.assign(out, length);
    // libplist allocated the buffer, so it is copied and then released with libplist's own
    // function.
    plist_to_bin_free(out);
  } else {
    plist_to_xml(node, &out, &length);
    if (out) result.assign(out, length);
    plist_to_xml_free(out);
  }
  plist_free(node);
  return result;
}

bool PropertyList::readFile(const std::string& path, PropertyList& out, PlistFormat* format, Error* error) {
  auto bytes = readWholeFile(path, kMaxFileSize, error);
  if (!bytes) return false;
  auto value = parse(*bytes, format, error);
  if (!value) return false;
  // Assigned only after reading and parsing have both succeeded, so a failure leaves the caller's
  // value as it was.
  out = std::move(*value);
  return true;
}

std::optional<PlistFormat> PropertyList::formatOfFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char head[8];
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n < 0) return std::nullopt;
  // A file that opens but does not start with the binary magic, even an empty one, is reported as
  // XML. nullopt means that it could not be opened or read.
  return std::string_view(head, static_cast<size_t>(n)) == kBinaryMagic ? PlistFormat::Binary : PlistFormat::Xml;
}

bool PropertyList::writeFile(const std::string& path, const PropertyList& value, PlistFormat format, Error* error) {
  // Must be settled before the write replaces the file. If there is none to look at, XML is used.
  if (format == PlistFormat::SameAsExisting) format = formatOfFile(path).value_or(PlistFormat::Xml);
  std::string bytes = serialize(value, format);
  if (bytes.empty()) {
    setError(error, 4, "property list could not be serialised");
    return false;
  }
  return writeFileAtomically(path, bytes, error);
}

// ---- helpers -----------------------------------------------------------------------------------

int64_t leadingInt64Value(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  // Takes one optional sign. Parsing then ends at the first character that is not a digit:
  // "-12abc" gives -12, and text without digits gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Tests before multiplying, so the sum cannot overflow. With 922337203685477580 collected, a
    // next digit of 7 still fits and gives the maximum, while 8 exceeds it and returns the limit
    // for the sign.
    if (value > (kMax - digit) / 10) return negative ? std::numeric_limits<int64_t>::min() : kMax;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

int leadingIntValue(std::string_view text) {
  int64_t v = leadingInt64Value(text);
  // Holds the result within int instead of cutting off bits: "3000000000" gives 2147483647.
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Copies the raw bytes beside the original, which stays in place. An earlier ".unreadable" copy is
// replaced. False means that no copy was made, so the caller must not assume the old content is
// saved.
bool keepUnreadableCopy(const std::string& path) {
  auto old = readWholeFile(path, PropertyList::kMaxFileSize);
  if (!old) return false;
  if (!writeFileAtomically(path + ".unreadable", *old)) return false;
  SLOG_ERROR("kept the unreadable %s as %s.unreadable", path.c_str(), path.c_str());
  return true;
}

std::optional<std::string> readWholeFile(const std::string& path, size_t maxSize, Error* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file gets its own code, 10, so that callers can tell it from one that exists but
    // cannot be opened.
    setError(error, errno == ENOENT ? 10 : 11, std::string("cannot open: ") + std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the answer is about the very file that
  // is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    setError(error, 11, "not a regular file");
    return std::nullopt;
  }
  if (static_cast<uint64_t>(st.st_size) > maxSize) {
    ::close(fd);
    setError(error, 1, "file too large");
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved because close() may change errno before the message is built.
      int saved = errno;
      ::close(fd);
      setError(error, 11, std::string("read failed: ") + std::strerror(saved));
      return std::nullopt;
    }
    if (n == 0) break;
    // The size is checked again while reading, as the file may have grown since fstat().
    if (bytes.size() + static_cast<size_t>(n) > maxSize) {
      ::close(fd);
      setError(error, 1, "file too large");
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Writes a temporary file, flushes it and renames it over the target, so a reader finds either the
// old content or the new, not a half-written file. On failure the temporary file is removed and
// the target stays as it was.
bool writeFileAtomically(const std::string& path, std::string_view bytes, Error* error, unsigned mode) {
  std::string folder = ".";
  // The folder is needed for the final flush: "a/b" gives "a", "/b" gives "/", and "b" gives the
  // current folder.
  if (auto slash = path.rfind('/'); slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  // The temporary name sits beside the target because rename() works only within one file system.
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    setError(error, 20, std::string("cannot create temporary file: ") + std::strerror(errno));
    return false;
  }
  ::fchmod(fd, static_cast<mode_t>(mode));
  const char* p = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write() may take fewer bytes than offered; the loop goes on with the rest.
    p += n;
    left -= static_cast<size_t>(n);
  }
  int saved = errno;
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    saved = errno;
  }
  // Closes in every case, but reports its error only if nothing failed earlier, so the first cause
  // is kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    setError(error, 21, std::string("write failed: ") + std::strerror(saved));
    return false;
  }
  // Flushing the folder makes the rename itself durable. Its result is ignored, as the new file is
  // already in place.
  int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    ::fsync(dirfd);
    ::close(dirfd);
  }
  return true;
}

}  // namespace samblor
