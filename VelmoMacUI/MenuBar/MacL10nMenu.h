#pragma once
// The panel's expand switch and the language row.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Fixed expanded{"menu.expanded"};
inline constexpr Fixed collapsed{"menu.collapsed"};
inline constexpr Fixed onbSetUp{"menu.setUp"};
inline constexpr Fixed language{"menu.language"};
inline constexpr Fixed languageHelp{"menu.languageHelp"};

}  // namespace velmo::MacL10n
