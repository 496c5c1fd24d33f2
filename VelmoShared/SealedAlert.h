#pragma once
// The cloud copy of one approval request, sealed once for every paired phone: a JSON array of
// entries {"b": base64 box, "k": key id}, ascending by key id, one entry per key id.

#include "VelmoShared/Sealed.h"
#include "VelmoShared/SealingKey.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace velmo {

struct VelmoRequest;

struct SealedAlert {
  struct Entry {
    std::string k;  // key id
    std::string b;  // sealed box, standard base64

    static Entry fromJSON(const nlohmann::json& value);
    bool operator==(const Entry&) const = default;
  };

  // Seals the request's cloud form under every key. The array is written as the phone's plain
  // decoder expects it: keys sorted ("b" before "k") and every "/" escaped as "\/".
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
