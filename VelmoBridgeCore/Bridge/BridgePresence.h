#pragma once
// The idle time that the bridge's away test reads, taken from the presence that the hub's relay
// reads. The relay counts the user as at the computer only with a known idle time and a screen
// in use, and as away at every doubt; the bridge follows it, so a request that went to the phone
// is followed there by the finished answers. A screen that is locked, asleep or switched away
// from, and a machine without a display to tell (a headless one), read as idle without end.

#include "Platform/Presence/PresenceSource.h"

#include <optional>

namespace velmo::BridgePresence {

std::optional<double> idleSeconds(const PresenceSource& presence);

}  // namespace velmo::BridgePresence
