/*
 * Ties the repair texts of the panel to their keys, both the descriptions of a problem and the
 * labels of the buttons. Nothing here links a problem to its button; the caller has to pair them.
 */
#pragma once
// The panel's repairs: what is wrong, the button that fixes it, the hub's restart.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Fixed repairHubStopped{"repair.hubStopped"};
inline constexpr Fixed repairNoAgent{"repair.noAgent"};
inline constexpr Formatted<Str> repairUnreadable{"repair.unreadable"};
inline constexpr Fixed repairNoICloudAccount{"repair.noICloudAccount"};
inline constexpr Fixed repairNoNetwork{"repair.noNetwork"};
inline constexpr Fixed repairRestart{"repair.restart"};
inline constexpr Formatted<Str> repairConnect{"repair.connect"};
inline constexpr Fixed repairShowFile{"repair.showFile"};
inline constexpr Fixed repairOpenICloud{"repair.openICloud"};
inline constexpr Fixed repairOpenNetwork{"repair.openNetwork"};
// The key is also read in MacL10nConnect.cpp, so renaming it means changing both places.
inline constexpr Fixed restarting{"repair.restarting"};
inline constexpr Formatted<Str> restartFailed{"repair.restartFailed"};

}  // namespace velmo::MacL10n
