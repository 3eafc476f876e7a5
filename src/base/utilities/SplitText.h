#pragma once
// The pieces of a text between separators, empty ones kept: "" is one empty piece, "a|" two.

#include <string>
#include <string_view>
#include <vector>

namespace samblor {

inline std::vector<std::string_view> splitView(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

inline std::vector<std::string> splitText(std::string_view text, char separator) {
  const auto views = splitView(text, separator);
  return {views.begin(), views.end()};
}

}  // namespace samblor
