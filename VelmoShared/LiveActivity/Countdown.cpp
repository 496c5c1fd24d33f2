/*
 * Sorts a remaining time into a phase and prints it as a clock text, each from the number alone.
 */
#include "VelmoShared/LiveActivity/Countdown.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace velmo::Countdown {

Phase phase(double remaining) noexcept {
  if (remaining <= 0) return Phase::expired;
  if (remaining <= urgentBelow) return Phase::urgent;
  return Phase::normal;
}

std::string clock(double remaining) {
  if (remaining <= 0) return "0:00";
  // A fraction of a second left still shows as a full second.
  const auto s = static_cast<std::int64_t>(std::ceil(remaining));
  // For 3725 seconds this gives 2 minutes and 5 seconds, printed as "1:02:05".
  const std::int64_t minutes = (s % 3600) / 60;
  const std::int64_t seconds = s % 60;
  char text[48];
  // Tests the rounded value, so 3599.5 becomes 3600 and prints "1:00:00", not "60:00".
  if (s < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(seconds));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(minutes), static_cast<long long>(seconds));
  }
  return text;
}

}  // namespace velmo::Countdown
