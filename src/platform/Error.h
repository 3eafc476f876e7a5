#pragma once
// Error value in the shape of the platform's error object: a domain and a code, with an optional
// human-readable text. Modules report failures with these instead of throwing.

#include <string>
#include <utility>

namespace samblor {

struct Error {
  std::string domain;
  int code = 0;
  std::string message;

  Error() = default;
  Error(std::string d, int c, std::string m = {}) : domain(std::move(d)), code(c), message(std::move(m)) {}

  bool operator==(const Error& other) const { return domain == other.domain && code == other.code; }
  std::string describe() const;
};

}  // namespace samblor
