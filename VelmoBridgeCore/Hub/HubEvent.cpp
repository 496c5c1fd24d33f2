/*
 * Turns stream items into typed events, with nothing as the answer for an item that does not fit.
 * The public decoders share one step that parses an event's data and builds the record; the
 * conversation events check the names on both sides of that step.
 */
#include "VelmoBridgeCore/Hub/HubEvent.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;

namespace {

// The record in an event's data, when it reads as one.
template <typename T>
std::optional<T> decoded(const SSEItem::Event& event) noexcept {
  // The function is noexcept, so an exception from fromJSON has to end here, where it becomes
  // nothing.
  try {
    const std::optional<nlohmann::json> value = J::tryParse(event.data);
    if (!value) return std::nullopt;
    return T::fromJSON(*value);
  } catch (...) {
    return std::nullopt;
  }
}

// A frame of that name whose record names itself the same way.
template <typename T>
std::optional<T> named(const SSEItem& item) noexcept {
  const SSEItem::Event* event = item.asEvent();
  // A frame without a name is unequal too, and is dropped before its JSON is parsed.
  if (!event || event->name != T::name) return std::nullopt;
  std::optional<T> out = decoded<T>(*event);
  if (!out || out->type != T::name) return std::nullopt;
  return out;
}

}  // namespace

HubEvent HubEvent::fromJSON(const nlohmann::json& value) {
  J::requireObject(value, "hub event");
  const nlohmann::json* request = J::member(value, "request");
  if (!request) throw DecodeError("\"request\": missing");
  const std::string type = J::requiredString(value, "type");
  // An unknown type still needs a request that decodes; otherwise the whole event fails.
  return HubEvent(fromRawValue<Kind>(type).value_or(Kind::other), VelmoRequest::fromJSON(*request));
}

std::optional<HubEvent> HubEvent::decode(const SSEItem& item) {
  const SSEItem::Event* event = item.asEvent();
  return event ? decoded<HubEvent>(*event) : std::nullopt;
}

std::optional<ConversationEvent> decodeConversationEvent(const SSEItem& item) { return named<ConversationEvent>(item); }

std::optional<ConversationForgottenEvent> decodeConversationForgottenEvent(const SSEItem& item) {
  return named<ConversationForgottenEvent>(item);
}

}  // namespace velmo
