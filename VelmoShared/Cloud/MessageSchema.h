#pragma once
// The three cloud records that mirror a conversation for the phone: its newest messages
// ("msg."), the same copy as delivery status ("mst.") and a larger snapshot ("cnv."). A record
// is named by the Mac id and the session hash, so one conversation has one record of each kind
// per Mac and the name does not reveal the session id. Each kind doubles as its sealing purpose.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmo {

// The Mac id and session hash that a conversation record's name carries.
struct ConversationRecordName {
  std::string macID;
  std::string sessionHash;
  bool operator==(const ConversationRecordName&) const = default;
};

// The name rules that the three kinds share, each under its own prefix.
namespace ConversationNames {
// Prefix + Mac id + "." + session hash; nothing for an invalid Mac id. No rule applies to the
// agent or the session id.
std::optional<std::string> make(std::string_view prefix, std::string_view macID, std::string_view agent,
                                std::string_view sessionID);
// Exactly the prefix, a valid Mac id, "." and 24 lower-case hex digits.
std::optional<ConversationRecordName> parse(std::string_view prefix, std::string_view recordName);
}  // namespace ConversationNames

template <typename Schema>
struct ConversationNaming {
  static std::optional<std::string> recordName(std::string_view macID, std::string_view agent,
                                               std::string_view sessionID) {
    return ConversationNames::make(Schema::namePrefix, macID, agent, sessionID);
  }
  // A name of another kind never parses.
  static std::optional<ConversationRecordName> parse(std::string_view recordName) {
    return ConversationNames::parse(Schema::namePrefix, recordName);
  }
};

struct MessageSchema : ConversationNaming<MessageSchema> {
  static constexpr std::string_view namePrefix = "msg.";
  static constexpr std::string_view kind = "message";
  // Messages carried by a message or status record.
  static constexpr std::size_t recordMessages = 5;
  static constexpr std::size_t sessionHashLength = 24;

  struct Field {
    static const std::set<std::string_view>& clear();
    static const std::set<std::string_view>& all();
  };

  // The first 24 lower-case hex digits of SHA-256 of agent + "|" + session id. Checks neither.
  static std::string sessionHash(std::string_view agent, std::string_view sessionID);
};

struct StatusSchema : ConversationNaming<StatusSchema> {
  static constexpr std::string_view namePrefix = "mst.";
  static constexpr std::string_view kind = "msgstatus";
};

struct SnapshotSchema : ConversationNaming<SnapshotSchema> {
  static constexpr std::string_view namePrefix = "cnv.";
  static constexpr std::string_view kind = "convsnap";
  // How a snapshot trims its conversation, and how many conversations the bridge publishes.
  static constexpr std::size_t maxMessages = 30;
  static constexpr std::size_t maxSessions = 30;
  static constexpr std::size_t maxPlaintextBytes = 64000;
};

}  // namespace velmo
