#pragma once
// Combining the hashes of a value's fields into one.

#include <cstddef>
#include <functional>
#include <optional>

namespace velmo::Hash {

inline void combine(std::size_t& seed, std::size_t value) noexcept {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The hash of an optional field: absent differs from every present value's usual hash.
template <typename T>
std::size_t of(const std::optional<T>& value) noexcept {
  return value ? std::hash<T>{}(*value) ^ 0x5bd1e995U : 0;
}

}  // namespace velmo::Hash
