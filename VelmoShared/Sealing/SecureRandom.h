#pragma once
// The system's secure random source (getrandom). Never fails: a machine without one cannot
// run the hub safely, so the process ends instead.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmo::SecureRandom {

void fill(std::span<std::uint8_t> out) noexcept;
std::vector<std::uint8_t> bytes(std::size_t count);
std::uint64_t next() noexcept;
// A uniform draw in [0, bound) without modulo bias; 0 when the bound is 0.
std::uint64_t uniform(std::uint64_t bound) noexcept;
// As many such draws as `out` holds, from one read of the source (plus one per rare redraw).
void uniform(std::uint64_t bound, std::span<std::uint64_t> out) noexcept;

}  // namespace velmo::SecureRandom
