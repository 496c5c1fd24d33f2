#pragma once
// Names joined for a sentence.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

#include <span>
#include <string>

namespace velmo::MacL10n {


// No names: empty; one: the name; more: all but the last joined with ", ", then "list.or"
// with that and the last.
std::string orList(std::span<const std::string> names);

}  // namespace velmo::MacL10n
