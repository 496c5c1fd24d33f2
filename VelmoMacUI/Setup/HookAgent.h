#pragma once
// The nine agents that setup serves through one mechanism, a hooks file or a plug-in script of
// theirs. Everything setup knows about one of them is its row: its id and name, its file, the
// installer that puts us in and takes us out, the matcher that installer writes now, whether
// the agent is installed here at all, and what connecting it tells the user. The functions
// below and connect-many read the rows. Holds no state: every answer is read or built afresh.

#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/HookInstalling.h"
#include "VelmoMacUI/AgentHooks/SetupPaths.h"
#include "VelmoMacUI/MenuBar/AgentLink.h"
#include "VelmoMacUI/Setup/AgentPresence.h"
#include "VelmoMacUI/Setup/AgentText.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoShared/Coding/RawValue.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

enum class HookAgent { copilot, devin, kiro, droid, qwen, opencode, kilo, amp, grok };

template <>
struct RawValues<HookAgent> {
  static constexpr std::pair<HookAgent, std::string_view> table[] = {
      {HookAgent::copilot, "copilot"}, {HookAgent::devin, "devin"},       {HookAgent::kiro, "kiro"},
      {HookAgent::droid, "droid"},     {HookAgent::qwen, "qwen"},         {HookAgent::opencode, "opencode"},
      {HookAgent::kilo, "kilo"},       {HookAgent::amp, "amp"},           {HookAgent::grok, "grok"},
  };
};

namespace HookAgents {

// In the order every list of hook agents shows them.
inline constexpr auto allCases = velmo::allCases<HookAgent>();

using velmo::AgentText;

// Our entries merged into a settings file of the agent's, beside the user's own.
struct MergedEntries {
  const HookFileLayout& (*layout)();
  HookEntries (*entries)(std::string_view velmoBin);
};

// A hooks file wholly ours, and how a plan shows its entries.
struct OwnHooksFile {
  std::string_view backupLabel;
  nlohmann::json (*content)(std::string_view velmoBin);
  HookEntries (*entries)(std::string_view velmoBin);
  std::string (*entryLine)(const ClaudeHooks::Entry& entry);
  // The file's version as a plan shows it; none for a file without one.
  std::optional<std::string_view> version{};
};

// A plug-in script wholly ours, and what of the agent's it hooks, as a plan shows it.
struct PluginScript {
  std::string_view backupLabel;
  std::string (*script)(std::string_view velmoBin, int wait);
  std::string_view hooks;
};

using Presence = AgentPresence;

struct Row {
  HookAgent agent;
  // The display name.
  std::string_view name;
  // The file of the user's that the installer writes.
  std::filesystem::path (SetupPaths::*file)() const;
  std::variant<MergedEntries, OwnHooksFile, PluginScript> installer;
  // The matcher the installer writes now; nullptr for agents whose entries have none.
  const std::string& (*matcher)();
  Presence presence;
  // Connect-many's sentence on what connecting does.
  AgentText what;
  // The step left to the user once the agent is connected, given its style's name; nullptr
  // for none.
  AgentText step;
  // The confirmation's line on what reads the file, and its lines on how the agent asks then.
  std::string (*surfaces)();
  std::vector<AgentText> behaviour;
};

std::span<const Row> rows();
const Row& row(HookAgent agent);

// The display name.
std::string_view name(HookAgent agent);
// The file of the user's that the installer writes.
std::filesystem::path file(HookAgent agent, const SetupPaths& paths);
// OpenCode, Kilo Code and Amp: the file is a script of ours.
bool isPlugin(HookAgent agent);
// Our entries go into a file of the agent's rather than one of ours.
bool mergesEntries(HookAgent agent);
// The matcher the installer writes now; nothing for agents whose entries have none.
std::optional<std::string_view> currentMatcher(HookAgent agent);
// Whether the read-only pass can be switched on for the agent.
bool supportsReadOnlyPass(HookAgent agent);

AgentLink link(HookAgent agent, const SetupPaths& paths);
// Connect and update are its install, disconnect its uninstall.
std::unique_ptr<HookInstalling> installer(HookAgent agent, const SetupDependencies& dependencies);
// Judged by the agent's programs, applications and folders.
bool isPresent(HookAgent agent, const SetupDependencies& dependencies);

// What a confirmation shows before a connect or an update, and before a disconnect, one text
// a line: the file, our entries with the link in "~" form, what the agent does then, the
// backup. Read no file.
std::vector<std::string> connectLines(HookAgent agent, const SetupPaths& paths);
std::vector<std::string> disconnectLines(HookAgent agent, const SetupPaths& paths);

}  // namespace HookAgents
}  // namespace velmo
