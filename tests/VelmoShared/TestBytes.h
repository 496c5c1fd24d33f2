/*
 * Turns hex and text into byte vectors and back, and builds keys of one repeated byte whose size
 * can be set wrong on purpose.
 */
#pragma once
// Byte helpers for the sealing tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::test {

inline std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Digits must be 0-9 or lower-case a-f: "7f" gives 7 * 16 + 15 = 127.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string digits;
  for (const char c : hex) {
    if (c != ' ' && c != '\n' && c != ':') digits += c;
  }
  // Works on pairs, so an odd last digit is dropped.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  }
  return out;
}

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A key of 32 bytes, all of one value.
inline std::vector<std::uint8_t> key(std::uint8_t fill, std::size_t size = 32) { return std::vector<std::uint8_t>(size, fill); }

}  // namespace velmo::test
