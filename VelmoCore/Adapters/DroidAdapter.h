#pragma once
// Factory Droid's hooks. Droid names its event in "hook_event_name" itself and answers in a
// "hookSpecificOutput" object; otherwise it is read as Copilot is.

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Adapters/ToolCallAdapter.h"
#include "VelmoCore/Diffs/EditDiff.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::DroidAdapter {

inline constexpr std::string_view agent = "droid";
inline constexpr std::string_view preToolUse = "PreToolUse";
inline constexpr std::array<std::string_view, 4> relayedTools = {"Execute", "Create", "Edit", "ApplyPatch"};
inline constexpr std::array<std::string_view, 3> closingEvents = {"Stop", "SessionEnd", "UserPromptSubmit"};

using Call = ToolCallAdapter::Call;

// `input` is the raw "tool_input" value (nullptr when absent).
Call call(std::string_view tool, const nlohmann::json* input);

// What its hooks are: ToolCallAdapter reads them with this.
extern const ToolCallAdapter::Protocol protocol;
std::string render(const std::optional<VelmoAnswer>& answer);

}  // namespace velmo::DroidAdapter
