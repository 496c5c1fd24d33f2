/*
 * Describes one agent's hooks as a table that ToolCallAdapter reads, and writes the answer in that
 * agent's reply shape. The table's call entry treats a tool as a shell command or a file
 * operation, and ToolCallAdapter uses it both to build a request and to describe a finished call.
 * render works from the answer alone.
 */
#include "VelmoCore/Adapters/QwenAdapter.h"

#include <nlohmann/json.hpp>

namespace velmo::QwenAdapter {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 1> toolKeys = {"tool_name"};
constexpr std::array<std::string_view, 1> inputKeys = {"tool_input"};
constexpr std::array<std::string_view, 1> sessionKeys = {"session_id"};
constexpr std::array<std::string_view, 2> afterToolEvents = {"PostToolUse", "PostToolUseFailure"};

}  // namespace

constexpr ToolCallAdapter::Protocol protocol = {
    .requestEvent = permissionEvent,
    .relayedTools = std::nullopt,
    .keepsEmptyDetail = true,
    .toolKeys = toolKeys,
    .inputKeys = inputKeys,
    .sessionKeys = sessionKeys,
    .afterToolEvents = afterToolEvents,
    .turnEndEvents = closingEvents,
    .call = call,
};

Call call(std::string_view tool, const json* input) {
  if (ToolCallAdapter::contains(shellTools, tool)) return ToolCallAdapter::commandCall(tool, input);
  // The final true lets a "content" argument become a whole-file write; without one, "old_string"
  // and "new_string" are tried.
  return ToolCallAdapter::fileCall(tool, input, {"file_path", "path"}, true);
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  const auto verdict = ToolCallAdapter::verdict(answer);
  if (!verdict) return std::string(Adapters::emptyObject);
  // A refusal carries "behavior" and "message" inside "decision"; an approval carries "behavior"
  // alone.
  return Adapters::reply(json{{"hookSpecificOutput",
                               {{"decision", ToolCallAdapter::decision(*verdict, "behavior", "message")},
                                {"hookEventName", permissionEvent}}}});
}

}  // namespace velmo::QwenAdapter
