/*
 * Describes Devin's hooks for the shared tool-name protocol, and writes its "approve" or "block"
 * replies. A tool call is summarized by its command, else its file path, else its compact
 * arguments. The project folder variable in the environment has two uses: it supplies a missing
 * "cwd" in the hook JSON, and it helps tell whether Devin is what runs a hook installed for
 * Claude.
 */
#include "VelmoCore/Adapters/DevinAdapter.h"

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo::DevinAdapter {
namespace {

using nlohmann::json;

json denial(const VelmoAnswer& answer) { return {{"decision", "block"}, {"reason", Adapters::denialMessage(answer)}}; }

// Keeps an unset variable (nullopt) apart from one set to an empty string; each caller applies its
// own test to the value.
std::optional<std::string> environmentValue(const EnvironmentMap& environment, std::string_view name) {
  const auto found = environment.find(name);
  if (found == environment.end()) return std::nullopt;
  return found->second;
}

HookToolCall::Summary summaryOf(const json& object, std::string_view tool) {
  return summary(tool, VelmoJSON::member(object, "tool_input"));
}

}  // namespace

// With constinit the table must be initialized at compile time, so other static initializers can
// read it at startup. The closing events are therefore given as a function, whose set is built on
// first use.
constinit const Adapters::ToolNameProtocol protocol = {permissionEvent, closingEvents, summaryOf};

const std::set<std::string, std::less<>>& closingEvents() {
  static const std::set<std::string, std::less<>> events{"Stop", "SessionEnd", "UserPromptSubmit"};
  return events;
}

const std::set<std::string, std::less<>>& commandTools() {
  static const std::set<std::string, std::less<>> tools{"exec"};
  return tools;
}

HookToolCall::Summary summary(std::string_view tool, const json* input) {
  const auto arguments = HookToolCall::arguments(input);
  std::optional<std::string> command;
  // A "command" argument counts only for the tools in commandTools(); in another tool's input it
  // is not reported as a command.
  if (commandTools().contains(tool)) command = HookToolCall::string(arguments, {"command"});
  std::string detail;
  if (command) {
    detail = *command;
  } else if (auto path = HookToolCall::string(arguments, {"file_path", "path", "filePath"})) {
    detail = std::move(*path);
  } else {
    detail = HookToolCall::compact(arguments ? &*arguments : input);
  }
  return {VelmoRequest::clip(tool), VelmoRequest::clip(detail), std::move(command)};
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  return Adapters::allowOrDenyReply(answer, {{"decision", "approve"}}, denial);
}

std::string withProjectDir(const EnvironmentMap& environment, std::string_view hookJSON) {
  const auto folder = environmentValue(environment, projectDirVariable);
  // Only an absolute path is used as the folder. For an unset, empty or relative value such as
  // "work/app", the hook JSON is returned unchanged.
  if (!folder || !folder->starts_with('/')) return std::string(hookJSON);
  return Adapters::withMissingKey(hookJSON, "cwd", *folder);
}

bool isDevinRunningClaudeHook(const EnvironmentMap& environment, std::optional<std::string_view> hookJSON) {
  const auto folder = environmentValue(environment, projectDirVariable);
  if (!folder || folder->empty()) return false;
  // Once the variable is set, only a non-empty "transcript_path" string speaks against Devin. So
  // {"transcript_path":"/tmp/t"} gives false, while absent or unparsable JSON, a missing key, null
  // or "" gives true.
  if (!hookJSON) return true;
  const auto object = VelmoJSON::tryParse(*hookJSON);
  if (!object || !object->is_object()) return true;
  const auto transcript = object->find("transcript_path");
  if (transcript == object->end() || !transcript->is_string()) return true;
  return transcript->get_ref<const std::string&>().empty();
}

}  // namespace velmo::DevinAdapter
