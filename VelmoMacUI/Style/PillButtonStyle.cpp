/*
 * Maps a button's kind and surface to its look; quiet and destructive pills are drawn by the app
 * even on glass.
 */
#include "VelmoMacUI/Style/PillButtonStyle.h"

namespace velmo {

PillButtonStyle::Look PillButtonStyle::look(Kind kind, MacSurface surface) noexcept {
  if (surface != MacSurface::glass) return Look::drawn(kind);
  switch (kind) {
    case Kind::primary:
    case Kind::selected:
      return Look::glassTinted();
    case Kind::secondary:
      return Look::glass();
    case Kind::quiet:
    case Kind::destructive:
      break;
  }
  return Look::drawn(kind);
}

}  // namespace velmo
