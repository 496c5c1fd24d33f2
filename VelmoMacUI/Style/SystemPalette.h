#pragma once
// The few system colours the settings window tints its tiles with, beside the brand colours of
// MacTheme: our own values, the same in light and dark.

#include "VelmoMacUI/Style/MacColour.h"

namespace velmo::SystemPalette {

inline constexpr MacColour grey = MacColour::rgb(0x8A8D94);
inline constexpr MacColour blue = MacColour::rgb(0x1F7AEB);
inline constexpr MacColour cyan = MacColour::rgb(0x36B2DE);
inline constexpr MacColour indigo = MacColour::rgb(0x5A56D4);

}  // namespace velmo::SystemPalette
