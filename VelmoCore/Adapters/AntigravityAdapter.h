#pragma once
// Antigravity's hooks: a "PreToolUse" hook carries the call under "toolCall", and the agent
// reads "auto_approve", "deny" or "ask" under "decision" in the reply.

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Diffs/EditDiff.h"
#include "VelmoCore/Adapters/HookToolCall.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::AntigravityAdapter {

inline constexpr std::string_view agent = "antigravity";
inline constexpr std::string_view preToolUse = "PreToolUse";
// The tools the agent setup hooks; every tool that arrives is relayed.
inline constexpr std::array<std::string_view, 6> relayedTools{
    "run_command",  "write_file", "edit_file", "write_to_file", "replace_file_content", "multi_replace_file_content"};
// Printed when no decision comes back, so the agent asks in its own window.
inline constexpr std::string_view askOutput = R"({"decision":"ask"})";

struct Summary {
  std::string detail;
  // The shell command of a "run_command" call.
  std::optional<std::string> command;
  // The call rewritten in the shape EditDiff::make reads.
  std::optional<HookToolCall::Edit> edit;
};

// The hook JSON with "hook_event_name" set when the object lacks the key; the hook command
// passes the event name on the command line because the agent's JSON may not name it.
std::string withEventName(std::string_view event, std::string_view hookJSON);

Summary summarize(std::string_view tool, const nlohmann::json& args);
// One line of JSON with sorted keys and "/" not escaped.
std::string compact(const nlohmann::json& object);
// "conversationId" when a non-empty string.
std::optional<std::string> session(const nlohmann::json& object);

HookEvent normalize(const nlohmann::json& object, std::string_view event, const EditDiff::FileReader& readFile);
std::string render(const std::optional<VelmoAnswer>& answer);

}  // namespace velmo::AntigravityAdapter
