#pragma once
// A push notification's dictionary: "aps" / "alert" (the text shown) and "aps" / "remark" (its
// kind and data). Arrives as JSON from the push gateway or on the command line; bounded here.

#include <optional>
#include <string>
#include <string_view>

#include "platform/PropertyList.h"

namespace samblor {

struct PushPayload {
  static constexpr size_t kMaxText = 4096;
  static constexpr size_t kMaxJson = 64 * 1024;

  std::string alert;
  std::string remark;

  // Missing or non-text entries read as empty; over-long texts are cut at a character boundary.
  static PushPayload fromPropertyList(const PropertyList& notification);
  // The JSON object as a dictionary; none for anything that is not a JSON object within bounds.
  static std::optional<PropertyList> dictionaryFromJson(std::string_view json);
};

}  // namespace samblor
