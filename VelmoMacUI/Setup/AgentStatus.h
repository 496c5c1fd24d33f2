#pragma once
// The tests that tell, from the text of one agent's file, whether our hook command is in it,
// and the finer ones setup asks of a connected file: Claude Code's listener and its timeout,
// another agent's listener, and the matchers of our permission groups. The text is absent
// when the file could not be read; nothing here fails.

#include "VelmoMacUI/MenuBar/AgentLink.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::AgentStatus {

using FileText = std::optional<std::string_view>;

// The group test with Claude Code's hook pattern.
AgentLink claude(FileText settings);
// The group test: our command in a hook of a group of an event under "hooks".
AgentLink hooks(FileText text, std::string_view agent);
// Our command anywhere in the document, under "command" or "bash".
AgentLink anyHook(FileText text, std::string_view agent);
// "security" > "approval" > "transport" set to "velmo-dassik" in Hermes' YAML, read line by
// line; connected or notConnected, never unreadable.
AgentLink hermes(FileText config);

// The timeout in seconds of the first Stop entry that runs our Claude Code listener with both
// "async" and "asyncRewake" true; 0 when it has none; nothing without such an entry.
std::optional<std::int64_t> claudeListenerTimeout(FileText settings);
bool claudeHasListener(FileText settings);
// A listener that gives up before a day has passed.
bool claudeListenerIsOutdated(FileText settings);

// Our listen command for the agent anywhere under a "command".
bool hasListener(FileText text, std::string_view agent);

// The matcher of every group whose first hook of ours for the agent waits ("--wait"), in the
// order found.
std::vector<std::string> velmoMatchers(FileText text, std::string_view agent);
// Whether any of those matchers differs from the one the installer writes now.
bool matcherIsOutdated(FileText text, std::string_view agent, std::string_view current);

}  // namespace velmo::AgentStatus
