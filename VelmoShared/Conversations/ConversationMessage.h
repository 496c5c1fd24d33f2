#pragma once
// One message of a conversation, with the delivery state of messages typed on the phone and
// the way an assistant turn ended. The phone reads and writes this JSON form as it stands.

#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

// How an assistant turn ended when it ended without a normal reply.
enum class TurnOutcome { interrupted, failed };

// The text recorded as the assistant's message for a turn that ended this way.
std::string_view fallbackText(TurnOutcome outcome) noexcept;

// Reasons that go into DeliveryStatus::reason; the field is plain text, so others pass through.
namespace DeliveryReason {
inline constexpr std::string_view sessionEnded = "session_ended";
inline constexpr std::string_view expired = "expired";
inline constexpr std::string_view restarted = "restarted";
}  // namespace DeliveryReason

class DeliveryStatus {
 public:
  enum class State { received, queued, delivered, failed };

  static constexpr std::size_t maxReasonLength = 40;

  // The reason is kept only for a failed status, cut to its first 40 characters.
  DeliveryStatus(State state, Date at, std::optional<std::string> reason = std::nullopt);

  State state() const noexcept { return state_; }
  Date at() const noexcept { return at_; }
  const std::optional<std::string>& reason() const noexcept { return reason_; }

  // Delivery only moves forward: never to the state it has, never out of delivered or failed.
  static bool canMove(std::optional<State> from, State to) noexcept;

  nlohmann::json toJSON() const;
  // Strict, and taken as stored: no cut, no dropped reason.
  static DeliveryStatus fromJSON(const nlohmann::json& value);

  bool operator==(const DeliveryStatus&) const = default;

 private:
  DeliveryStatus() = default;

  State state_ = State::received;
  Date at_;
  std::optional<std::string> reason_;
};

class ConversationMessage {
 public:
  enum class Role { assistant, user };

  // Characters of a stored assistant text, of a stored user text, of one text the phone
  // sends; bytes of a session id.
  static constexpr std::size_t maxTextLength = 8000;
  static constexpr std::size_t maxUserTextLength = 2000;
  static constexpr std::size_t maxSendLength = 4000;
  static constexpr std::size_t maxSessionIDLength = 128;
  static constexpr std::size_t maxClientIDBytes = 64;
  static constexpr std::size_t idLength = 12;
  static constexpr std::string_view idAlphabet = "abcdefghijkmnopqrstuvwxyz0123456789";

  // Never fails: an empty image list, a client id of 0 or more than 64 bytes and an outcome on
  // a user message are dropped. The text is kept as given; clipping is the caller's step.
  ConversationMessage(std::string id, std::string agent, std::string sessionID, Role role, std::string text,
                      Date createdAt, std::optional<std::vector<std::string>> images = std::nullopt,
                      std::optional<std::string> clientID = std::nullopt,
                      std::optional<DeliveryStatus> delivery = std::nullopt,
                      std::optional<TurnOutcome> outcome = std::nullopt);

  const std::string& id() const noexcept { return id_; }
  const std::string& agent() const noexcept { return agent_; }
  const std::string& sessionID() const noexcept { return sessionID_; }
  Role role() const noexcept { return role_; }
  const std::string& text() const noexcept { return text_; }
  Date createdAt() const noexcept { return createdAt_; }
  const std::optional<std::vector<std::string>>& images() const noexcept { return images_; }
  const std::optional<std::string>& clientID() const noexcept { return clientID_; }
  const std::optional<TurnOutcome>& outcome() const noexcept { return outcome_; }
  std::size_t imageCount() const noexcept { return images_ ? images_->size() : 0; }

  // The one field that changes in place, as the store moves a phone message along.
  std::optional<DeliveryStatus> delivery;

  // The text, or its first limit - 1 characters and "…" when it is longer than the limit.
  static std::string clip(std::string_view text, std::size_t limit);
  // 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_", not beginning with ".",
  // so a session id is safe in a file name and a record name.
  static bool isValidSessionID(std::string_view text) noexcept;
  // Twelve characters of idAlphabet from the secure random source.
  static std::string makeID();

  nlohmann::json toJSON() const;
  // The six core keys and "images" are strict; "clientID", "delivery" and "outcome" read as
  // absent when they are malformed. The result is normalised as when building.
  static ConversationMessage fromJSON(const nlohmann::json& value);

  bool operator==(const ConversationMessage&) const = default;

 private:
  std::string id_;
  std::string agent_;
  std::string sessionID_;
  Role role_;
  std::string text_;
  Date createdAt_;
  std::optional<std::vector<std::string>> images_;
  std::optional<std::string> clientID_;
  std::optional<TurnOutcome> outcome_;
};

template <>
struct RawValues<TurnOutcome> {
  static constexpr std::pair<TurnOutcome, std::string_view> table[] = {
      {TurnOutcome::interrupted, "interrupted"},
      {TurnOutcome::failed, "failed"},
  };
};

template <>
struct RawValues<DeliveryStatus::State> {
  static constexpr std::pair<DeliveryStatus::State, std::string_view> table[] = {
      {DeliveryStatus::State::received, "received"},
      {DeliveryStatus::State::queued, "queued"},
      {DeliveryStatus::State::delivered, "delivered"},
      {DeliveryStatus::State::failed, "failed"},
  };
};

template <>
struct RawValues<ConversationMessage::Role> {
  static constexpr std::pair<ConversationMessage::Role, std::string_view> table[] = {
      {ConversationMessage::Role::assistant, "assistant"},
      {ConversationMessage::Role::user, "user"},
  };
};

}  // namespace velmo
