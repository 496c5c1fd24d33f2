#pragma once
// A folder the phone may start an agent in, in the form offered to the phone: its path and when
// an agent session last worked there.
//
// Paths are compared byte for byte everywhere in remote start. The file system keeps "café"
// written with a composed and with a decomposed "é" as two folders, so two spellings that
// Unicode calls equivalent must not pass for one allowed folder.

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct StartFolder {
  // The longest plausible path, in bytes of UTF-8.
  static constexpr std::size_t maxPathLength = 1024;

  std::string path;
  std::optional<Date> lastUsed;

  // The last path component, trailing slashes ignored; "/" for the root, "" for an empty path.
  std::string name() const;

  // Begins with "/", has at most 1,024 bytes of well-formed UTF-8 and no control character
  // (general category Cc: U+0000 to U+001F and U+007F to U+009F). The folder need not exist.
  static bool isPlausiblePath(std::string_view path);

  // Stable: folders with a date first, the later date first; then, and for equal dates, by name
  // in a file browser's order for the user's locale.
  static std::vector<StartFolder> recentFirst(std::vector<StartFolder> folders);

  // "path", and "lastUsed" only when present.
  nlohmann::json toJSON() const;
  // "path" required, "lastUsed" optional.
  static StartFolder fromJSON(const nlohmann::json& value);

  bool operator==(const StartFolder&) const = default;
};

}  // namespace velmo
