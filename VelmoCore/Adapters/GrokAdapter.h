#pragma once
// The Grok coding agent's hooks. Grok has key names of its own (and reads the snake-case
// ones too), may send no "hook_event_name", also runs hooks written for other agents, and
// cannot ask on the Mac in its always-approve mode, so what its hook prints is decided here.

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Adapters/ToolCallAdapter.h"
#include "VelmoCore/Diffs/EditDiff.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::GrokAdapter {

inline constexpr std::string_view agent = "grok";
inline constexpr std::string_view preToolUse = "PreToolUse";
inline constexpr std::array<std::string_view, 5> relayedTools = {"run_terminal_command", "write", "search_replace",
                                                                 "hashline_edit", "Delete"};
inline constexpr std::string_view shellTool = "run_terminal_command";
inline constexpr std::array<std::string_view, 4> closingEvents = {"Stop", "StopCancelled", "SessionEnd",
                                                                  "UserPromptSubmit"};
inline constexpr std::string_view alwaysApprove = "bypassPermissions";
inline constexpr std::string_view hookEventVariable = "GROK_HOOK_EVENT";

// The reason of an ask reply when the phone gave no answer.
inline constexpr std::string_view noAnswerReason = "Velmo Dassik: no answer from the iPhone. Decide here on the Mac.";
// Hub missing, in ask mode.
inline constexpr std::string_view unreachableReason =
    "Velmo Dassik is not running or not reachable, so the iPhone could not be asked. Decide here on the Mac, or open "
    "Velmo Dassik to answer from the iPhone.";
// Hub missing, in always-approve mode.
inline constexpr std::string_view unreachableBlockedReason =
    "Velmo Dassik is not running or not reachable, so this call was blocked (in always-approve mode Grok cannot ask "
    "you on the Mac). Open Velmo Dassik and reconnect, or switch Grok to ask mode (Shift+Tab) to decide on the Mac.";
// No answer from the phone, in always-approve mode.
inline constexpr std::string_view noAnswerBlockedReason =
    "Velmo Dassik: no answer from the iPhone, so this call was blocked (in always-approve mode Grok cannot ask you "
    "on the Mac). Answer on the iPhone, or switch Grok to ask mode (Shift+Tab) to decide on the Mac.";

using Call = ToolCallAdapter::Call;

// The raw tool input: "toolInput" whenever that key is present, whatever it holds, else
// "tool_input"; nullptr when neither is.
const nlohmann::json* input(const nlohmann::json& object);
Call call(std::string_view tool, const nlohmann::json* input);

// What its hooks are: ToolCallAdapter reads them with this.
extern const ToolCallAdapter::Protocol protocol;
std::string render(const std::optional<VelmoAnswer>& answer);

// What the command-line tool prints for a Grok hook, from the hook JSON as posted and the
// hub's reply (nullopt when it got none); nullopt prints nothing.
std::optional<std::string> finalOutput(std::string_view hookJSON, const std::optional<std::string_view>& hubReply);

// The hook JSON with "hook_event_name" added from Grok's own event name or, failing that,
// from GROK_HOOK_EVENT; unchanged when it has one or none can be made.
std::string withEventName(const EnvironmentMap& environment, std::string_view hookJSON);

// Whether this hook command, written for another agent, was run by Grok.
bool isGrokRunningOtherHook(const EnvironmentMap& environment, const std::optional<std::string_view>& hookJSON);

// "pre_tool_use" and "preToolUse" to "PreToolUse": 1 to 40 ASCII letters or "_", else nullopt.
std::optional<std::string> eventName(std::string_view grok);

}  // namespace velmo::GrokAdapter
