/*
 * Describes Copilot's hooks as a table of event names, JSON keys and one callback, which the
 * shared tool-call adapter reads. Through that callback a tool call yields a summary, and an edit
 * when it creates or changes a file. Replies take a separate path: the answer is reduced to a
 * verdict, which is then written under Copilot's own permission keys.
 */
#include "VelmoCore/Adapters/CopilotAdapter.h"

#include "VelmoCore/Adapters/ToolCallAdapter.h"

#include <nlohmann/json.hpp>

namespace velmo::CopilotAdapter {
namespace {

using nlohmann::json;

// The list's array lives as long as the list itself, here the whole program.
const HookToolCall::Keys pathKeys = {"path", "file_path", "filePath", "file"};

bool isShell(std::string_view tool) { return tool == "bash" || tool == "powershell"; }

ToolCallAdapter::Call call(std::string_view tool, const json* arguments) {
  return {summary(tool, arguments), edit(tool, arguments)};
}

// These arrays have static storage, so whatever `protocol` refers to in them lasts for the whole
// program.
constexpr std::array<std::string_view, 1> toolKeys = {"toolName"};
constexpr std::array<std::string_view, 1> inputKeys = {"toolArgs"};
constexpr std::array<std::string_view, 2> sessionKeys = {"sessionId", "session_id"};
constexpr std::array<std::string_view, 2> afterToolEvents = {"postToolUse", "postToolUseFailure"};
constexpr std::array<std::string_view, 3> turnEndEvents = {"agentStop", "sessionEnd", "userPromptSubmitted"};

}  // namespace

// The header's extern declaration gives this constant external linkage; a constexpr variable at
// namespace scope would otherwise be private to its source file.
constexpr ToolCallAdapter::Protocol protocol = {
    .requestEvent = preToolUse,
    .relayedTools = relayedTools,
    .toolKeys = toolKeys,
    .inputKeys = inputKeys,
    .sessionKeys = sessionKeys,
    .afterToolEvents = afterToolEvents,
    .turnEndEvents = turnEndEvents,
    .call = call,
};

HookToolCall::Summary summary(std::string_view tool, const json* arguments) {
  const auto decoded = HookToolCall::arguments(arguments);
  std::optional<std::string> command;
  if (isShell(tool)) command = HookToolCall::string(decoded, {"command"});
  // A command is shown in preference to a path. A shell call without a command still tries the
  // path keys, but its summary then carries no command.
  const auto shown = command ? command : HookToolCall::string(decoded, pathKeys);
  return ToolCallAdapter::summary(tool, shown, command, decoded, arguments);
}

std::optional<HookToolCall::Edit> edit(std::string_view tool, const json* arguments) {
  const auto decoded = HookToolCall::arguments(arguments);
  const auto path = HookToolCall::string(decoded, pathKeys);
  // Both kinds of edit need a file to apply to, so a call without a path has none, whatever the
  // tool.
  if (!path) return std::nullopt;
  if (tool == "create") return ToolCallAdapter::writeEdit(*path, decoded, {"file_text", "content"});
  if (tool == "edit") {
    return ToolCallAdapter::replaceEdit(*path, decoded, {"old_str", "old_string"}, {"new_str", "new_string"});
  }
  return std::nullopt;
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  const auto verdict = ToolCallAdapter::verdict(answer);
  // Without a verdict the reply is an empty object, which carries no permission decision at all.
  if (!verdict) return std::string(Adapters::emptyObject);
  return Adapters::reply(ToolCallAdapter::decision(*verdict, "permissionDecision", "permissionDecisionReason"));
}

}  // namespace velmo::CopilotAdapter
