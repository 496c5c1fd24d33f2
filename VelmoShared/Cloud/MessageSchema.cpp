/*
 * Builds the sealed alert records that carry a conversation, and makes and parses their names.
 * Each of the three AlertRecord factories trims the conversation, asks its schema for the name,
 * and leaves the checks, the sealing and the readable fields to conversationRecord. The session
 * enters a name only as a hash, so parsing gives back the Mac id and that hash, not the session
 * id. Without a valid Mac id, a readable agent, a message or a successful sealing, a factory
 * returns nothing.
 */
#include "VelmoShared/Cloud/MessageSchema.h"

#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Crypto/Crypto.h"
#include "VelmoShared/Coding/Hex.h"
#include "VelmoShared/Pairing/MacID.h"
#include "VelmoShared/Cloud/RecordName.h"
#include "VelmoShared/Cloud/SealedConversation.h"
#include "VelmoShared/Text/Text.h"

#include <span>

namespace velmo {
using Field = AlertSchema::Field;

namespace {

// The record of an already trimmed copy, sealed for every key with the kind as purpose.
std::optional<AlertRecord> conversationRecord(const Conversation& copy, std::optional<std::string> name,
                                              std::string_view kind, Date createdAt, std::span<const SealingKey> keys,
                                              std::string_view macID) {
  // The name is empty when the Mac id is invalid. Checking it here, before any sealing, is also
  // what makes the later dereference of name valid.
  if (!ConversationAgent::isReadable(copy.agent()) || copy.messages.empty() || !name) return std::nullopt;
  AlertRecord::Fields fields;
  try {
    fields.emplace(Field::sealed, AlertFieldValue::bytes(SealedConversation::seal(copy, macID, keys, kind)));
  } catch (const Sealed::SealedError&) {
    // A copy that cannot be sealed gives no record at all, rather than one with only its readable
    // fields. Exceptions of other types pass through to the caller.
    return std::nullopt;
  }
  fields.emplace(Field::agent, AlertFieldValue::string(Text::prefix(copy.agent(), AlertSchema::maxLabelLength)));
  fields.emplace(Field::kind, AlertFieldValue::string(std::string(kind)));
  fields.emplace(Field::createdAt, AlertFieldValue::date(createdAt));
  return AlertRecord(std::move(*name), std::move(fields), velmo::keyIDs(keys));
}

}  // namespace

const std::set<std::string_view>& MessageSchema::Field::clear() {
  static const std::set<std::string_view> fields{AlertSchema::Field::agent, AlertSchema::Field::kind,
                                                 AlertSchema::Field::createdAt};
  return fields;
}

const std::set<std::string_view>& MessageSchema::Field::all() {
  static const std::set<std::string_view> fields{AlertSchema::Field::agent, AlertSchema::Field::kind,
                                                 AlertSchema::Field::createdAt, AlertSchema::Field::sealed};
  return fields;
}

std::string MessageSchema::sessionHash(std::string_view agent, std::string_view sessionID) {
  const std::string key = Conversation::key(agent, sessionID);
  const auto digest = Crypto::sha256(Sealed::utf8(key));
  // Two hex digits stand for one byte, so a length of 24 takes the first 12 of the digest's 32
  // bytes.
  return Hex::lower(std::span(digest).first(sessionHashLength / 2));
}

namespace ConversationNames {

std::optional<std::string> make(std::string_view prefix, std::string_view macID, std::string_view agent,
                                std::string_view sessionID) {
  if (!MacID::isValid(macID)) return std::nullopt;
  return RecordName::join(prefix, {macID, MessageSchema::sessionHash(agent, sessionID)});
}

std::optional<ConversationRecordName> parse(std::string_view prefix, std::string_view recordName) {
  const auto segments = RecordName::segments(recordName, prefix);
  // A name such as "msg.a.b.c" splits into three segments and is refused here. The segments are
  // views into recordName, so the result copies them and may outlive it.
  if (!segments || segments->size() != 2) return std::nullopt;
  const auto macID = (*segments)[0];
  const auto sessionHash = (*segments)[1];
  if (!MacID::isValid(macID) || !Hex::isLower(sessionHash, MessageSchema::sessionHashLength)) return std::nullopt;
  return ConversationRecordName{std::string(macID), std::string(sessionHash)};
}

}  // namespace ConversationNames

std::optional<AlertRecord> AlertRecord::conversation(const Conversation& conversation, std::span<const SealingKey> keys,
                                                     std::string_view macID) {
  const Conversation copy = conversation.latest(MessageSchema::recordMessages);
  // The date is updatedAt of the whole conversation, whereas status and snapshot records take
  // freshness() of the trimmed copy.
  return conversationRecord(copy, MessageSchema::recordName(macID, copy.agent(), copy.sessionID()),
                            MessageSchema::kind, conversation.updatedAt, keys, macID);
}

std::optional<AlertRecord> AlertRecord::status(const Conversation& conversation, std::span<const SealingKey> keys,
                                               std::string_view macID) {
  const Conversation copy = conversation.latest(MessageSchema::recordMessages);
  return conversationRecord(copy, StatusSchema::recordName(macID, copy.agent(), copy.sessionID()), StatusSchema::kind,
                            copy.freshness(), keys, macID);
}

std::optional<AlertRecord> AlertRecord::snapshot(const Conversation& conversation, std::span<const SealingKey> keys,
                                                 std::string_view macID) {
  // Passes a limit on messages (30) and one on plaintext bytes (64,000), where the other two
  // factories pass just a count of 5.
  const Conversation copy = conversation.forSnapshot(SnapshotSchema::maxMessages, SnapshotSchema::maxPlaintextBytes);
  return conversationRecord(copy, SnapshotSchema::recordName(macID, copy.agent(), copy.sessionID()),
                            SnapshotSchema::kind, copy.freshness(), keys, macID);
}

}  // namespace velmo
