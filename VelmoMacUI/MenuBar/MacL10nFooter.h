#pragma once
// The panel's footer: the version, the update line and Quit.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Formatted<Str> version{"footer.version"};
inline constexpr Formatted<Str> updateSoon{"footer.updateSoon"};
inline constexpr Fixed quit{"footer.quit"};
inline constexpr Fixed checkForUpdates{"footer.checkUpdates"};

// The keys "footer.checking", "footer.upToDate", "footer.checkFailed", "footer.downloading"
// belong to updateCheck (Model/MacL10nStatus.h).

}  // namespace velmo::MacL10n
