#pragma once
// Characters a phone screen does not show: direction overrides that reorder what is shown,
// zero-width characters, control characters, Cyrillic or Greek letters passing for Latin ones
// inside a Latin word, and marks that make a quote or separator look like some other
// character while the shell still reads it as one. The scan spells each of them out as its code point, and a
// command holding any is riskier than it reads.

#include "VelmoShared/Requests/CommandRisk.h"
#include "VelmoShared/Requests/DisguisedText.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace velmo::HiddenCharacters {

// Embeddings, overrides, isolates and direction marks.
const std::unordered_set<char32_t>& bidiControls();
const std::unordered_set<char32_t>& zeroWidth();

// Appends the visible stand-in of a hidden character: "‹ESC›" for escape, else "‹U+XXXX›"
// with at least four upper-case hex digits.
void appendRevealed(std::string& out, char32_t c);

// The report of the hidden characters of a text; nullopt when none is hidden.
std::optional<DisguisedText> scan(std::string_view text);

// The verdict raised to medium, or to high when a direction control hides in the command.
CommandRisk risk(const CommandRisk& verdict, const std::optional<DisguisedText>& disguised);

}  // namespace velmo::HiddenCharacters
