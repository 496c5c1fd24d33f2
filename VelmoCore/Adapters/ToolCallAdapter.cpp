/*
 * Reads tool-call hooks for agents whose differences are captured in a Protocol table. normalize
 * turns a request event into a permission event, and closure turns later events into the session,
 * and possibly the call, that is finished. Both get their texts from protocol.call, which adapters
 * can build from commandCall and fileCall. On the way back, verdict reduces an answer to allow or
 * deny and decision writes it under the keys the agent expects.
 */
#include "VelmoCore/Adapters/ToolCallAdapter.h"

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo::ToolCallAdapter {

using nlohmann::json;

// The order of the keys is their priority: the first one that yields a value is used.
std::optional<std::string> field(const json& object, Names keys) {
  for (const auto key : keys) {
    if (auto value = HookToolCall::field(object, key)) return value;
  }
  return std::nullopt;
}

const json* firstPresent(const json& object, Names keys) {
  if (!object.is_object()) return nullptr;
  for (const auto key : keys) {
    // Presence alone counts, so a key holding null is returned and later keys are not tried. The
    // pointer refers into object and is valid only as long as that is.
    if (const auto found = object.find(key); found != object.end()) return &*found;
  }
  return nullptr;
}

HookEvent normalize(const Protocol& protocol, const json& object, std::string_view event,
                    const EditDiff::FileReader& readFile) {
  if (event != protocol.requestEvent) return HookEvent::ignored();
  auto tool = field(object, protocol.toolKeys);
  if (!tool) return HookEvent::ignored();
  // A protocol without a relayedTools list lets every tool through.
  if (protocol.relayedTools && !contains(*protocol.relayedTools, *tool)) return HookEvent::ignored();

  Call call = protocol.call(*tool, firstPresent(object, protocol.inputKeys));
  auto& summary = call.summary;
  // An empty detail means there is nothing to show; unless the protocol keeps such calls, they are
  // ignored before any diff is made.
  if (summary.detail.empty() && !protocol.keepsEmptyDetail) return HookEvent::ignored();

  auto session = field(object, protocol.sessionKeys);
  auto cwd = HookToolCall::field(object, "cwd");
  std::optional<RequestDiff> diff;
  // Must come before the payload is built, because that step moves cwd away.
  if (call.edit) diff = EditDiff::make(call.edit->tool, call.edit->input, cwd, readFile);
  return HookEvent::permission(
      Adapters::toolCallPayload(std::move(session), std::move(cwd), std::move(summary), std::move(*tool), std::move(diff)));
}

std::optional<Adapters::Closure> closure(const Protocol& protocol, const json& object, std::string_view event) {
  auto session = field(object, protocol.sessionKeys);
  if (!session) return std::nullopt;
  // An after-tool event closes one call and a turn-end event closes the session without naming a
  // call. An event in both lists would be treated as after-tool.
  if (contains(protocol.afterToolEvents, event)) {
    const auto tool = field(object, protocol.toolKeys);
    if (!tool) return std::nullopt;
    // Built by the same function as in normalize, so equal input gives the same title and detail
    // the request was shown with.
    auto summary = protocol.call(*tool, firstPresent(object, protocol.inputKeys)).summary;
    return Adapters::Closure{std::move(*session),
                             Adapters::Closure::ToolCall{std::move(summary.title), std::move(summary.detail)}};
  }
  if (contains(protocol.turnEndEvents, event)) return Adapters::Closure{std::move(*session), std::nullopt};
  return std::nullopt;
}

HookToolCall::Summary summary(std::string_view tool, const std::optional<std::string>& shown,
                              std::optional<std::string> command, const std::optional<json>& arguments,
                              const json* raw) {
  // The text to show is, in order of preference, the given one, the parsed arguments in compact
  // form, or the raw value. Only title and detail are clipped; command stays whole.
  const std::string detail = shown ? *shown : HookToolCall::compact(arguments ? &*arguments : raw);
  return {VelmoRequest::clip(tool), VelmoRequest::clip(detail), std::move(command)};
}

Call commandCall(std::string_view tool, const json* raw) {
  const auto arguments = HookToolCall::arguments(raw);
  auto command = HookToolCall::string(arguments, {"command"});
  // The command is passed twice, once as the text to show and once as the command itself. If there
  // is none, the detail falls back to the arguments.
  return {summary(tool, command, command, arguments, raw), std::nullopt};
}

Call fileCall(std::string_view tool, const json* raw, HookToolCall::Keys pathKeys, bool writes) {
  const auto arguments = HookToolCall::arguments(raw);
  const auto path = HookToolCall::string(arguments, pathKeys);
  Call call{summary(tool, path, std::nullopt, arguments, raw), std::nullopt};
  // Without a path there is nothing to attach an edit to, and the summary already shows the
  // arguments instead.
  if (!path) return call;
  // A whole-file write takes precedence; the replacement is tried only if no "content" was found
  // or writes is false.
  if (writes) call.edit = writeEdit(*path, arguments, {"content"});
  if (!call.edit) call.edit = replaceEdit(*path, arguments, {"old_string"}, {"new_string"});
  return call;
}

std::optional<HookToolCall::Edit> writeEdit(const std::string& path, const std::optional<json>& arguments,
                                            HookToolCall::Keys contentKeys) {
  const auto content = HookToolCall::text(arguments, contentKeys);
  if (!content) return std::nullopt;
  // Whatever key the agent used for the content, the edit is rewritten to these fixed names, so
  // EditDiff::make receives one shape. replaceEdit does the same for replacements.
  return HookToolCall::Edit{"Write", json{{"file_path", path}, {"content", *content}}};
}

std::optional<HookToolCall::Edit> replaceEdit(const std::string& path, const std::optional<json>& arguments,
                                              HookToolCall::Keys oldKeys, HookToolCall::Keys newKeys) {
  const auto oldText = HookToolCall::text(arguments, oldKeys);
  const auto newText = HookToolCall::text(arguments, newKeys);
  // Both texts are needed; with only one of them no edit is made.
  if (!oldText || !newText) return std::nullopt;
  return HookToolCall::Edit{"Edit", json{{"file_path", path}, {"old_string", *oldText}, {"new_string", *newText}}};
}

// No answer, an answer without a decision and any decision besides allow or deny all give nullopt,
// which leaves the caller to send its neutral reply.
std::optional<Verdict> verdict(const std::optional<VelmoAnswer>& answer) {
  if (!answer || !answer->decision) return std::nullopt;
  switch (*answer->decision) {
    case VelmoAnswer::Decision::allow:
      return Verdict{true, {}};
    case VelmoAnswer::Decision::deny:
      return Verdict{false, Adapters::denialMessage(*answer)};
    default:
      return std::nullopt;
  }
}

json decision(const Verdict& verdict, std::string_view decisionKey, std::string_view reasonKey) {
  json object = json::object();
  object[std::string(decisionKey)] = verdict.allowed ? "allow" : "deny";
  // The reason is written only for a refusal: reason "No" with the keys "behavior" and "message"
  // gives {"behavior":"deny","message":"No"}.
  if (!verdict.allowed) object[std::string(reasonKey)] = verdict.reason;
  return object;
}

}  // namespace velmo::ToolCallAdapter
