#include "Platform/HTTP/Headers.h"

namespace velmo::HTTP {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [fieldName, value] : fields_) {
    if (equalsIgnoringCase(fieldName, name)) found.emplace_back(value);
  }
  return found;
}

std::optional<std::string> Headers::value(std::string_view name) const {
  std::optional<std::string> joined;
  for (std::string_view v : values(name)) {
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
