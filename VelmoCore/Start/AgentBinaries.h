#pragma once
// Where a startable agent's executable is: an override variable of the hub's environment when
// it is set, else the usual places of a user's tools.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::AgentBinaries {

// "claude", "codex" or "hermes" for those agents; nothing for any other.
std::optional<std::string_view> toolName(std::string_view agent) noexcept;
// "VELMO_" + the tool name in upper case + "_BIN".
std::string overrideVariable(std::string_view toolName);

// The executable of a startable agent. When the override variable is set it alone decides: an
// executable file it names (made absolute against the working folder, as the start script
// changes folders before it runs the agent), else nothing, even when it is empty. Otherwise the
// first executable of ~/.local/bin/<tool>, for claude ~/.claude/local/claude, <entry>/<tool>
// for each entry of PATH, /opt/homebrew/bin/<tool> and /usr/local/bin/<tool>. The path is the
// candidate's own, its links not resolved.
std::optional<std::filesystem::path> locate(std::string_view agent, const EnvironmentMap& environment,
                                            const std::filesystem::path& home);

}  // namespace velmo::AgentBinaries
