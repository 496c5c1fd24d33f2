#pragma once
// Cursor's hooks: its agent asks before every shell command and every MCP tool call, and
// reads "allow", "deny" or "ask" under "permission" in the reply.

#include "VelmoCore/Adapters/HookPayload.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmo::CursorAdapter {

inline constexpr std::string_view agent = "cursor";
inline constexpr std::string_view shellEvent = "beforeShellExecution";
inline constexpr std::string_view mcpEvent = "beforeMCPExecution";
// Printed when no decision comes back, so Cursor asks in its own window.
inline constexpr std::string_view askOutput = R"({"permission":"ask"})";

// The two events above: the ones that wait for a decision.
const std::set<std::string, std::less<>>& permissionEvents();

// "conversation_id", else "session_id", when a non-empty string.
std::optional<std::string> session(const nlohmann::json& object);
// "cwd" when a non-empty string, else the first non-empty string of "workspace_roots".
std::optional<std::string> cwd(const nlohmann::json& object);

// "mcp__<server>__<tool>", or the bare tool without a server name; clipped.
std::string mcpTitle(std::optional<std::string_view> server, std::string_view tool);
// The MCP tool's parameters on one line; `value` is the raw "tool_input" (nullptr for none).
std::string mcpParameters(const nlohmann::json* value);

HookEvent normalize(const nlohmann::json& object, std::string_view event);
std::string render(const std::optional<VelmoAnswer>& answer);

}  // namespace velmo::CursorAdapter
