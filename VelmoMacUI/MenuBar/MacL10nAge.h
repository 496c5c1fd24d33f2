#pragma once
// How long ago a recent request came.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

#include <chrono>

namespace velmo::MacL10n {


// The whole seconds from `from` to `to`, cut toward zero: under a minute (or negative) "just
// now", then whole minutes, hours and days.
std::string age(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to);

}  // namespace velmo::MacL10n
