#pragma once
// The time left until a deadline as a short clock text ("4:05", "1:00:00") and a phase.

#include <string>

namespace velmo::Countdown {

// More than 0 and at most this many seconds left is urgent.
inline constexpr double urgentBelow = 30;

enum class Phase { normal, urgent, expired };

// `remaining` is the deadline minus now, in seconds; negative once it has passed.
Phase phase(double remaining) noexcept;
// "0:00" at or below zero; otherwise the time rounded up to whole seconds as minutes and
// seconds ("0:31", "59:59"), from an hour on as hours, minutes and seconds ("25:00:00").
std::string clock(double remaining);

}  // namespace velmo::Countdown
