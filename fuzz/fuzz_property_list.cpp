// Property-list files come from disk and from other tools: any bytes must parse or fail cleanly,
// and whatever parses must write out (XML and binary) and parse again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using samblor::PlistFormat;
  using samblor::PropertyList;
  auto value = PropertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
    if (!PropertyList::parse(PropertyList::serialize(*value, format))) __builtin_trap();
  }
  return 0;
}
