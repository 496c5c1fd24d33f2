#pragma once
// The Mac id: 8 lower-case hex characters that name one Mac in pairing links, cloud record
// names and purpose strings.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmo::MacID {

inline constexpr std::size_t length = 8;

// Four bytes from the secure random source as hex.
std::string make();
// Exactly 8 bytes, each a digit or "a"-"f"; upper-case digits make an id invalid.
bool isValid(std::string_view text) noexcept;
// The Mac id of a link that carries none: the first 8 characters of its key id.
std::string fallback(std::string_view keyID);

}  // namespace velmo::MacID
