#pragma once
// The system's secure random source (getrandom). Never fails: a machine without one cannot
// run the hub safely, so the process ends instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmo::SecureRandom {

void fill(std::span<std::uint8_t> out) noexcept;
std::vector<std::uint8_t> bytes(std::size_t count);
std::uint64_t next() noexcept;
// A uniform draw in [0, bound) without modulo bias; 0 when the bound is 0.
std::uint64_t uniform(std::uint64_t bound) noexcept;
// As many such draws as `out` holds, from one read of the source (plus one per rare redraw).
void uniform(std::uint64_t bound, std::span<std::uint64_t> out) noexcept;

// A random (version 4) UUID.
std::array<std::uint8_t, 16> uuid() noexcept;
// Its canonical text: 36 characters, hex digits in groups of 8, 4, 4, 4 and 12 joined by "-".
std::string uuidString(bool upperCase);

}  // namespace velmo::SecureRandom
