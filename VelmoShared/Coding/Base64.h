#pragma once
// Standard base64 with padding, and its URL-safe alphabet without padding. Decoding is strict:
// every character is of the alphabet, padding only where due and only at the end, and unused
// bits are zero, so each byte string has one text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::Base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// URL-safe base64: "-" and "_" in place of "+" and "/", no "=" padding.
std::string encodeURL(std::span<const std::uint8_t> bytes);
// Refuses padding, "+", "/", white space and a length of 4n+1.
std::optional<std::vector<std::uint8_t>> decodeURL(std::string_view text);

}  // namespace velmo::Base64
