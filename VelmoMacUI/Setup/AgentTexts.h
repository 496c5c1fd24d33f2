#pragma once
// The two ways an agent's row makes its texts of the text table's: filled with the agent's
// display name, or the same whatever the name.

#include "VelmoMacUI/MenuBar/MacL10nText.h"
#include "VelmoMacUI/Setup/AgentText.h"

namespace velmo::AgentTexts {

template <const MacL10n::Formatted<MacL10n::Str>& text>
std::string named(std::string_view name) {
  return text(name);
}
template <const MacL10n::Fixed& text>
std::string own(std::string_view) {
  return text();
}

}  // namespace velmo::AgentTexts
