#include "VelmoShared/Conversations/ConversationMessage.h"

#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

std::string_view fallbackText(TurnOutcome outcome) noexcept {
  switch (outcome) {
    case TurnOutcome::interrupted:
      return "Stopped before replying (interrupted).";
    case TurnOutcome::failed:
      return "Could not reply (error).";
  }
  return {};
}

DeliveryStatus::DeliveryStatus(State state, Date at, std::optional<std::string> reason) : state_(state), at_(at) {
  if (state == State::failed && reason) reason_ = Text::prefix(*reason, maxReasonLength);
}

bool DeliveryStatus::canMove(std::optional<State> from, State to) noexcept {
  if (!from) return true;
  // The states are declared in the order a message moves through them; failed may end any
  // move that is not final yet.
  if (*from == State::delivered || *from == State::failed) return false;
  return static_cast<int>(to) > static_cast<int>(*from);
}

json DeliveryStatus::toJSON() const {
  json out = json::object();
  out["state"] = std::string(rawValue(state_));
  out["at"] = J::formatDate(at_);
  if (reason_) out["reason"] = *reason_;
  return out;
}

DeliveryStatus DeliveryStatus::fromJSON(const json& value) {
  J::requireObject(value, "delivery");
  DeliveryStatus status;
  status.state_ = J::requiredEnum<State>(value, "state");
  status.at_ = J::requiredDate(value, "at");
  status.reason_ = J::optionalString(value, "reason");
  return status;
}

ConversationMessage::ConversationMessage(std::string id, std::string agent, std::string sessionID, Role role,
                                         std::string text, Date createdAt,
                                         std::optional<std::vector<std::string>> images,
                                         std::optional<std::string> clientID, std::optional<DeliveryStatus> delivery,
                                         std::optional<TurnOutcome> outcome)
    : delivery(std::move(delivery)),
      id_(std::move(id)),
      agent_(std::move(agent)),
      sessionID_(std::move(sessionID)),
      role_(role),
      text_(std::move(text)),
      createdAt_(createdAt) {
  if (images && !images->empty()) images_ = std::move(images);
  if (clientID && !clientID->empty() && clientID->size() <= maxClientIDBytes) clientID_ = std::move(clientID);
  if (role == Role::assistant) outcome_ = outcome;
}

std::string ConversationMessage::clip(std::string_view text, std::size_t limit) { return Text::clip(text, limit); }

bool ConversationMessage::isValidSessionID(std::string_view text) noexcept {
  if (text.empty() || text.size() > maxSessionIDLength || text.front() == '.') return false;
  for (const char c : text) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string ConversationMessage::makeID() {
  std::string id;
  id.reserve(idLength);
  for (std::size_t i = 0; i < idLength; ++i) id.push_back(idAlphabet[SecureRandom::uniform(idAlphabet.size())]);
  return id;
}

json ConversationMessage::toJSON() const {
  json out = json::object();
  out["id"] = id_;
  out["agent"] = agent_;
  out["sessionID"] = sessionID_;
  out["role"] = std::string(rawValue(role_));
  out["text"] = text_;
  out["createdAt"] = J::formatDate(createdAt_);
  if (images_) out["images"] = *images_;
  if (clientID_) out["clientID"] = *clientID_;
  if (delivery) out["delivery"] = delivery->toJSON();
  if (outcome_) out["outcome"] = std::string(rawValue(*outcome_));
  return out;
}

ConversationMessage ConversationMessage::fromJSON(const json& value) {
  J::requireObject(value, "message");
  std::optional<DeliveryStatus> delivery;
  if (const json* stored = J::member(value, "delivery")) {
    try {
      delivery = DeliveryStatus::fromJSON(*stored);
    } catch (const DecodeError&) {
      // A status this reader cannot take reads as none; the message itself stays readable.
    }
  }
  std::optional<TurnOutcome> outcome;
  if (const auto raw = J::stringValue(value, "outcome")) outcome = fromRawValue<TurnOutcome>(*raw);
  return ConversationMessage(
      J::requiredString(value, "id"), J::requiredString(value, "agent"), J::requiredString(value, "sessionID"),
      J::requiredEnum<Role>(value, "role"), J::requiredString(value, "text"), J::requiredDate(value, "createdAt"),
      J::optionalStrings(value, "images"), J::stringValue(value, "clientID"), std::move(delivery), outcome);
}

}  // namespace velmo
