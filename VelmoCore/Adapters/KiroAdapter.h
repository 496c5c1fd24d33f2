#pragma once
// Kiro's hooks: "PermissionRequest" asks, "PostToolUse" and "Stop" close, and the reply is a
// "hookSpecificOutput" decision without an event name.

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Adapters/HookToolCall.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmo::KiroAdapter {

inline constexpr std::string_view agent = "kiro";
inline constexpr std::string_view permissionEvent = "PermissionRequest";

// "Stop": the whole session's request is over.
const std::set<std::string, std::less<>>& closingEvents();
// The tools whose "command" argument is a shell command.
const std::set<std::string, std::less<>>& shellTools();

// `input` and `permission` are the raw "tool_input" and "permission" (nullptr for none).
HookToolCall::Summary summary(std::string_view tool, const nlohmann::json* input, const nlohmann::json* permission);

// What its hooks are: permissionEvent asks, closingEvents close.
extern const Adapters::ToolNameProtocol protocol;
std::string render(const std::optional<VelmoAnswer>& answer);

}  // namespace velmo::KiroAdapter
