/*
 * Turns push JSON into a property list and picks the two bounded texts out of such a list. The
 * size is checked before parsing, and the conversion limits nesting.
 */
#include "app/PushPayload.h"

#include <nlohmann/json.hpp>

namespace samblor {

namespace {
std::string bounded(std::string text) {
  if (text.size() <= PushPayload::kMaxText) return text;
  // text[cut] is the first byte dropped, so the cut moves back while that is a UTF-8 continuation
  // byte. A two-byte character at 4095 and 4096 gives a cut of 4095 and goes whole.
  size_t cut = PushPayload::kMaxText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

PropertyList fromJson(const nlohmann::json& j, int depth) {
  // The root has depth 0; values at depth 9 become empty, which bounds the recursion.
  if (depth > 8) return PropertyList();
  if (j.is_object()) {
    PropertyList d = PropertyList::dict();
    for (auto it = j.begin(); it != j.end(); ++it) d.set(it.key(), fromJson(it.value(), depth + 1));
    return d;
  }
  if (j.is_string()) return PropertyList(j.get<std::string>());
  if (j.is_boolean()) return PropertyList::boolean(j.get<bool>());
  if (j.is_number_integer()) return PropertyList::integer(j.get<int64_t>());
  if (j.is_number()) return PropertyList::real(j.get<double>());
  if (j.is_array()) {
    PropertyList a = PropertyList::array();
    return a;  // no entry of a push is a list
  }
  return PropertyList();
}
}  // namespace

PushPayload PushPayload::fromPropertyList(const PropertyList& notification) {
  PushPayload p;
  const PropertyList& aps = notification["aps"];
  p.alert = bounded(aps["alert"].stringValue());
  p.remark = bounded(aps["remark"].stringValue());
  return p;
}

std::optional<PropertyList> PushPayload::dictionaryFromJson(std::string_view json) {
  if (json.size() > kMaxJson) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value.
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return fromJson(j, 0);
}

}  // namespace samblor
