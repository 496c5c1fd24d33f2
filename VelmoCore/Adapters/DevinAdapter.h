#pragma once
// Devin's hooks: "PermissionRequest" for any tool, closed by the tool's run or the end of the
// turn, answered "approve" or "block". Devin also runs the hooks written for Claude Code; the
// command-line tool skips those, so nothing reaches the phone twice.

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Adapters/HookToolCall.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmo::DevinAdapter {

inline constexpr std::string_view agent = "devin";
inline constexpr std::string_view permissionEvent = "PermissionRequest";
inline constexpr std::string_view projectDirVariable = "DEVIN_PROJECT_DIR";

// "Stop", "SessionEnd" and "UserPromptSubmit": the whole session's request is over.
const std::set<std::string, std::less<>>& closingEvents();
// The tools whose "command" argument is a shell command: "exec".
const std::set<std::string, std::less<>>& commandTools();

// `input` is the raw "tool_input" (nullptr for none).
HookToolCall::Summary summary(std::string_view tool, const nlohmann::json* input);

// What its hooks are: permissionEvent asks, closingEvents close.
extern const Adapters::ToolNameProtocol protocol;
std::string render(const std::optional<VelmoAnswer>& answer);

// The hook JSON with "cwd" set to the absolute DEVIN_PROJECT_DIR when the object has no
// "cwd" key at all; otherwise the bytes unchanged.
std::string withProjectDir(const EnvironmentMap& environment, std::string_view hookJSON);

// True when a hook written for Claude Code runs under Devin: DEVIN_PROJECT_DIR is set and
// the hook JSON lacks the non-empty "transcript_path" that Claude Code always sends.
bool isDevinRunningClaudeHook(const EnvironmentMap& environment, std::optional<std::string_view> hookJSON);

}  // namespace velmo::DevinAdapter
