/*
 * Renders an error as one line, such as "PropertyList 2: not a property list".
 */
#include "platform/Error.h"

namespace samblor {

std::string Error::describe() const {
  std::string text = domain + " " + std::to_string(code);
  if (!message.empty()) text += ": " + message;
  return text;
}

}  // namespace samblor
