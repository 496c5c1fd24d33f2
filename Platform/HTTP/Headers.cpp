/*
 * Looks fields up by a linear scan that ignores ASCII case; value() builds on values().
 */
#include "Platform/HTTP/Headers.h"

namespace velmo::HTTP {

std::vector<std::string_view> Headers::values(std::string_view name) const {
  // The views point into fields_, so they hold only until the fields change or go away.
  std::vector<std::string_view> found;
  for (const auto& [fieldName, value] : fields_) {
    if (equalsIgnoringCase(fieldName, name)) found.emplace_back(value);
  }
  return found;
}

std::optional<std::string> Headers::value(std::string_view name) const {
  std::optional<std::string> joined;
  for (std::string_view v : values(name)) {
    // Tests for a value, not for text: an empty first field still counts, so "" and "b" join to ",
    // b".
    if (joined) {
      joined->append(", ").append(v);
    } else {
      joined.emplace(v);
    }
  }
  return joined;
}

bool Headers::contains(std::string_view name) const {
  for (const auto& field : fields_) {
    if (equalsIgnoringCase(field.first, name)) return true;
  }
  return false;
}

}  // namespace velmo::HTTP
