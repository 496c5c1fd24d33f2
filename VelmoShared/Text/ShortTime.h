#pragma once
// The time of day of a moment as a short text ("14:05", "2:05 PM"): hours and minutes in the
// locale's own short style, in the process's time zone. ICU stays out of this header.

#include <chrono>
#include <string>
#include <string_view>

namespace velmo::ShortTime {

// `locale` is a language tag such as "en-GB"; one ICU does not know formats as its root locale.
std::string text(std::chrono::system_clock::time_point date, std::string_view locale);

}  // namespace velmo::ShortTime
