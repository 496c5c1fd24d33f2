/*
 * Converts between Date and the count of seconds since 2001 that the content state carries.
 * Writing goes from toJSON through seconds; reading goes from required or optional through
 * fromJSON, which shifts back to 1970 and clamps what a Date cannot hold.
 */
#include "VelmoShared/LiveActivity/ContentStateDate.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace velmo::ContentStateDate {
namespace {

using Nanoseconds = std::chrono::nanoseconds;
constexpr std::int64_t nanosPerSecond = 1'000'000'000;

}  // namespace

double seconds(Date date) noexcept {
  const std::int64_t nanos = std::chrono::duration_cast<Nanoseconds>(date.time_since_epoch()).count();
  // Whole seconds and the fraction apart, so the subtraction stays exact.
  const std::int64_t whole = nanos / nanosPerSecond - referenceUnixSeconds;
  // Division and remainder both round towards zero, so the parts share a sign before 1970: -1.5 s
  // splits into -1 and -500000000 ns, which still add up.
  const std::int64_t fraction = nanos % nanosPerSecond;
  return static_cast<double>(whole) + static_cast<double>(fraction) / static_cast<double>(nanosPerSecond);
}

nlohmann::json toJSON(Date date) {
  const double value = seconds(date);
  // The size bound keeps the cast within 64 bits.
  if (value == std::floor(value) && std::abs(value) < 9.0e15) return static_cast<std::int64_t>(value);
  return value;
}

std::optional<Date> fromJSON(const nlohmann::json& value) noexcept {
  const auto number = VelmoJSON::asDouble(value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  // Rounding down keeps the fraction from going negative: -0.25 splits into -1 and 0.75, that is
  // 750000000 ns.
  const double wholeSeconds = std::floor(*number);
  // A Date counts nanoseconds in 64 bits: about 292 years either side of 1970.
  const double unixSeconds = wholeSeconds + static_cast<double>(referenceUnixSeconds);
  // Just inside the roughly 9.223e9 seconds that 64 bits of nanoseconds reach, so the
  // multiplication below cannot overflow.
  constexpr double limit = 9.2e9;
  if (unixSeconds >= limit) return Date(Nanoseconds(std::numeric_limits<std::int64_t>::max()));
  if (unixSeconds <= -limit) return Date(Nanoseconds(std::numeric_limits<std::int64_t>::min()));
  const auto fractionNanos = static_cast<std::int64_t>(std::llround((*number - wholeSeconds) * 1e9));
  const auto nanos = static_cast<std::int64_t>(unixSeconds) * nanosPerSecond + fractionNanos;
  return Date(std::chrono::duration_cast<Date::duration>(Nanoseconds(nanos)));
}

Date required(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = VelmoJSON::member(object, key);
  if (!value) throw DecodeError("\"" + std::string(key) + "\": missing");
  auto date = fromJSON(*value);
  if (!date) throw DecodeError("\"" + std::string(key) + "\": not a date");
  return *date;
}

std::optional<Date> optional(const nlohmann::json& object, std::string_view key) {
  // Only absence gives nullopt; a value that is present but not a date still throws from required.
  if (!VelmoJSON::member(object, key)) return std::nullopt;
  return required(object, key);
}

}  // namespace velmo::ContentStateDate
