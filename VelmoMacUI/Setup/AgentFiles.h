#pragma once
// Reads every supported agent's file afresh and judges each: the six agents with files of
// their own kind by name, the nine hook agents by id. Only reads; never fails.

#include "VelmoMacUI/AgentHooks/SetupPaths.h"
#include "VelmoMacUI/MenuBar/AgentLink.h"

#include <filesystem>
#include <optional>

namespace velmo {

struct AgentFiles {
  // Without a Codex home, ".codex" in the user's home.
  explicit AgentFiles(const std::filesystem::path& userHome,
                      const std::optional<std::filesystem::path>& codexHome = std::nullopt);

  std::filesystem::path claudeSettings, hermesConfig, codexHooks, geminiSettings, cursorHooks, antigravityHooks;
  SetupPaths paths;

  // The hook agents' links hold only those connected or unreadable.
  AgentLinks read() const;
};

}  // namespace velmo
