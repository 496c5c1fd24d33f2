#include "VelmoShared/Conversations/ConversationEvent.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

ConversationEvent::ConversationEvent(Conversation conversation) : type(name), conversation(std::move(conversation)) {}

ConversationEvent::ConversationEvent(std::string type, Conversation conversation)
    : type(std::move(type)), conversation(std::move(conversation)) {}

std::string ConversationEvent::sseFrame() const { return J::eventFrame(name, toJSON()); }

json ConversationEvent::toJSON() const { return json{{"type", type}, {"conversation", conversation.toJSON()}}; }

ConversationEvent ConversationEvent::fromJSON(const json& value) {
  J::requireObject(value, "conversation event");
  const json* stored = J::member(value, "conversation");
  if (!stored) throw DecodeError("\"conversation\": missing");
  std::string type = J::requiredString(value, "type");
  return ConversationEvent(std::move(type), Conversation::fromJSON(*stored));
}

ConversationForgottenEvent::ConversationForgottenEvent(std::string agent, std::string sessionID)
    : type(name), agent(std::move(agent)), sessionID(std::move(sessionID)) {}

ConversationForgottenEvent::ConversationForgottenEvent(std::string type, std::string agent, std::string sessionID)
    : type(std::move(type)), agent(std::move(agent)), sessionID(std::move(sessionID)) {}

std::string ConversationForgottenEvent::sseFrame() const { return J::eventFrame(name, toJSON()); }

json ConversationForgottenEvent::toJSON() const {
  return json{{"type", type}, {"agent", agent}, {"sessionID", sessionID}};
}

ConversationForgottenEvent ConversationForgottenEvent::fromJSON(const json& value) {
  J::requireObject(value, "forgotten event");
  return ConversationForgottenEvent(J::requiredString(value, "type"), J::requiredString(value, "agent"),
                                    J::requiredString(value, "sessionID"));
}

}  // namespace velmo
