#pragma once
// Steps that the per-agent adapters take alike: the payload of one described tool call, the
// allow-or-deny reply, the permission and closure of hooks in the "tool_name" and
// "session_id" shape, and the small readers of their hook arrays.

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Adapters/HookToolCall.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::Adapters {

// The permission payload of a tool call as `summary` describes it: the hidden-character
// report of its detail and, when it runs a shell command, the risk verdict of the whole
// command (raised by that report) and the tool input {"command": …}.
HookPayload toolCallPayload(std::optional<std::string> session, std::optional<std::string> cwd,
                            HookToolCall::Summary summary, std::string tool,
                            std::optional<RequestDiff> diff = std::nullopt);

// The reply of an agent that takes only allow and deny from the phone: `allowReply` for an
// allow, `denyReply` of the answer for a deny, "{}" for every other answer or none.
std::string allowOrDenyReply(const std::optional<VelmoAnswer>& answer, const nlohmann::json& allowReply,
                             nlohmann::json (*denyReply)(const VelmoAnswer&));

using Describe = HookToolCall::Summary (*)(const nlohmann::json& object, std::string_view tool);

// The permission of a hook object that names its tool under "tool_name", its session under
// "session_id" and its folder under "cwd"; ignored without a tool.
HookEvent toolNamePermission(const nlohmann::json& object, Describe describe);

// The closure of an agent whose "PostToolUse" names the call that ran, described as
// normalize described it, and whose `closingEvents` end every request of the session; the
// session is "session_id". `describe` takes the hook object and its "tool_name".
std::optional<Closure> toolRunClosure(const nlohmann::json& object, std::string_view event,
                                      const std::set<std::string, std::less<>>& closingEvents,
                                      Describe describe);

// An agent whose hooks are of that shape: the event that asks, the events that end every
// request of the session, and how it describes a call.
struct ToolNameProtocol {
  std::string_view permissionEvent;
  const std::set<std::string, std::less<>>& (*closingEvents)();
  Describe describe;
};

// As an agent's row in the registry takes them: the permission of its permissionEvent (every
// other event is ignored) and its closures; one pair for every agent of this shape.
template <const ToolNameProtocol& protocol>
HookEvent toolNameNormalize(const nlohmann::json& object, std::string_view event) {
  if (event != protocol.permissionEvent) return HookEvent::ignored();
  return toolNamePermission(object, protocol.describe);
}
template <const ToolNameProtocol& protocol>
std::optional<Closure> toolNameClosure(const nlohmann::json& object, std::string_view event) {
  return toolRunClosure(object, event, protocol.closingEvents(), protocol.describe);
}

// The string elements of an array, in order: those that are not empty, or those that are
// not blank (kept untrimmed). Anything but an array has none.
std::vector<std::string> nonEmptyStrings(const nlohmann::json* array);
std::vector<std::string> nonBlankStrings(const nlohmann::json* array);

std::string joinedWithLineFeeds(const std::vector<std::string>& lines);

// The hook JSON with `key` set to `value` when it is an object without that key (whatever
// the key's value); any other input comes back byte for byte.
std::string withMissingKey(std::string_view hookJSON, std::string_view key, std::string_view value);

}  // namespace velmo::Adapters
