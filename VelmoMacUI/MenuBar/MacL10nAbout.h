#pragma once
// The brands notice.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Fixed agentsNotice{"about.agentsNotice"};

}  // namespace velmo::MacL10n
