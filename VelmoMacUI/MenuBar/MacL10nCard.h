#pragma once
// The request card: its time left, project, answer hints, diff box and section count.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

#include <string>

namespace velmo::MacL10n {

inline constexpr Formatted<Int> minutesLeft{"card.minutesLeft"};
inline constexpr Formatted<Int> secondsLeft{"card.secondsLeft"};
inline constexpr Formatted<Int> commandsCount{"card.commands"};
inline constexpr Formatted<Str> projectLabel{"card.project"};
inline constexpr Fixed otherAnswer{"card.otherAnswer"};
inline constexpr Fixed sendsThisAnswer{"card.sendsThisAnswer"};
inline constexpr Fixed keysAllowDeny{"card.keysAllowDeny"};
inline constexpr Fixed keysDenyOnly{"card.keysDenyOnly"};
inline constexpr Formatted<Int> showAllLines{"card.showAllLines"};
inline constexpr Fixed showLess{"card.showLess"};
inline constexpr Formatted<Int> moreLinesLeftOut{"card.moreLinesLeftOut"};

// A count as the section title's pill shows it: no key, the digits alone.
std::string count(Int value);

// The keys "card.delete", "card.edit", "card.editFile", "card.createOneLine", "card.create", "card.run"
// belong to plainAction, which comes with `MacPlainAction` (the request card).

}  // namespace velmo::MacL10n
