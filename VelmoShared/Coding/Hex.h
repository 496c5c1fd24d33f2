#pragma once
// Lower-case hexadecimal, the form of every id this system derives from bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmo::Hex {

// Two lower-case hex digits per byte, in order.
std::string lower(std::span<const std::uint8_t> bytes);
// True when the text has exactly `length` bytes, each one of "0"-"9" or "a"-"f".
bool isLower(std::string_view text, std::size_t length) noexcept;

}  // namespace velmo::Hex
