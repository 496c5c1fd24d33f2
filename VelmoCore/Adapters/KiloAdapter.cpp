/*
 * Turns Kilo's permission object into a request for the phone and the phone's answer into Kilo's
 * reply. For an asked event, normalize has permission check the object and find its type and
 * session, then summary builds the texts from metadata and patterns. The results go into one
 * payload, and render words the answer afterwards.
 */
#include "VelmoCore/Adapters/KiloAdapter.h"

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo::KiloAdapter {
namespace {

using nlohmann::json;

json denial(const VelmoAnswer& answer) { return {{"reply", "reject"}, {"message", Adapters::denialMessage(answer)}}; }

}  // namespace

// The transparent std::less<> lets summary look up a string_view without building a string.
const std::set<std::string, std::less<>>& shellTypes() {
  static const std::set<std::string, std::less<>> types{"bash", "shell"};
  return types;
}

std::optional<Permission> permission(const json& hookObject) {
  const json* object = VelmoJSON::member(hookObject, "permission");
  if (!object || !object->is_object()) return std::nullopt;
  auto type = HookToolCall::field(*object, "permission");
  if (!type) type = HookToolCall::field(*object, "type");
  if (!type) return std::nullopt;
  // The hook's own "session_id" wins over the "sessionID" inside the permission object.
  auto session = HookToolCall::field(hookObject, "session_id");
  if (!session) session = HookToolCall::field(*object, "sessionID");
  if (!session) return std::nullopt;
  return Permission{*object, std::move(*type), std::move(*session)};
}

std::vector<std::string> patterns(const json& permission) {
  // A "patterns" array settles the matter even when empty; "pattern" is read only if there is no
  // such array.
  if (const json* list = VelmoJSON::member(permission, "patterns"); list && list->is_array()) {
    return Adapters::nonBlankStrings(list);
  }
  const json* single = VelmoJSON::member(permission, "pattern");
  if (!single || single->is_array()) return Adapters::nonBlankStrings(single);
  // A lone value is wrapped so that one helper filters both forms: "git *" becomes ["git *"].
  const json one = json::array({*single});
  return Adapters::nonBlankStrings(&one);
}

HookToolCall::Summary summary(const json& permission, std::string_view type) {
  const json* given = VelmoJSON::member(permission, "metadata");
  const json* metadata = given && given->is_object() ? given : nullptr;
  const auto joined = Adapters::joinedWithLineFeeds(patterns(permission));
  auto title = VelmoRequest::clip(type);

  std::optional<std::string> command, text;
  if (shellTypes().contains(type)) {
    command = HookToolCall::string(metadata, {"command"});
    // With no command in the metadata, the joined patterns stand in for it, since for these types
    // they are command lines.
    if (!command && !joined.empty()) command = joined;
    text = command;
  } else {
    text = HookToolCall::string(metadata, {"filepath", "filePath", "path"});
    if (!text && !joined.empty()) text = joined;
    if (!text) text = HookToolCall::field(permission, "title");
  }
  // Only the detail is clipped; the command stays whole because the risk verdict is taken of it.
  auto detail = VelmoRequest::clip(text ? *text : HookToolCall::compact(metadata));
  return {std::move(title), std::move(detail), std::move(command)};
}

HookEvent normalize(const json& object, std::string_view event) {
  // The replied event is ignored here too, as it asks nothing.
  if (event != askedEvent) return HookEvent::ignored();
  auto asked = permission(object);
  if (!asked) return HookEvent::ignored();
  auto described = summary(asked->object, asked->type);
  return HookEvent::permission(Adapters::toolCallPayload(std::move(asked->session), HookToolCall::field(object, "cwd"),
                                                         std::move(described), std::move(asked->type)));
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  return Adapters::allowOrDenyReply(answer, {{"reply", "once"}}, denial);
}

}  // namespace velmo::KiloAdapter
