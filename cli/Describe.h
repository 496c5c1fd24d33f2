#pragma once
// How the user commands show requests and pairings on a terminal: one line each, cut to a
// number of characters, with the characters that could repaint the terminal made visible.

#include "VelmoShared/Requests/VelmoRequest.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velmo::CLI {

inline constexpr std::size_t titleLimit = 60;
inline constexpr std::size_t detailLimit = 100;

// The text's lines joined by single spaces (empty lines dropped), cut to `limit` characters
// with "…" as the last one when it is longer.
std::string oneLine(std::string_view text, std::size_t limit);

// The text with control characters (but tab) and direction controls written as "‹ESC›" or
// "‹U+XXXX›", so agent-made text cannot move the cursor, recolour or reorder what is shown.
// Ill-formed UTF-8 shows as U+FFFD.
std::string terminalSafe(std::string_view text);

// id, agent, kind, state, title; then the detail, the options in brackets and the read-only
// mark when there are any; joined by two spaces and made terminal-safe.
std::string describe(const VelmoRequest& request);

}  // namespace velmo::CLI
