/*
 * Joins and splits dotted record names; dots inside a segment are not escaped, so such a segment
 * comes back as several.
 */
#include "VelmoShared/Cloud/RecordName.h"

namespace velmo::RecordName {

std::string join(std::string_view prefix, std::initializer_list<std::string_view> segments) {
  std::string name(prefix);
  bool first = true;
  for (const auto segment : segments) {
    if (!first) name += '.';
    name += segment;
    first = false;
  }
  return name;
}

std::optional<std::vector<std::string_view>> segments(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  std::vector<std::string_view> out;
  for (;;) {
    const auto dot = rest.find('.');
    // Without a further dot, substr takes the whole rest. An empty rest therefore gives one empty
    // segment, not none.
    out.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace velmo::RecordName
