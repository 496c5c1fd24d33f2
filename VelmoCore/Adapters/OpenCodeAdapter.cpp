/*
 * Carries a permission question from the plug-in to the phone and the answer back. normalize drops
 * objects of a different event or without an action, then has summary turn the resources, or
 * failing them the metadata, into the texts of a permission event. render goes the other way and
 * produces the allow or deny effect, with denial building the refusal.
 */
#include "VelmoCore/Adapters/OpenCodeAdapter.h"

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo::OpenCodeAdapter {
namespace {

using nlohmann::json;

json denial(const VelmoAnswer& answer) { return {{"effect", "deny"}, {"message", Adapters::denialMessage(answer)}}; }

}  // namespace

const std::set<std::string, std::less<>>& shellActions() {
  static const std::set<std::string, std::less<>> actions{"shell", "bash"};
  return actions;
}

std::vector<std::string> resources(const json* value) { return Adapters::nonBlankStrings(value); }

HookToolCall::Summary summary(std::string_view action, const std::vector<std::string>& resources,
                              const json* metadata) {
  auto title = VelmoRequest::clip(action);
  // With no resources to show, the metadata becomes the detail, and no command is set even when
  // the action is "bash".
  if (resources.empty()) return {std::move(title), VelmoRequest::clip(HookToolCall::compact(metadata)), std::nullopt};
  auto joined = Adapters::joinedWithLineFeeds(resources);
  // The detail is clipped from the joined text before that text is moved, so the command keeps its
  // full length: "ls" and "pwd" under "bash" give a two-line command.
  auto detail = VelmoRequest::clip(joined);
  std::optional<std::string> command;
  if (shellActions().contains(action)) command = std::move(joined);
  return {std::move(title), std::move(detail), std::move(command)};
}

HookEvent normalize(const json& object, std::string_view event) {
  if (event != evaluateEvent) return HookEvent::ignored();
  auto action = HookToolCall::field(object, "action");
  if (!action) return HookEvent::ignored();
  auto described = summary(*action, resources(VelmoJSON::member(object, "resources")),
                           VelmoJSON::member(object, "metadata"));
  return HookEvent::permission(Adapters::toolCallPayload(HookToolCall::field(object, "session_id"),
                                                         HookToolCall::field(object, "cwd"), std::move(described),
                                                         std::move(*action)));
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  return Adapters::allowOrDenyReply(answer, {{"effect", "allow"}}, denial);
}

}  // namespace velmo::OpenCodeAdapter
