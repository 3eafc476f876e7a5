#pragma once

#include <string>
#include <string_view>

namespace samblor {

// Percent-encodes everything but the unreserved characters of a URL (letters, digits, "-._~").
std::string urlEncode(std::string_view text);

}  // namespace samblor
