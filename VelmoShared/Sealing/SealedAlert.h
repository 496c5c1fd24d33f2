#pragma once
// The cloud copy of one approval request, sealed once for every paired phone in the form of
// SealedArray.

#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Sealing/SealedArray.h"
#include "VelmoShared/Sealing/SealingKey.h"

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace velmo {

struct VelmoRequest;

struct SealedAlert {
  using Entry = SealedArray::Entry;

  // Seals the request's cloud form under every key.
  static Sealed::Bytes seal(const VelmoRequest& request, std::string_view macID, std::span<const SealingKey> keys);
  // Opens the entry of this key; the request inside must carry `requestID`.
  static VelmoRequest open(Sealed::ByteView alert, std::string_view macID, std::string_view requestID,
                           Sealed::ByteView key);
  // The key ids of the entries; nothing when the bytes are not a JSON array of entries.
  static std::optional<std::set<std::string>> keyIDs(Sealed::ByteView alert);
  // "velmo-v1|alert|" + key id + "|" + Mac id + "|" + request id
  static Sealed::Bytes aad(std::string_view keyID, std::string_view macID, std::string_view requestID);
};

}  // namespace velmo
