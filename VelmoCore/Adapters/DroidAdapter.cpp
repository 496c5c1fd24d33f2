/*
 * Turns Droid's hook calls into what ToolCallAdapter can relay and words the answer that goes
 * back. The protocol table hands over event names, JSON keys and the call function, which makes
 * texts and, for some tools, an edit from a tool's raw input. Later, render wraps the user's
 * verdict in Droid's reply object.
 */
#include "VelmoCore/Adapters/DroidAdapter.h"

#include <nlohmann/json.hpp>

namespace velmo::DroidAdapter {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 1> toolKeys = {"tool_name"};
constexpr std::array<std::string_view, 1> inputKeys = {"tool_input"};
constexpr std::array<std::string_view, 1> sessionKeys = {"session_id"};
// A failed tool call closes nothing.
constexpr std::array<std::string_view, 1> afterToolEvents = {"PostToolUse"};

}  // namespace

constexpr ToolCallAdapter::Protocol protocol = {
    .requestEvent = preToolUse,
    .relayedTools = relayedTools,
    .toolKeys = toolKeys,
    .inputKeys = inputKeys,
    .sessionKeys = sessionKeys,
    .afterToolEvents = afterToolEvents,
    .turnEndEvents = closingEvents,
    .call = call,
};

Call call(std::string_view tool, const json* input) {
  if (tool == "Execute") return ToolCallAdapter::commandCall(tool, input);

  const auto arguments = HookToolCall::arguments(input);
  const auto path = HookToolCall::string(arguments, {"file_path"});
  Call result{ToolCallAdapter::summary(tool, path, std::nullopt, arguments, input), std::nullopt};
  // An edit needs a path, so a call without a usable "file_path" keeps its texts alone, as does a
  // tool that is neither Create nor Edit.
  if (!path) return result;
  if (tool == "Create") result.edit = ToolCallAdapter::writeEdit(*path, arguments, {"content"});
  if (tool == "Edit") {
    result.edit = ToolCallAdapter::replaceEdit(*path, arguments, {"old_str", "old_string"}, {"new_str", "new_string"});
  }
  return result;
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  const auto verdict = ToolCallAdapter::verdict(answer);
  // Without a verdict the reply is the bare "{}", which Droid reads as no decision.
  if (!verdict) return std::string(Adapters::emptyObject);
  auto output = ToolCallAdapter::decision(*verdict, "permissionDecision", "permissionDecisionReason");
  output["hookEventName"] = preToolUse;
  return Adapters::reply(json{{"hookSpecificOutput", std::move(output)}});
}

}  // namespace velmo::DroidAdapter
