#include "VelmoCore/Adapters/HookPayload.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {

HookPayload::HookPayload(std::optional<std::string> session, std::optional<std::string> cwd, std::string title,
                         std::string detail, VelmoRequest::Kind kind, std::vector<std::string> options,
                         std::optional<std::string> tool, std::optional<std::string> toolInput,
                         std::optional<RequestDiff> diff, std::optional<CommandRisk> risk,
                         std::optional<std::string> permissionSuggestions, std::optional<AlwaysAllowOffer> alwaysAllow,
                         std::optional<DisguisedText> disguised)
    : session(std::move(session)),
      cwd(std::move(cwd)),
      title(std::move(title)),
      detail(std::move(detail)),
      kind(kind),
      options(std::move(options)),
      tool(std::move(tool)),
      toolInput(std::move(toolInput)),
      diff(std::move(diff)),
      risk(std::move(risk)),
      disguised(std::move(disguised)) {
  if (permissionSuggestions && alwaysAllow) {
    this->permissionSuggestions = std::move(permissionSuggestions);
    this->alwaysAllow = std::move(alwaysAllow);
  }
}

HookPayload HookPayload::notice(std::optional<std::string> session, std::optional<std::string> cwd, std::string title,
                                std::string detail) {
  HookPayload p;
  p.session = std::move(session);
  p.cwd = std::move(cwd);
  p.title = std::move(title);
  p.detail = std::move(detail);
  return p;
}

namespace Adapters {

std::string denialMessage(const VelmoAnswer& answer) {
  if (auto note = VelmoAnswer::cleanNote(answer.note)) return std::string(denialNotePrefix) + *note;
  if (answer.text && !answer.text->empty()) return *answer.text;
  return std::string(defaultDenialText);
}

std::optional<std::pair<nlohmann::json, std::string>> eventObject(std::string_view hookJSON) {
  auto value = VelmoJSON::tryParse(hookJSON);
  if (!value || !value->is_object()) return std::nullopt;
  auto event = VelmoJSON::stringValue(*value, "hook_event_name");
  if (!event || event->empty()) return std::nullopt;
  return std::make_pair(std::move(*value), std::move(*event));
}

std::optional<std::string> forwardableHookOutput(std::string_view reply) {
  const auto value = VelmoJSON::tryParse(reply);
  if (!value || !value->is_object() || value->empty()) return std::nullopt;
  return std::string(reply);
}

std::string reply(const nlohmann::json& value) { return VelmoJSON::encode(value); }

}  // namespace Adapters
}  // namespace velmo
