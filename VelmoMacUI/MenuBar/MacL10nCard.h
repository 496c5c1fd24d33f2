#pragma once
// The texts of the request card's parts: the risk badge, the diff box, the hidden-characters
// chip and the section title's count.

#include "VelmoShared/Requests/CommandRisk.h"

#include <cstdint>
#include <string>

namespace velmo::MacL10n {

std::string riskLevel(CommandRisk::Level level);
std::string showLess();
std::string showAllLines(std::int64_t count);
std::string moreLinesLeftOut(std::int64_t count);
std::string hiddenCharactersChip();
// A count as the section title's pill shows it.
std::string count(std::int64_t value);

}  // namespace velmo::MacL10n
