/*
 * Works out the diff box's contents from the diff and the expanded flag, keeping no state of its
 * own. The toggle and the line count share one threshold, and the note is built on the line count,
 * so the three agree.
 */
#include "VelmoMacUI/Card/MacDiffBox.h"

#include "VelmoMacUI/MenuBar/MacL10nCard.h"

namespace velmo::MacDiffBox {

std::size_t visibleLines(const RequestDiff& diff, bool expanded) noexcept {
  // A diff of 10 lines shows whole and ignores the flag; one of 11 shows 10 until expanded.
  return expanded || !showsToggle(diff) ? diff.lines.size() : collapsedLines;
}

bool showsToggle(const RequestDiff& diff) noexcept { return diff.lines.size() > collapsedLines; }

std::optional<std::string> toggleTitle(const RequestDiff& diff, bool expanded) {
  if (!showsToggle(diff)) return std::nullopt;
  return expanded ? MacL10n::showLess() : MacL10n::showAllLines(static_cast<std::int64_t>(diff.lines.size()));
}

std::optional<std::string> note(const RequestDiff& diff, bool expanded) {
  // With 25 lines held and 5 left out, the collapsed box has no note; expanded, it shows 25 lines
  // and a note of 5.
  if (diff.moreLines <= 0 || visibleLines(diff, expanded) < diff.lines.size()) return std::nullopt;
  return MacL10n::moreLinesLeftOut(diff.moreLines);
}

std::string_view marker(RequestDiff::Kind kind) noexcept {
  switch (kind) {
    case RequestDiff::Kind::added:
      return "+";
    case RequestDiff::Kind::removed:
      return "\u2212";
    case RequestDiff::Kind::separator:
      return "\u22EF";
    case RequestDiff::Kind::context:
      break;
  }
  return " ";
}

std::optional<Tint> tint(RequestDiff::Kind kind) noexcept {
  switch (kind) {
    case RequestDiff::Kind::removed:
      return Tint{Tint::Hue::red, 0.14};
    case RequestDiff::Kind::added:
      return Tint{Tint::Hue::green, 0.16};
    case RequestDiff::Kind::context:
    case RequestDiff::Kind::separator:
      break;
  }
  return std::nullopt;
}

}  // namespace velmo::MacDiffBox
