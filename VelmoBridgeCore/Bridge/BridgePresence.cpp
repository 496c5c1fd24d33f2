/*
 * Turns an unknown idle time or an unavailable screen into infinity, so the optional it gives back
 * is never empty.
 */
#include "VelmoBridgeCore/Bridge/BridgePresence.h"

#include <limits>

namespace velmo::BridgePresence {

std::optional<double> idleSeconds(const PresenceSource& presence) {
  constexpr double withoutEnd = std::numeric_limits<double>::infinity();
  const std::optional<double> idle = presence.idleSeconds();
  if (!idle || presence.screenUnavailable()) return withoutEnd;
  return idle;
}

}  // namespace velmo::BridgePresence
