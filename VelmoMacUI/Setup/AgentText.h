#pragma once
// A text of an agent's row, given the agent's display name, and the two ways a row makes one
// of a text of MacL10n.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

#include <string>
#include <string_view>

namespace velmo {

using AgentText = std::string (*)(std::string_view name);

namespace AgentTexts {

// Filled with the name.
template <const MacL10n::Formatted<MacL10n::Str>& text>
std::string named(std::string_view name) {
  return text(name);
}
// The agent's own text, whatever its name.
template <const MacL10n::Fixed& text>
std::string own(std::string_view) {
  return text();
}

}  // namespace AgentTexts
}  // namespace velmo
