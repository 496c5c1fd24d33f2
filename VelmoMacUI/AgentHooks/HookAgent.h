#pragma once
// The nine agents that setup serves through one mechanism, a hooks file or a plug-in script of
// theirs: for each its id and name, its file, whether we are in it, the installer that puts us
// in and takes us out, the matcher that installer writes now, and whether the agent is
// installed here at all. Holds no state: every answer is read or built afresh.

#include "VelmoMacUI/Setup/AgentLink.h"
#include "VelmoMacUI/Setup/HookInstalling.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoMacUI/Setup/SetupPaths.h"
#include "VelmoShared/Coding/RawValue.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The display name.
std::string_view name(HookAgent agent);
// The file of the user's that the installer writes.
std::filesystem::path file(HookAgent agent, const SetupPaths& paths);
// OpenCode, Kilo Code and Amp: the file is a script of ours.
bool isPlugin(HookAgent agent);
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
