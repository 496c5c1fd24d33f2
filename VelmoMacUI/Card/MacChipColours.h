#pragma once
// The fixed colour pairs of the card's chips: the same in the light and the dark appearance.

#include "VelmoShared/Requests/CommandRisk.h"

#include <cstdint>
#include <string_view>

namespace velmo::MacChipColours {

struct Pair {
  std::uint32_t ink = 0;   // text and symbol, 0xRRGGBB
  std::uint32_t fill = 0;  // the shape behind them

  bool operator==(const Pair&) const = default;
};

Pair risk(CommandRisk::Level level) noexcept;
// Amber on near-black, the inverse of the medium-risk pair.
inline constexpr Pair hiddenCharacters{0xFFB547, 0x1E1A17};

// The symbol of the risk badge of a level.
std::string_view riskSymbol(CommandRisk::Level level) noexcept;

}  // namespace velmo::MacChipColours
