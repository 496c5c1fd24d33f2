#pragma once
// Cloud record names: a kind prefix, the Mac id and one or two further segments joined by ".".

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::RecordName {

// The prefix followed by the segments joined with ".".
std::string join(std::string_view prefix, std::initializer_list<std::string_view> segments);
// What follows `prefix` in `name`, split at every "." with empty segments kept; nothing when the
// name does not begin with the prefix.
std::optional<std::vector<std::string_view>> segments(std::string_view name, std::string_view prefix);

}  // namespace velmo::RecordName
