#pragma once
// The dot of a status line: neutral wins over healthy, healthy over critical, and a line that
// is none of them is a warning.

namespace velmo::StatusLine {

enum class Dot { neutral, healthy, critical, warning };

constexpr Dot dot(bool healthy, bool neutral, bool critical) noexcept {
  if (neutral) return Dot::neutral;
  if (healthy) return Dot::healthy;
  if (critical) return Dot::critical;
  return Dot::warning;
}

}  // namespace velmo::StatusLine
