#pragma once
// The panel's header: the hub's state, this computer and the paired devices.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Fixed hubOnline{"header.hubOnline"};
inline constexpr Formatted<Str> thisMac{"header.thisMac"};
inline constexpr Fixed hubOffline{"header.hubOffline"};
inline constexpr Fixed hubConnecting{"header.hubConnecting"};
inline constexpr Formatted<Int> pairedPhones{"header.pairedPhones"};

}  // namespace velmo::MacL10n
