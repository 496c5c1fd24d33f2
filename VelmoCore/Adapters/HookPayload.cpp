#include "VelmoCore/Adapters/HookPayload.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {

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
  // Agents read one line of JSON; a reply laid out over lines (or ending in one) would break it.
  return Adapters::reply(*value);
}

std::string reply(const nlohmann::json& value) { return VelmoJSON::encode(value); }

}  // namespace Adapters
}  // namespace velmo
