#pragma once
// Items of the hub's event stream read as typed events. A request event is known by its JSON
// alone, whatever the frame's name, and its kind is read once from the JSON's "type"; the
// conversation events need both the frame's name and the JSON's "type".

#include "VelmoBridgeCore/Hub/SSEParser.h"
#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/Conversations/ConversationEvent.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace velmo {

struct HubEvent {
  // A type this bridge does not know is other, never an error: the hub may add kinds.
  enum class Kind { created, resolved, notice, other };

  Kind kind;
  VelmoRequest request;

  HubEvent(Kind kind, VelmoRequest request) : kind(kind), request(std::move(request)) {}

  // Both keys required, "type" a string; other keys are ignored.
  static HubEvent fromJSON(const nlohmann::json& value);
  // Nothing for a comment or for data that is not such JSON.
  static std::optional<HubEvent> decode(const SSEItem& item);

  bool operator==(const HubEvent&) const = default;
};

// The hub's names of the kinds: "request.created", "request.resolved" and "notice".
template <>
struct RawValues<HubEvent::Kind> {
  static constexpr std::pair<HubEvent::Kind, std::string_view> table[] = {
      {HubEvent::Kind::created, "request.created"},
      {HubEvent::Kind::resolved, "request.resolved"},
      {HubEvent::Kind::notice, "notice"},
  };
};

// Only a "conversation.updated" frame whose JSON "type" says the same.
std::optional<ConversationEvent> decodeConversationEvent(const SSEItem& item);
// Only a "conversation.forgotten" frame whose JSON "type" says the same.
std::optional<ConversationForgottenEvent> decodeConversationForgottenEvent(const SSEItem& item);

}  // namespace velmo
