#pragma once
// The chip of a request whose text holds hidden characters.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Fixed hiddenCharactersChip{"hidden.chip"};

}  // namespace velmo::MacL10n
