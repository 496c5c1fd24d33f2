/*
 * Makes keys only through a length check and derives the id from the same bytes, so the two cannot
 * disagree.
 */
#include "VelmoShared/Sealing/SealingKey.h"

#include "VelmoShared/Sealing/Sealed.h"

#include <algorithm>
#include <ostream>

namespace velmo {

std::optional<SealingKey> SealingKey::make(std::span<const std::uint8_t> key) {
  // Has to come first: the copy below writes key.size() bytes into a 32-byte array and checks no
  // bound itself.
  if (key.size() != Sealed::keyBytes) return std::nullopt;
  std::array<std::uint8_t, 32> bytes{};
  std::copy(key.begin(), key.end(), bytes.begin());
  return SealingKey(Sealed::keyID(key), bytes);
}

std::string SealingKey::description() const { return "SealingKey(keyID: " + keyID_ + ")"; }

std::ostream& operator<<(std::ostream& out, const SealingKey& key) { return out << key.description(); }

std::set<std::string> keyIDs(std::span<const SealingKey> keys) {
  std::set<std::string> ids;
  for (const auto& key : keys) ids.insert(key.keyID());
  return ids;
}

}  // namespace velmo
