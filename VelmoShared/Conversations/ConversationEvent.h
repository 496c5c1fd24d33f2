#pragma once
// The hub's event-stream announcements about conversations: one changed (with the whole
// record, not a difference) or one forgotten.

#include "VelmoShared/Conversations/Conversation.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace velmo {

struct ConversationEvent {
  static constexpr std::string_view name = "conversation.updated";

  // Always `name` when built here; a decoded event keeps whatever it was sent.
  std::string type;
  Conversation conversation;

  explicit ConversationEvent(Conversation conversation);

  // "event: conversation.updated\ndata: " + the event's compact JSON + "\n\n", whatever
  // `type` holds.
  std::string sseFrame() const;

  nlohmann::json toJSON() const;
  // Both keys required; "type" may be any text.
  static ConversationEvent fromJSON(const nlohmann::json& value);

  bool operator==(const ConversationEvent&) const = default;

 private:
  ConversationEvent(std::string type, Conversation conversation);
};

struct ConversationForgottenEvent {
  static constexpr std::string_view name = "conversation.forgotten";

  std::string type;
  std::string agent;
  std::string sessionID;

  ConversationForgottenEvent(std::string agent, std::string sessionID);

  // "event: conversation.forgotten\ndata: " + the event's compact JSON + "\n\n".
  std::string sseFrame() const;

  nlohmann::json toJSON() const;
  // All three keys required; "type" may be any text.
  static ConversationForgottenEvent fromJSON(const nlohmann::json& value);

  bool operator==(const ConversationForgottenEvent&) const = default;

 private:
  ConversationForgottenEvent(std::string type, std::string agent, std::string sessionID);
};

}  // namespace velmo
