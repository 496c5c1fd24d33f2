#pragma once
// One agent session seen as a chat, as the hub stores it and the phone reads it. Only the
// conversation store changes a conversation; readers get copies passed through
// withMessaging() and, where only the newest messages are wanted, latest().

#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

struct MessagingSettings;

// Whether the agent is busy with a turn, and since when.
struct SessionActivity {
  enum class State { working, done };

  State state = State::working;
  Date since;

  nlohmann::json toJSON() const;
  static SessionActivity fromJSON(const nlohmann::json& value);

  bool operator==(const SessionActivity&) const = default;
};

class Conversation {
 public:
  Conversation(std::string agent, std::string sessionID, std::optional<std::string> title,
               std::optional<std::string> cwd, Date updatedAt, std::vector<ConversationMessage> messages, bool canSend,
               std::optional<SessionActivity> activity = std::nullopt, std::optional<Date> lastReadAt = std::nullopt,
               std::optional<std::string> sendSupport = std::nullopt);

  // agent + "|" + sessionID, nothing escaped; the store keys conversations by it.
  static std::string key(std::string_view agent, std::string_view sessionID);
  std::string id() const { return key(agent_, sessionID_); }

  const std::string& agent() const noexcept { return agent_; }
  const std::string& sessionID() const noexcept { return sessionID_; }

  std::optional<std::string> title;
  std::optional<std::string> cwd;
  Date updatedAt;
  // Oldest first, newest last.
  std::vector<ConversationMessage> messages;
  bool canSend = false;
  std::optional<SessionActivity> activity;
  std::optional<Date> lastReadAt;
  // Raw MessageDelivery text; any value is kept, an unknown one reads as none.
  std::optional<std::string> sendSupport;
  // Phone messages waiting in the hub's queue for this session.
  std::optional<std::int64_t> queued;
  std::optional<std::string> startID;
  std::optional<bool> listening;
  std::optional<Date> listeningAt;

  MessageDelivery delivery() const noexcept;
  // The copy handed to readers: canSend from the settings, sendSupport from the agent.
  Conversation withMessaging(const MessagingSettings& settings) const;
  // A copy with only the newest max(count, 0) messages.
  Conversation latest(std::ptrdiff_t count) const;
  // The newest maxMessages messages, then fewer, dropped oldest first in proportion to the
  // excess, until the JSON form fits maxBytes; never below one message when it had one.
  Conversation forSnapshot(std::ptrdiff_t maxMessages, std::ptrdiff_t maxBytes) const;
  // Two copies of one conversation combined: the fresher one's fields (this one's on a tie),
  // the messages of both by id with the fresher one's version, ordered by date and id, and the
  // later updatedAt. Another conversation's copy leaves this one unchanged.
  Conversation merging(const Conversation& other) const;

  // True when the newest message is the assistant's and falls in a whole second after both the
  // stored read mark and the reader's own; a conversation never marked read is never unread.
  bool isUnread(std::optional<Date> readLocally) const;
  std::optional<ConversationMessage> lastMessage() const;
  std::optional<Date> lastAssistantAt() const;
  // The title when it shows anything, else the working folder's display name, else absent.
  std::optional<std::string> displayTitle() const;
  // The latest change: updatedAt, the activity's start, listeningAt, every delivery move.
  Date freshness() const;
  // The start of the current working state; absent when done or answered since.
  std::optional<Date> workingSince() const;

  // At least one scalar that is neither white space nor invisible.
  static bool isVisible(std::string_view text);
  static bool isInvisible(char32_t scalar) noexcept;

  nlohmann::json toJSON() const;
  // Strict throughout: a present optional of the wrong type, or one message that does not
  // decode, fails the whole conversation.
  static Conversation fromJSON(const nlohmann::json& value);

  bool operator==(const Conversation&) const = default;

 private:
  std::string agent_;
  std::string sessionID_;
};

template <>
struct RawValues<SessionActivity::State> {
  static constexpr std::pair<SessionActivity::State, std::string_view> table[] = {
      {SessionActivity::State::working, "working"},
      {SessionActivity::State::done, "done"},
  };
};

}  // namespace velmo

template <>
struct std::hash<velmo::SessionActivity> {
  std::size_t operator()(const velmo::SessionActivity& activity) const noexcept;
};
