#pragma once
// The backdrop that the tray app's panel, tiles and buttons are drawn on, and the rule that
// picks it from the desktop's accessibility settings.

#include "VelmoShared/Coding/RawValue.h"

#include <optional>

namespace velmo {

enum class MacSurface { glass, material, opaque };

namespace MacSurfaces {

// No desktop here has the system glass effect.
inline constexpr bool glassAvailable = false;

// Opaque when transparency is to be reduced or contrast increased; else glass where it exists,
// else the material.
MacSurface choose(bool glassAvailable, bool reduceTransparency, bool increaseContrast) noexcept;

// The surface in force: an override wins over the accessibility settings, except that glass
// falls back to the material where it does not exist.
MacSurface resolved(std::optional<MacSurface> override, bool reduceTransparency, bool increaseContrast) noexcept;

}  // namespace MacSurfaces

template <>
struct RawValues<MacSurface> {
  static constexpr std::pair<MacSurface, std::string_view> table[] = {
      {MacSurface::glass, "glass"}, {MacSurface::material, "material"}, {MacSurface::opaque, "opaque"}};
};

}  // namespace velmo
