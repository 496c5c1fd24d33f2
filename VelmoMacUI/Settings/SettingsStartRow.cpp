/*
 * Turns the stored start settings and the suggested paths into plain values that a row can show
 * and compare.
 */
#include "VelmoMacUI/Settings/SettingsStartRow.h"

#include "VelmoMacUI/AgentHooks/SetupPaths.h"

#include <filesystem>

namespace velmo::SettingsStartRow {

Folder folder(const std::string& path, const SetupPaths& paths) {
  std::filesystem::path p(path);
  // "/work/" names the folder work, as the folder itself would.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  std::string name = p.filename().string();
  // The root has no last component, so "/" is shown under its whole path.
  if (name.empty()) name = path;
  return {path, std::move(name), paths.tilde(path)};
}

Layout layout(const StartSettings& start, const std::vector<std::string>& suggestions, const SetupPaths& paths) {
  Layout out;
  out.enabled = start.enabled;
  if (!start.enabled) return out;
  out.noFolderNote = start.folders.empty();
  for (const auto& path : start.folders) out.folders.push_back(folder(path, paths));
  for (const auto& path : suggestions) {
    // Tested before the push, so a seventh suggestion is dropped and the first six keep their
    // order.
    if (out.suggestions.size() == shownSuggestions) break;
    out.suggestions.push_back(folder(path, paths));
  }
  return out;
}

}  // namespace velmo::SettingsStartRow
