/*
 * Reads Grok's tool calls for ToolCallAdapter and settles what a Grok hook finally prints. On the
 * way in, withEventName gives the hook JSON the event name that the shared code looks for, and the
 * protocol table and call describe the tool call. On the way out, render words the verdict, and
 * finalOutput checks the hub's reply against Grok's permission mode. No state is kept, but
 * finalOutput needs JSON that already carries "hook_event_name", so the name must be added first.
 */
#include "VelmoCore/Adapters/GrokAdapter.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo::GrokAdapter {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 2> toolKeys = {"toolName", "tool_name"};
constexpr std::array<std::string_view, 2> inputKeys = {"toolInput", "tool_input"};
constexpr std::array<std::string_view, 2> sessionKeys = {"sessionId", "session_id"};
constexpr std::array<std::string_view, 2> modeKeys = {"permissionMode", "permission_mode"};
constexpr std::array<std::string_view, 2> afterToolEvents = {"PostToolUse", "PostToolUseFailure"};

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

namespace {

constexpr std::size_t maxEventNameLength = 40;

std::string decisionReply(std::string_view decision, std::string_view reason) {
  return Adapters::reply(json{{"decision", decision}, {"reason", reason}});
}

// Either spelling of the key is enough: a "permission_mode" of "bypassPermissions" counts even
// when "permissionMode" holds something else.
bool isAlwaysApprove(const json& object) {
  return std::any_of(modeKeys.begin(), modeKeys.end(),
                     [&](std::string_view key) { return HookToolCall::field(object, key) == alwaysApprove; });
}

// Plain range checks keep the test independent of the locale and defined for negative char values,
// which std::isalpha is not.
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

const json* input(const json& object) { return ToolCallAdapter::firstPresent(object, inputKeys); }

Call call(std::string_view tool, const json* input) {
  if (tool == shellTool) return ToolCallAdapter::commandCall(tool, input);
  return ToolCallAdapter::fileCall(tool, input, {"file_path", "path", "filePath"}, tool == "write");
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  const auto verdict = ToolCallAdapter::verdict(answer);
  if (!verdict) return decisionReply("ask", noAnswerReason);
  return Adapters::reply(ToolCallAdapter::decision(*verdict, "decision", "reason"));
}

std::optional<std::string> finalOutput(std::string_view hookJSON, const std::optional<std::string_view>& hubReply) {
  const auto hook = Adapters::eventObject(hookJSON);
  // Only the event that asks gets output; a closing event, or JSON without an event name, prints
  // nothing.
  if (!hook || hook->second != preToolUse) return std::nullopt;
  // Grok cannot ask on the Mac in this mode, so every outcome that would ask there denies.
  const bool blocks = isAlwaysApprove(hook->first);
  const auto unreachable = [&] {
    return blocks ? decisionReply("deny", unreachableBlockedReason) : decisionReply("ask", unreachableReason);
  };

  if (!hubReply) return unreachable();
  const auto reply = VelmoJSON::tryParse(*hubReply);
  // A reply that is not a JSON object is treated like no reply at all, so garbage is not passed on
  // to Grok as a decision.
  if (!reply || !reply->is_object()) return unreachable();
  // The test for "{}" must precede the look at "decision": an empty object means the hub has
  // nothing to say and becomes "defer", whereas a filled object without a decision counts as
  // unreachable.
  if (reply->empty()) return Adapters::reply(json{{"decision", "defer"}});
  const auto decision = HookToolCall::field(*reply, "decision");
  if (!decision) return unreachable();
  // An "ask" that render made for a missing answer becomes "deny" here, because render does not
  // see the permission mode.
  if (*decision == "ask" && blocks) return decisionReply("deny", noAnswerBlockedReason);
  return std::string(*hubReply);
}

std::string withEventName(const EnvironmentMap& environment, std::string_view hookJSON) {
  auto object = VelmoJSON::tryParse(hookJSON);
  // An empty "hook_event_name" counts as none and is replaced below.
  if (!object || !object->is_object() || HookToolCall::field(*object, "hook_event_name")) return std::string(hookJSON);
  auto grokName = HookToolCall::field(*object, "hookEventName");
  if (!grokName) {
    if (const auto found = environment.find(hookEventVariable); found != environment.end()) grokName = found->second;
  }
  if (!grokName) return std::string(hookJSON);
  const auto name = eventName(*grokName);
  if (!name) return std::string(hookJSON);
  (*object)["hook_event_name"] = *name;
  return VelmoJSON::encode(*object);
}

bool isGrokRunningOtherHook(const EnvironmentMap& environment, const std::optional<std::string_view>& hookJSON) {
  const auto found = environment.find(hookEventVariable);
  if (found == environment.end() || found->second.empty()) return false;
  // Grok is running, and this input is no other agent's hook that we could tell apart.
  const auto object = hookJSON ? VelmoJSON::tryParse(*hookJSON) : std::nullopt;
  if (!object || !object->is_object()) return true;
  return object->contains("workspaceRoot") || object->contains("hookEventName");
}

// Capitalises the first letter of each piece between underscores and leaves other letters alone:
// in "stop_cancelled" the "s" is raised, "_" is dropped and marks a new piece, so "c" is raised
// too, giving "StopCancelled".
std::optional<std::string> eventName(std::string_view grok) {
  if (grok.empty() || grok.size() > maxEventNameLength) return std::nullopt;
  if (!std::all_of(grok.begin(), grok.end(), [](char c) { return c == '_' || isASCIILetter(c); })) return std::nullopt;
  std::string name;
  bool startsPiece = true;
  for (const char c : grok) {
    if (c == '_') {
      startsPiece = true;
      continue;
    }
    name.push_back(startsPiece && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    startsPiece = false;
  }
  return name;
}

}  // namespace velmo::GrokAdapter
