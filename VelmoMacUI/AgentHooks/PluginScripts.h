#pragma once
// The JavaScript plug-ins that OpenCode, Kilo Code and Amp load in place of hook commands:
// each runs `velmo hook <agent>` with the event on standard input and turns the answer into
// the agent's own allow or deny; anything unexpected makes no decision. One line of each,
// "const VELMO = {...}", names the agent, the tool's path and the wait, and tells whether an
// installed plug-in is ours and current.

#include "VelmoMacUI/MenuBar/AgentLink.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmo::PluginScripts {

inline constexpr int wait = 120;
inline constexpr std::string_view configurationPrefix = "const VELMO = ";

std::string openCode(std::string_view velmoBin, int wait);
std::string kilo(std::string_view velmoBin, int wait);
std::string amp(std::string_view velmoBin, int wait);

// "const VELMO = " and {"agent","bin","wait"} on one line, keys sorted, "/" as is.
std::string header(std::string_view agent, std::string_view velmoBin, int wait);

// The first line that begins exactly with the configuration prefix decides: ours for the
// agent with a path to the tool, another agent's or another tool, or no such line at all.
AgentLink link(const std::optional<std::string_view>& text, std::string_view agent);

// The script of an agent ("opencode", "kilo", "amp") with the wait above, and the check that
// bytes are that agent's connected script; for the own-file installer.
std::string content(std::string_view agent, std::string_view velmoBin);
bool isConnected(std::string_view agent, std::string_view bytes);

}  // namespace velmo::PluginScripts
