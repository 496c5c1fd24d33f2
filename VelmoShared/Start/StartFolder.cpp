/*
 * Gives start folders their display name, their order for the phone and their JSON form, and
 * judges whether a path is plausible from its text alone. Sorting relies on name() for folders
 * that their dates do not separate.
 */
#include "VelmoShared/Start/StartFolder.h"

#include "VelmoShared/Text/Text.h"

#include "Platform/System/UserLanguages.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

std::string StartFolder::name() const {
  // For "/a/bc//" end is 4, the "c"; the slash before it is at 2, so two characters from 3 on give
  // "bc".
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
  const std::size_t slash = path.rfind('/', end);
  const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end + 1 - begin);
}

bool StartFolder::isPlausiblePath(std::string_view path) {
  // Length and encoding are checked before the path is decoded into scalars for the control
  // character test.
  if (path.empty() || path.front() != '/' || path.size() > maxPathLength || !Text::isValidUTF8(path)) return false;
  const std::u32string scalars = Text::scalars(path);
  return std::none_of(scalars.begin(), scalars.end(), Text::isControl);
}

std::vector<StartFolder> StartFolder::recentFirst(std::vector<StartFolder> folders) {
  const std::optional<std::string> locale = UserLanguages::collationLocale();
  const Text::FinderOrder byName(locale ? std::optional<std::string_view>(*locale) : std::nullopt);
  std::stable_sort(folders.begin(), folders.end(), [&](const StartFolder& a, const StartFolder& b) {
    if (a.lastUsed.has_value() != b.lastUsed.has_value()) return a.lastUsed.has_value();
    // Past the line above, both folders have a date or neither has, so testing one is enough
    // before reading both.
    if (a.lastUsed && *a.lastUsed != *b.lastUsed) return *a.lastUsed > *b.lastUsed;
    return byName(a.name(), b.name());
  });
  return folders;
}

json StartFolder::toJSON() const {
  json out{{"path", path}};
  if (lastUsed) out["lastUsed"] = J::formatDate(*lastUsed);
  return out;
}

StartFolder StartFolder::fromJSON(const json& value) {
  J::requireObject(value, "start folder");
  return StartFolder{J::requiredString(value, "path"), J::optionalDate(value, "lastUsed")};
}

}  // namespace velmo
