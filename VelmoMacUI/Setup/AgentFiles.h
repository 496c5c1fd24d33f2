#pragma once
// Reads every supported agent's file afresh and judges each, the agents with installers of their
// own by their rows, then the nine hook agents. Only reads; never fails.

#include "VelmoMacUI/AgentHooks/SetupPaths.h"
#include "VelmoMacUI/MenuBar/AgentLink.h"
#include "VelmoMacUI/Setup/OwnAgent.h"

#include <filesystem>
#include <optional>
#include <span>

namespace velmo {

struct AgentFiles {
  // Without a Codex home, ".codex" in the user's home.
  explicit AgentFiles(const std::filesystem::path& userHome,
                      const std::optional<std::filesystem::path>& codexHome = std::nullopt);

  SetupPaths paths;

  AgentLinks read(std::span<const OwnAgents::Row> ownAgents = OwnAgents::rows()) const;
};

}  // namespace velmo
