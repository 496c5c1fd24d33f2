#pragma once
// The result records of successful sealed LAN responses, one per operation. The hub builds and
// encodes them; the phone-side client decodes them with the same definitions. Required keys are
// always written and must be present (not null) when read; optional ones are left out when
// absent and read leniently as to presence, strictly as to type.

#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Start/StartOptions.h"
#include "VelmoShared/Conversations/SendStatus.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

// Who the hub is, and what the phone may start on it.
struct RemoteHello {
  std::string mac;      // the computer's display name
  std::string version;  // the hub's version
  std::optional<std::string> macID;
  std::optional<RelaySettings> relay;
  // Whether something on the computer waits for the user.
  std::optional<bool> needsAttention{};
  // Absent when the hub runs without a starter.
  std::optional<StartOptions> start{};

  nlohmann::json toJSON() const;
  static RemoteHello fromJSON(const nlohmann::json& value);
  bool operator==(const RemoteHello&) const = default;
};

struct RemoteList {
  std::vector<VelmoRequest> requests;

  nlohmann::json toJSON() const;
  static RemoteList fromJSON(const nlohmann::json& value);
  bool operator==(const RemoteList&) const = default;
};

struct RemoteAnswered {
  VelmoRequest request;  // as the store holds it after the answer

  nlohmann::json toJSON() const;
  static RemoteAnswered fromJSON(const nlohmann::json& value);
  bool operator==(const RemoteAnswered&) const = default;
};

// One logged request event.
struct RemoteEvent {
  std::int64_t seq = 0;
  std::string type;  // "request.created", "request.resolved" or "notice"
  VelmoRequest request;

  nlohmann::json toJSON() const;
  static RemoteEvent fromJSON(const nlohmann::json& value);
  bool operator==(const RemoteEvent&) const = default;
};

struct RemotePoll {
  std::int64_t cursor = 0;  // sent back as the next poll's cursor
  std::vector<RemoteEvent> events;
  // The conversation store's version, when the poll asked for it and the hub keeps conversations.
  std::optional<std::int64_t> messages;

  nlohmann::json toJSON() const;
  static RemotePoll fromJSON(const nlohmann::json& value);
  bool operator==(const RemotePoll&) const = default;
};

struct RemoteConversations {
  std::vector<Conversation> conversations;  // each cut to its newest message
  std::int64_t version = 0;

  nlohmann::json toJSON() const;
  static RemoteConversations fromJSON(const nlohmann::json& value);
  bool operator==(const RemoteConversations&) const = default;
};

struct RemoteConversation {
  Conversation conversation;

  nlohmann::json toJSON() const;
  static RemoteConversation fromJSON(const nlohmann::json& value);
  bool operator==(const RemoteConversation&) const = default;
};

struct RemoteMarkedRead {
  std::optional<Date> lastReadAt;

  nlohmann::json toJSON() const;
  static RemoteMarkedRead fromJSON(const nlohmann::json& value);
  bool operator==(const RemoteMarkedRead&) const = default;
};

struct RemoteForgotten {
  bool forgotten = false;

  nlohmann::json toJSON() const;
  static RemoteForgotten fromJSON(const nlohmann::json& value);
  bool operator==(const RemoteForgotten&) const = default;
};

struct RemoteSent {
  SendStatus status = SendStatus::queued;

  nlohmann::json toJSON() const;
  static RemoteSent fromJSON(const nlohmann::json& value);
  bool operator==(const RemoteSent&) const = default;
};

// The live-activity pusher's answer to the phone's push tokens.
struct RemoteLiveTokensAck {
  bool stored = false;
  bool push = false;  // whether the hub can push at all (APNs is configured)

  nlohmann::json toJSON() const;
  static RemoteLiveTokensAck fromJSON(const nlohmann::json& value);
  bool operator==(const RemoteLiveTokensAck&) const = default;
};

// The result type of a failed response: never written, since a failure has no result.
struct NoResult {
  nlohmann::json toJSON() const;
  static NoResult fromJSON(const nlohmann::json& value);
  bool operator==(const NoResult&) const = default;
};

}  // namespace velmo
