/*
 * Describes Kiro's tool calls to the shared hook code and words the reply. The protocol table
 * carries the asking event and two functions, one for the closing events and one for the summary.
 * That summary prefers what Kiro's "permission" object says over the tool's own input, and render
 * nests the decision as Kiro expects.
 */
#include "VelmoCore/Adapters/KiroAdapter.h"

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo::KiroAdapter {
namespace {

using nlohmann::json;

json denial(const VelmoAnswer& answer) {
  return {{"hookSpecificOutput", {{"decision", {{"behavior", "deny"}, {"message", Adapters::denialMessage(answer)}}}}}};
}

HookToolCall::Summary summaryOf(const json& object, std::string_view tool) {
  return summary(tool, VelmoJSON::member(object, "tool_input"), VelmoJSON::member(object, "permission"));
}

}  // namespace

// The table holds the function closingEvents, not its set, so it can be initialised at compile
// time, as constinit demands; the set is built on first use.
constinit const Adapters::ToolNameProtocol protocol = {permissionEvent, closingEvents, summaryOf};

const std::set<std::string, std::less<>>& closingEvents() {
  static const std::set<std::string, std::less<>> events{"Stop"};
  return events;
}

const std::set<std::string, std::less<>>& shellTools() {
  static const std::set<std::string, std::less<>> tools{"execute_bash", "execute_pwsh"};
  return tools;
}

HookToolCall::Summary summary(std::string_view tool, const json* input, const json* permission) {
  const auto arguments = HookToolCall::arguments(input);
  const json* asked = permission && permission->is_object() ? permission : nullptr;
  auto title = VelmoRequest::clip(tool);

  auto command = HookToolCall::string(asked, {"command"});
  // The permission's command counts for any tool, but a "command" argument counts only for the
  // shell tools.
  if (!command && shellTools().contains(tool)) command = HookToolCall::string(arguments, {"command"});
  if (command) {
    auto detail = VelmoRequest::clip(*command);
    return {std::move(title), std::move(detail), std::move(command)};
  }

  const auto paths = Adapters::nonEmptyStrings(asked ? VelmoJSON::member(*asked, "paths") : nullptr);
  std::optional<std::string> text;
  if (!paths.empty()) {
    text = Adapters::joinedWithLineFeeds(paths);
  } else {
    text = HookToolCall::string(arguments, {"path", "file_path", "filePath"});
  }
  // Input that yields no argument object is shown raw, so a plain string such as "notes" still
  // reaches the detail.
  auto detail = VelmoRequest::clip(text ? *text : HookToolCall::compact(arguments ? &*arguments : input));
  return {std::move(title), std::move(detail), std::nullopt};
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  return Adapters::allowOrDenyReply(answer, {{"hookSpecificOutput", {{"decision", {{"behavior", "allow"}}}}}}, denial);
}

}  // namespace velmo::KiroAdapter
