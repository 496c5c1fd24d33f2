#pragma once
// The six agents that setup serves with installers of their own: Claude Code, Hermes, Codex,
// Antigravity, Gemini CLI and Cursor. Everything setup knows about one of them is its row, as
// the hook agents' is theirs: its id and name, its file and how to judge it, whether the agent
// is installed here, the installer or connector that puts us in and takes us out, the plans of
// its actions, the messages it takes, and what connect-many and onboarding say of it. The setup
// model takes the rows from its dependencies, so that a test can bring rows of its own. Holds
// no state: every answer is read afresh.

#include "VelmoMacUI/AgentHooks/SetupPaths.h"
#include "VelmoMacUI/MenuBar/AgentLink.h"
#include "VelmoMacUI/Setup/AgentPresence.h"
#include "VelmoMacUI/Setup/AgentStatus.h"
#include "VelmoMacUI/Setup/AgentText.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

class HookInstalling;
struct HookFileLayout;
struct SetupDependencies;

namespace PlanParts {
struct Shown;
}

// What setup knows of one agent here.
struct AgentState {
  AgentLink link = AgentLink::notConnected;
  bool installed = false;
  // Our entries in its file are out of date; only ever for a connected agent.
  bool needsUpdate = false;

  bool operator==(const AgentState&) const = default;
};

namespace OwnAgents {

// Our entries merged into a file of the agent's: a connect links the command-line tool first
// and reports the backup it saved.
struct MergedEntries {
  const HookFileLayout& (*layout)();
};
// The agent's own command line connects it: nothing is linked first and nothing reported.
struct Connector {
  void (*connect)(const SetupDependencies& dependencies);
  void (*disconnect)(const SetupDependencies& dependencies);
};

// One part of a plan's lines (PlanParts.h).
using PlanPart = void (*)(const PlanParts::Shown& shown, std::vector<std::string>& lines);

// The word of the update's title and button: "Update" or "Reconnect".
enum class UpdateWord { update, reconnect };

// Messages from the phone, for the agents that take them.
struct Messages {
  // The plan's line on how the agent receives one.
  PlanPart receives;
  // Only the current entries hand them over: while the agent needs an update, its row shows a
  // note in place of the switch.
  bool needCurrentEntries = false;
};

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
  std::filesystem::path (*file)(const SetupPaths& paths);
  // Whether that file runs our hook, from its text (none when it could not be read).
  AgentLink (*link)(AgentStatus::FileText text, std::string_view agent);
  AgentPresence presence;
  // A file of the agent's that holds our hook, or cannot be read, shows it installed too.
  bool linkShowsInstalled = true;
  // Counted as installed before setup has looked.
  bool installedAtFirst = false;
  // Whether the entries of a connected agent are out of date, from its file's text; nullptr
  // for an agent that has nothing to update.
  bool (*outdated)(const SetupDependencies& dependencies, AgentStatus::FileText text, std::string_view agent) = nullptr;
  std::variant<MergedEntries, Connector> installer;
  // The lines of the plans of its connect, update and disconnect.
  std::vector<PlanPart> connectLines{}, updateLines{}, disconnectLines{};
  UpdateWord update = UpdateWord::reconnect;
  std::optional<Messages> messages{};
  // Connect-many's sentences on what connecting changes, given the file, and does, given the
  // display name.
  AgentText change;
  AgentText what;
  std::optional<Step> step{};
  // Listed by onboarding even when not installed.
  bool featured = false;
  // Listed by Settings also while neither installed nor linked.
  bool alwaysListed = true;
  // Its place among the agents the menu panel offers to connect, lowest first; none for an
  // agent never offered.
  std::optional<int> offerOrder{};
  // Its place among the menu panel's repairs of unreadable files, lowest first.
  int repairOrder = 0;
};

// A row's file that SetupPaths names.
template <std::filesystem::path (SetupPaths::*path)() const>
std::filesystem::path pathOf(const SetupPaths& paths) {
  return (paths.*path)();
}

// The live rows, in the order Settings, onboarding and connect-many list them.
std::span<const Row> rows();
// The row of the id among `rows`; none for any other id.
const Row* find(std::string_view agent, std::span<const Row> rows = OwnAgents::rows());

// The link of the agent's file, read afresh.
AgentLink link(const Row& row, const SetupPaths& paths);
// The agent's file read afresh and the agent looked for; never fails.
AgentState read(const Row& row, const SetupDependencies& dependencies);
// The installer of an agent whose entries merge into its file; none for one with a connector.
std::unique_ptr<HookInstalling> installer(const Row& row, const SetupDependencies& dependencies);

}  // namespace OwnAgents
}  // namespace velmo
