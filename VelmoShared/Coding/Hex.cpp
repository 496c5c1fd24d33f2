/*
 * Writes bytes as lower-case hex and checks text for that form, so the output for n bytes passes
 * isLower with length 2n.
 */
#include "VelmoShared/Coding/Hex.h"

namespace velmo::Hex {

std::string lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High half first, zeros kept: 0x0A gives "0a".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

bool isLower(std::string_view text, std::size_t length) noexcept {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace velmo::Hex
