#pragma once
// GitHub Copilot's hooks (its command-line tool, its VS Code agent and its app share one hooks
// file). Copilot's JSON names no event; each hook command passes its event, which the
// command-line tool writes into "hook_event_name" before posting.

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Adapters/HookToolCall.h"
#include "VelmoCore/Adapters/ToolCallAdapter.h"
#include "VelmoCore/Diffs/EditDiff.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::CopilotAdapter {

inline constexpr std::string_view agent = "copilot";
inline constexpr std::string_view preToolUse = "preToolUse";
inline constexpr std::array<std::string_view, 3> relayedTools = {"bash", "create", "edit"};
// Every event the hooks file sends besides preToolUse.
inline constexpr std::array<std::string_view, 5> closingEvents = {"postToolUse", "postToolUseFailure", "agentStop",
                                                                  "sessionEnd", "userPromptSubmitted"};

// `arguments` is the raw "toolArgs" value (nullptr when absent).
HookToolCall::Summary summary(std::string_view tool, const nlohmann::json* arguments);
std::optional<HookToolCall::Edit> edit(std::string_view tool, const nlohmann::json* arguments);

// What its hooks are: ToolCallAdapter reads them with this.
extern const ToolCallAdapter::Protocol protocol;
std::string render(const std::optional<VelmoAnswer>& answer);

}  // namespace velmo::CopilotAdapter
