/*
 * Turns Cursor's shell and MCP hooks into permission requests, and the user's answer into a
 * "permission" reply. Session and folder are read the same way for both events, after which each
 * event builds its own summary. A shell request carries its full command, while an MCP request has
 * a title made of server and tool, and its parameters as the detail. An event of another kind, or
 * one lacking its command or tool name, is ignored.
 */
#include "VelmoCore/Adapters/CursorAdapter.h"

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoCore/Adapters/HookToolCall.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo::CursorAdapter {
namespace {

using nlohmann::json;

constexpr std::string_view shellTool = "Shell";
constexpr std::string_view deniedForUser = "Denied from your iPhone (Velmo Dassik)";

json denial(const VelmoAnswer& answer) {
  const auto note = VelmoAnswer::cleanNote(answer.note);
  // The denial is worded twice, once for the agent and once for the user. With the note "use the
  // script", the user's text ends in ": use the script"; when no note is left after cleaning, it
  // is the fixed sentence alone.
  return {{"permission", "deny"},
          {"agent_message", Adapters::denialMessage(answer)},
          {"user_message", note ? std::string(deniedForUser) + ": " + *note : std::string(deniedForUser)}};
}

}  // namespace

const std::set<std::string, std::less<>>& permissionEvents() {
  // The transparent comparator std::less<> lets callers look up a std::string_view without
  // building a std::string.
  static const std::set<std::string, std::less<>> events{std::string(shellEvent), std::string(mcpEvent)};
  return events;
}

std::optional<std::string> session(const json& object) {
  if (auto id = HookToolCall::field(object, "conversation_id")) return id;
  return HookToolCall::field(object, "session_id");
}

std::optional<std::string> cwd(const json& object) {
  if (auto folder = HookToolCall::field(object, "cwd")) return folder;
  auto roots = Adapters::nonEmptyStrings(VelmoJSON::member(object, "workspace_roots"));
  if (roots.empty()) return std::nullopt;
  return std::move(roots.front());
}

std::string mcpTitle(std::optional<std::string_view> server, std::string_view tool) {
  // An empty server name counts as none; otherwise the tool "read" would be titled "mcp____read".
  if (!server || server->empty()) return VelmoRequest::clip(tool);
  return VelmoRequest::clip("mcp__" + std::string(*server) + "__" + std::string(tool));
}

std::string mcpParameters(const json* value) {
  if (!value) return {};
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    const auto parsed = VelmoJSON::tryParse(text);
    // Parameters may arrive as JSON inside a string. An object or array is encoded afresh; other
    // text stays as it came, so the string "42" is returned unchanged although it parses.
    if (parsed && (parsed->is_object() || parsed->is_array())) return VelmoJSON::encode(*parsed);
    return text;
  }
  if (value->is_object() || value->is_array()) return VelmoJSON::encode(*value);
  // A bare number, boolean or null gives empty text.
  return {};
}

HookEvent normalize(const json& object, std::string_view event) {
  auto id = session(object);
  auto folder = cwd(object);
  if (event == shellEvent) {
    auto command = HookToolCall::string(&object, {"command"});
    if (!command) return HookEvent::ignored();
    // Braced initializers are evaluated from left to right, so the clipped detail is read from the
    // command before the command is moved.
    HookToolCall::Summary summary{std::string(shellTool), VelmoRequest::clip(*command), std::move(command)};
    return HookEvent::permission(
        Adapters::toolCallPayload(std::move(id), std::move(folder), std::move(summary), std::string(shellTool)));
  }
  if (event == mcpEvent) {
    const auto tool = HookToolCall::field(object, "tool_name");
    if (!tool) return HookEvent::ignored();
    const auto server = HookToolCall::text(&object, {"mcp_server_name"});
    auto title = mcpTitle(server, *tool);
    // The title is copied here because the same text is also passed below as the request's tool
    // name.
    HookToolCall::Summary summary{title, VelmoRequest::clip(mcpParameters(VelmoJSON::member(object, "tool_input"))),
                                  std::nullopt};
    return HookEvent::permission(
        Adapters::toolCallPayload(std::move(id), std::move(folder), std::move(summary), std::move(title)));
  }
  return HookEvent::ignored();
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  return Adapters::allowOrDenyReply(answer, {{"permission", "allow"}}, denial);
}

}  // namespace velmo::CursorAdapter
