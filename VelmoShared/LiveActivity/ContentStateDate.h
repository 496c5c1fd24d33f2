#pragma once
// Dates inside a live activity's content state are seconds since 2001-01-01T00:00:00Z as a
// JSON number, fractions included, because the phone decodes the state that way. Everywhere
// else the system writes ISO-8601 texts.

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace velmo::ContentStateDate {

// 2001-01-01T00:00:00Z in seconds since 1970.
inline constexpr std::int64_t referenceUnixSeconds = 978307200;

double seconds(Date date) noexcept;
// A number that is a whole value is written as an integer (0, not 0.0), as the phone's coder
// writes it.
nlohmann::json toJSON(Date date);
// Any finite JSON number; dates past the range a Date holds read as its first or last one.
// nullopt for anything else.
std::optional<Date> fromJSON(const nlohmann::json& value) noexcept;

// Strict readers in the manner of VelmoJSON's: missing or null is absent (or a failure for the
// required form); any other type fails with DecodeError.
Date required(const nlohmann::json& object, std::string_view key);
std::optional<Date> optional(const nlohmann::json& object, std::string_view key);

}  // namespace velmo::ContentStateDate
