#pragma once
// The always-allow rule an agent offers.

#include "VelmoMacUI/MenuBar/MacL10nText.h"
#include "VelmoShared/Requests/AlwaysAllowOffer.h"

namespace velmo::MacL10n {


// The offer's rule in the sentence of its scope; an unlisted scope takes "always.rule.other".
std::string alwaysAllowRule(const AlwaysAllowOffer& offer);

}  // namespace velmo::MacL10n
