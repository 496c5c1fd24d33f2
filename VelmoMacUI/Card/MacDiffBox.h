#pragma once
// What the diff box of a file-change request shows: the first lines of a long diff until the
// user asks for all, a toggle between the two, and the count of lines the diff left out once
// every line it holds is on view.

#include "VelmoShared/Requests/RequestDiff.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::MacDiffBox {

inline constexpr std::size_t collapsedLines = 10;

// How many of the diff's lines show.
std::size_t visibleLines(const RequestDiff& diff, bool expanded) noexcept;
// A diff longer than the collapsed count has the toggle.
bool showsToggle(const RequestDiff& diff) noexcept;
// The toggle's title: "Show less" while expanded, else "Show all N lines"; nothing without a toggle.
std::optional<std::string> toggleTitle(const RequestDiff& diff, bool expanded);
// "N more lines not shown", only while every line of the diff shows.
std::optional<std::string> note(const RequestDiff& diff, bool expanded);

// The marker before a line: a space, "+", U+2212 MINUS SIGN, or U+22EF MIDLINE HORIZONTAL ELLIPSIS.
std::string_view marker(RequestDiff::Kind kind) noexcept;
// The tint of a line's band, as an opacity of red or green; none for context and separators.
struct Tint {
  enum class Hue { red, green };
  Hue hue;
  double opacity;
  bool operator==(const Tint&) const = default;
};
std::optional<Tint> tint(RequestDiff::Kind kind) noexcept;

}  // namespace velmo::MacDiffBox
