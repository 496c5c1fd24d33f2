#pragma once
// One paired phone as the Mac keeps it in "pairings.json": the key id, a label, the shared
// 32-byte key and when it was made. Text forms show the id and name, never the key.

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace velmo {

struct Pairing {
  std::string id;  // key id of `key`
  std::string name;
  std::vector<std::uint8_t> key;
  Date createdAt;

  // {"createdAt", "id", "key" (standard base64), "name"}.
  nlohmann::json toJSON() const;
  // Strict: every key is required; throws DecodeError.
  static Pairing fromJSON(const nlohmann::json& value);

  std::string description() const;
  bool operator==(const Pairing&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pairing& pairing);

}  // namespace velmo
