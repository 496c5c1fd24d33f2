#pragma once
// What the "Start from iPhone or iPad" rows show for the start settings and the suggestions:
// with starts off only the off hint (the folders stay stored); with starts on the folders,
// the orange note when there is none, at most six suggestions and the hint. Every click goes
// to the setup model, which ignores it while busy.

#include "VelmoShared/Start/StartSettings.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velmo {

class SetupPaths;

namespace SettingsStartRow {

inline constexpr std::size_t shownSuggestions = 6;

// One folder or suggestion as shown: its path, its last component and the path in "~" form.
struct Folder {
  std::string path;
  std::string name;
  std::string shown;
  bool operator==(const Folder&) const = default;
};

struct Layout {
  bool enabled = false;
  bool noFolderNote = false;
  std::vector<Folder> folders{};
  std::vector<Folder> suggestions{};
  bool operator==(const Layout&) const = default;
};

Folder folder(const std::string& path, const SetupPaths& paths);
Layout layout(const StartSettings& start, const std::vector<std::string>& suggestions, const SetupPaths& paths);

}  // namespace SettingsStartRow
}  // namespace velmo
