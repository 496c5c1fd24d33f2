#pragma once
// The app's two brand colours: the orange accent and the dark ink drawn on it.

#include <cstdint>

namespace velmo::MacTheme {

inline constexpr std::uint32_t accent = 0xFF7A1A;
inline constexpr std::uint32_t onAccent = 0x1E1A17;

}  // namespace velmo::MacTheme
