/*
 * Seals one conversation into a box for each key and opens a single box again. Both directions
 * build the bound data through aad; sealing derives the session hash from the conversation, while
 * opening takes it from the caller and checks it against the content afterwards.
 */
#include "VelmoShared/Cloud/SealedConversation.h"

#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Sealing/SealedPlaintext.h"

namespace velmo {
using SealedError = Sealed::SealedError;

Sealed::Bytes SealedConversation::aad(std::string_view keyID, std::string_view macID, std::string_view sessionHash,
                                      std::string_view purpose) {
  // The order of the four pieces is part of the format: changing it would make existing boxes
  // unreadable.
  return Sealed::purposeAAD({purpose, keyID, macID, sessionHash});
}

Sealed::Bytes SealedConversation::seal(const Conversation& conversation, std::string_view macID,
                                       std::span<const SealingKey> keys, std::string_view purpose) {
  const std::string sessionHash = MessageSchema::sessionHash(conversation.agent(), conversation.sessionID());
  return SealedArray::seal(SealedPlaintext::encode(conversation.toJSON()), keys,
                           [&](std::string_view keyID) { return aad(keyID, macID, sessionHash, purpose); });
}

Conversation SealedConversation::open(Sealed::ByteView sealed, std::string_view macID, std::string_view sessionHash,
                                      Sealed::ByteView key, std::string_view purpose) {
  auto conversation = SealedPlaintext::decode<Conversation>(SealedArray::open(
      sealed, key, [&](std::string_view keyID) { return aad(keyID, macID, sessionHash, purpose); }));
  // The bound data shows which hash the box was sealed with, not that the content fits it, so the
  // hash is computed again from the decoded agent and session id.
  if (MessageSchema::sessionHash(conversation.agent(), conversation.sessionID()) != sessionHash) {
    throw SealedError(SealedError::Code::malformed);
  }
  return conversation;
}

}  // namespace velmo
