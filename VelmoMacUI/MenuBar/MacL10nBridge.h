/*
 * Names the six texts of the bridge's states as compile-time constants; two of them, synced and
 * error, take a string to fill in.
 */
#pragma once
// The cloud bridge's status line.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Fixed bridgeStarting{"bridge.starting"};
inline constexpr Fixed bridgeWaiting{"bridge.waiting"};
inline constexpr Formatted<Str> bridgeSynced{"bridge.synced"};
inline constexpr Fixed bridgeNoAccount{"bridge.noAccount"};
inline constexpr Fixed bridgeNoNetwork{"bridge.noNetwork"};
inline constexpr Formatted<Str> bridgeError{"bridge.error"};

}  // namespace velmo::MacL10n
