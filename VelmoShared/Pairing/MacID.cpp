/*
 * Makes, checks and derives the short id of a Mac.
 */
#include "VelmoShared/Pairing/MacID.h"

#include "VelmoShared/Coding/Hex.h"
#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/Text/Text.h"

#include <array>

namespace velmo::MacID {

std::string make() {
  // Each byte becomes two characters, so length 8 takes 4 bytes: 0a ff 10 03 gives "0aff1003".
  std::array<std::uint8_t, length / 2> bytes{};
  SecureRandom::fill(bytes);
  return Hex::lower(bytes);
}

bool isValid(std::string_view text) noexcept { return Hex::isLower(text, length); }

std::string fallback(std::string_view keyID) { return Text::prefix(keyID, length); }

}  // namespace velmo::MacID
