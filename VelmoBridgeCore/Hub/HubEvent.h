#pragma once
// Items of the hub's event stream read as typed events. A request event is known by its JSON
// alone, whatever the frame's name; the conversation events need both the frame's name and
// the JSON's "type".

#include "VelmoBridgeCore/Hub/SSEParser.h"
#include "VelmoShared/Conversations/ConversationEvent.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace velmo {

struct HubEvent {
  std::string type;  // "request.created", "request.resolved" or "notice"
  VelmoRequest request;

  HubEvent(std::string type, VelmoRequest request) : type(std::move(type)), request(std::move(request)) {}

  // Both keys required; other keys are ignored.
  static HubEvent fromJSON(const nlohmann::json& value);
  // Nothing for a comment or for data that is not such JSON.
  static std::optional<HubEvent> decode(const SSEItem& item);

  bool operator==(const HubEvent&) const = default;
};

// Only a "conversation.updated" frame whose JSON "type" says the same.
std::optional<ConversationEvent> decodeConversationEvent(const SSEItem& item);
// Only a "conversation.forgotten" frame whose JSON "type" says the same.
std::optional<ConversationForgottenEvent> decodeConversationForgottenEvent(const SSEItem& item);

}  // namespace velmo
