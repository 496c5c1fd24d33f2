#pragma once
// The style's own named colours beside the desktop palette's, and the contrast ratio of a
// foreground on a background.

#include "VelmoMacUI/Style/MacColour.h"

#include <cstdint>

namespace velmo::MacSurfaceColours {

// Secondary text on the panel, and the warning ink, in the light and the dark appearance.
MacColour opaqueSecondaryText(bool dark) noexcept;
MacColour warningText(bool dark) noexcept;

// The WCAG contrast ratio (1 to 21) of the foreground, composited over the background at its
// own opacity, against the background; the background's opacity is ignored. A fully
// transparent foreground gives 1.
double contrast(const MacColour& foreground, const MacColour& background) noexcept;
// The same for two opaque 0xRRGGBB colours.
double contrast(std::uint32_t foreground, std::uint32_t background) noexcept;

}  // namespace velmo::MacSurfaceColours
