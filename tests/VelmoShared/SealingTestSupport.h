#pragma once
// Byte helpers and the error catcher of the sealing tests.

#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Sealing/SealingKey.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::test {

inline std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string digits;
  for (const char c : hex) {
    if (c != ' ' && c != '\n' && c != ':') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  }
  return out;
}

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A key of 32 bytes, all of one value.
inline std::vector<std::uint8_t> key(std::uint8_t fill, std::size_t size = 32) { return std::vector<std::uint8_t>(size, fill); }

// The sealing key of key(fill).
inline SealingKey sealingKey(std::uint8_t fill) { return *SealingKey::make(key(fill)); }

// The case of the SealedError that the operation throws; nothing when it throws none.
template <typename F>
std::optional<Sealed::SealedError::Code> failure(F&& operation) {
  try {
    operation();
  } catch (const Sealed::SealedError& e) {
    return e.code;
  }
  return std::nullopt;
}

}  // namespace velmo::test
