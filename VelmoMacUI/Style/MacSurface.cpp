/*
 * Settles one surface from an optional override and two accessibility settings: resolved() heeds
 * the override first, and asks choose() only when there is none.
 */
#include "VelmoMacUI/Style/MacSurface.h"

namespace velmo::MacSurfaces {

MacSurface choose(bool glass, bool reduceTransparency, bool increaseContrast) noexcept {
  if (reduceTransparency || increaseContrast) return MacSurface::opaque;
  return glass ? MacSurface::glass : MacSurface::material;
}

MacSurface resolved(std::optional<MacSurface> override, bool reduceTransparency, bool increaseContrast) noexcept {
  // An empty override never equals glass, so it falls through to choose().
  if (override == MacSurface::glass) return glassAvailable ? MacSurface::glass : MacSurface::material;
  if (override) return *override;
  return choose(glassAvailable, reduceTransparency, increaseContrast);
}

}  // namespace velmo::MacSurfaces
