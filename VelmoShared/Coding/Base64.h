#pragma once
// Standard base64 with padding. Decoding is strict: the length is a multiple of four, every
// character is of the alphabet, padding only at the end, and unused bits are zero.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::Base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace velmo::Base64
