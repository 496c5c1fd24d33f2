#pragma once
// One plaintext sealed once for every paired phone: a JSON array of entries {"b": base64 box,
// "k": key id}, ascending by key id, one entry per key id. The cloud copies of requests and
// conversations share this form; only their associated data differs.

#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Sealing/SealingKey.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::SealedArray {

struct Entry {
  std::string k;  // key id
  std::string b;  // sealed box, standard base64

  static Entry fromJSON(const nlohmann::json& value);
  bool operator==(const Entry&) const = default;
};

// The associated data of the box made for one key id.
using AADForKey = std::function<Sealed::Bytes(std::string_view keyID)>;

// Of several keys with one id, the first in the caller's order seals. The array is written as
// the phone's plain decoder expects it: keys sorted ("b" before "k") and every "/" as "\/".
// Passes on the sealing error of any key.
Sealed::Bytes seal(Sealed::ByteView plaintext, std::span<const SealingKey> keys, const AADForKey& aad);
// The plaintext of the first entry of this key's id: `malformed` when the bytes are not an
// array of entries, `undecryptable` without such an entry or with a box that is not base64,
// and the box's own error otherwise.
Sealed::Bytes open(Sealed::ByteView sealed, Sealed::ByteView key, const AADForKey& aad);
// Nothing when the bytes are not a JSON array of entries.
std::optional<std::vector<Entry>> entries(Sealed::ByteView sealed);

}  // namespace velmo::SealedArray
