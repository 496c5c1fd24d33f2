#pragma once
// A conversation sealed once for every paired phone, in the form of SealedArray. Each box is
// bound to its purpose, key, Mac and session, so a status box never reads as a message box and
// a conversation never reads under another session's record.

#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Sealing/SealedArray.h"
#include "VelmoShared/Sealing/SealingKey.h"

#include <span>
#include <string_view>

namespace velmo {

class Conversation;

struct SealedConversation {
  using Entry = SealedArray::Entry;

  // Throws the sealing error of a key that is not 32 bytes; "[]" for no keys.
  static Sealed::Bytes seal(const Conversation& conversation, std::string_view macID, std::span<const SealingKey> keys,
                            std::string_view purpose);
  // The conversation in this key's box; `malformed` also when it belongs to another session
  // than `sessionHash` names.
  static Conversation open(Sealed::ByteView sealed, std::string_view macID, std::string_view sessionHash,
                           Sealed::ByteView key, std::string_view purpose);
  // "velmo-v1|" + purpose + "|" + key id + "|" + Mac id + "|" + session hash
  static Sealed::Bytes aad(std::string_view keyID, std::string_view macID, std::string_view sessionHash,
                           std::string_view purpose);
};

}  // namespace velmo
