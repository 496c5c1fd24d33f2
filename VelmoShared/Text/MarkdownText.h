#pragma once
// Agents write Markdown; notifications, lock-screen lines and request titles show plain text.
// The conversion keeps the words, code and link texts and drops the markup, line by line.
// It never fails, and every operation may run on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::MarkdownText {

// The text as plain lines joined by line feeds. Fenced code ("```" or "~~~") is kept verbatim
// without its fences; block markers, links, emphasis and escapes are removed; empty lines go.
std::string plain(std::string_view text);
// plain() folded into one line of at most `limit` characters; a cut text ends in "…".
std::string excerpt(std::string_view text, int limit);

// The steps of the conversion, for callers that need one alone.

// A trimmed line without its block markup, or nullopt for a line that is dropped whole
// (rules, table separators, link reference definitions, "MEDIA:" and "::" lines, empty lines).
std::optional<std::string> block(std::string_view line);
// A line without its inline markup: escapes, line-break tags, images, links, code spans and
// emphasis.
std::string inlineText(std::string_view line);
// The line without emphasis markers (strong, emphasis, strike-through), nested ones included.
std::string emphasis(std::string_view line);
// Alternating text and code-span parts: text, code, text, ..., always ending with text.
std::vector<std::string> splitCode(std::string_view line);
// A backslash before an escapable character becomes a private-use stand-in for it.
std::string mapEscapes(std::string_view line);
// The stand-ins back to their characters, without the backslash.
std::string restoreEscapes(std::string_view line);
// The text's words (split at white space and line breaks, but not at no-break spaces) joined
// by single spaces.
std::string oneLine(std::string_view text);

}  // namespace velmo::MarkdownText
