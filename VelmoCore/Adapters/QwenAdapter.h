#pragma once
// Qwen Code's hooks. Its permission hook fires only when Qwen would ask, so every tool is
// relayed, and a call with nothing to show still asks; the answer is a "behavior" inside
// "hookSpecificOutput".

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Adapters/ToolCallAdapter.h"
#include "VelmoCore/Diffs/EditDiff.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::QwenAdapter {

inline constexpr std::string_view agent = "qwen";
inline constexpr std::string_view permissionEvent = "PermissionRequest";
inline constexpr std::array<std::string_view, 3> closingEvents = {"Stop", "SessionEnd", "UserPromptSubmit"};
inline constexpr std::array<std::string_view, 1> shellTools = {"run_shell_command"};

using Call = ToolCallAdapter::Call;

// `input` is the raw "tool_input" value (nullptr when absent).
Call call(std::string_view tool, const nlohmann::json* input);

// What its hooks are: ToolCallAdapter reads them with this.
extern const ToolCallAdapter::Protocol protocol;
std::string render(const std::optional<VelmoAnswer>& answer);

}  // namespace velmo::QwenAdapter
