#pragma once
// The steps left to the user after connecting an agent.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Fixed stepCodex{"step.codex"};
inline constexpr Fixed stepHermes{"step.hermes"};
inline constexpr Fixed stepAntigravity{"step.antigravity"};
inline constexpr Formatted<Str> stepRestart{"step.restart"};

}  // namespace velmo::MacL10n
