#pragma once
// The six agents that setup serves with installers of their own: Claude Code, Hermes, Codex,
// Antigravity, Gemini CLI and Cursor. Everything setup knows about one of them is its row, as
// the hook agents' is theirs: its id and name, its file, what connect-many and onboarding say
// of it. The setup model takes the rows from its dependencies, so that a test can bring rows
// of its own. Holds no state.

#include "VelmoMacUI/AgentHooks/SetupPaths.h"
#include "VelmoMacUI/Setup/AgentText.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace velmo::OwnAgents {

// The step left to the user once the agent is connected.
struct Step {
  AgentText text;
  // A command or input the user can copy.
  std::optional<std::string_view> copy{};
};

struct Row {
  // The id, as files, settings and the views name the agent.
  std::string_view agent;
  // The name in plans, fixed: not the brand style's.
  std::string_view name;
  // The file of the user's that connecting changes.
  std::filesystem::path (SetupPaths::*file)() const;
  // Connect-many's sentences on what connecting changes, given the file, and does, given the
  // display name.
  AgentText change;
  AgentText what;
  std::optional<Step> step{};
  // Listed by onboarding even when not installed.
  bool featured = false;
};

// The live rows, in the order every list of these agents shows them.
std::span<const Row> rows();
// The row of the id among `rows`; none for any other id.
const Row* find(std::string_view agent, std::span<const Row> rows = OwnAgents::rows());

}  // namespace velmo::OwnAgents
