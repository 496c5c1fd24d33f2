#pragma once
// The bridge's records that the store holds and the hub no longer has: the names published but
// not live, in ascending order. Nothing unless both sides are known, so a hub that gave no
// conversation list, or a store not listed yet, never costs a record.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmo {

namespace detail {
inline const std::string& recordNameOf(const std::string& name) { return name; }
template <typename Value>
const std::string& recordNameOf(const std::pair<const std::string, Value>& entry) {
  return entry.first;
}
}  // namespace detail

// `published` is a set of names or a map keyed by them.
template <typename Published>
std::vector<std::string> staleNames(const std::optional<std::set<std::string>>& live,
                                    const std::optional<Published>& published) {
  std::vector<std::string> stale;
  if (!live || !published) return stale;
  for (const auto& entry : *published) {
    const std::string& name = detail::recordNameOf(entry);
    if (!live->contains(name)) stale.push_back(name);
  }
  return stale;
}

}  // namespace velmo
