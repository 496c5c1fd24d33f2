#pragma once
// Buttons that several windows share.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Fixed cancel{"common.cancel"};
inline constexpr Fixed close{"common.close"};
inline constexpr Fixed remove{"common.remove"};

}  // namespace velmo::MacL10n
