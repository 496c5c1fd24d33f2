#pragma once
// The one JSON setup of all programs: keys sorted, compact, "/" written as is, UTF-8 kept,
// dates as whole-second UTC "YYYY-MM-DDTHH:MM:SSZ". Decoding helpers tell a missing or null
// key (absent) from a value of the wrong type (a failure of the whole record).

#include "VelmoShared/Coding/RawValue.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

using Date = std::chrono::system_clock::time_point;

// A record could not be read from its JSON form.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace VelmoJSON {

using json = nlohmann::json;

// Compact text with sorted keys; ill-formed UTF-8 in strings is replaced, never thrown.
std::string encode(const json& value);
// Pretty-printed text (two-space indent, " : " after keys) with sorted keys.
std::string encodePretty(const json& value);
// One JSON string as `encode` writes it, but with every "/" escaped as "\/", for the files
// whose other writers and readers expect that escape.
std::string escapedSlashesString(std::string_view text);

// One event-stream frame: "event: <name>\ndata: <compact JSON>\n\n". The encoder escapes line
// breaks inside strings, so the JSON always stays on its one data line.
std::string eventFrame(std::string_view event, const json& data);

// Deepest nesting of arrays and objects that is read. Copying, writing and freeing a value
// recurse once per level, so a deeper one from outside could exhaust the stack.
inline constexpr std::size_t maxDepth = 512;

// Parses JSON text; throws DecodeError on malformed input or nesting past maxDepth.
json parse(std::string_view text);
// Parses JSON text; nullopt on malformed input or nesting past maxDepth.
std::optional<json> tryParse(std::string_view text) noexcept;
// The same, and nullopt for a text of more than `maxParts` values and keys besides the first
// value, told before any is built: a value takes many times the bytes of its text ("{}," is
// three bytes), so a reader of a large file bounds what the tree can take.
std::optional<json> tryParse(std::string_view text, std::size_t maxParts) noexcept;
// As tryParse, but a number literal past the range of a double (1e309) is read as an infinite
// number of its sign instead of failing the whole text; for readers that replace what is not
// finite by a default.
std::optional<json> tryParseAllowingInfinity(std::string_view text) noexcept;

std::string formatDate(Date date);
// Reads "YYYY-MM-DDTHH:MM:SSZ" (or a numeric zone "+HH:MM"); nullopt for any other layout,
// a fraction of a second included. A date before 1677-09-21T00:12:44Z or after
// 2262-04-11T23:47:16Z, the whole seconds Date holds, reads as that first or last one.
std::optional<Date> parseDate(std::string_view text) noexcept;
// The date rounded down to its whole second, as encoding and decoding leave it.
Date wholeSeconds(Date date) noexcept;

// The value under `key` of an object, or nullptr when the key is missing or null.
const json* member(const json& object, std::string_view key) noexcept;
// Throws DecodeError unless the value is an object.
const json& requireObject(const json& value, std::string_view what);

// Strict readers: missing or null is absent (the optional forms) or a failure (the required
// forms); a value of another JSON type always fails. A bool is not a number.
std::string requiredString(const json& object, std::string_view key);
std::optional<std::string> optionalString(const json& object, std::string_view key);
bool requiredBool(const json& object, std::string_view key);
std::optional<bool> optionalBool(const json& object, std::string_view key);
std::int64_t requiredInt(const json& object, std::string_view key);
std::optional<std::int64_t> optionalInt(const json& object, std::string_view key);
double requiredDouble(const json& object, std::string_view key);
std::optional<double> optionalDouble(const json& object, std::string_view key);
Date requiredDate(const json& object, std::string_view key);
std::optional<Date> optionalDate(const json& object, std::string_view key);
std::vector<std::string> requiredStrings(const json& object, std::string_view key);
// The array itself, for a list of records that each element's reader decodes.
const json& requiredArray(const json& object, std::string_view key);
std::optional<std::vector<std::string>> optionalStrings(const json& object, std::string_view key);

// Strict readers of an enumeration's raw text: an unknown raw value fails.
template <typename E>
E requiredEnum(const json& object, std::string_view key) {
  if (auto value = fromRawValue<E>(requiredString(object, key))) return *value;
  throw DecodeError("\"" + std::string(key) + "\": unknown value");
}
template <typename E>
std::optional<E> optionalEnum(const json& object, std::string_view key) {
  if (!member(object, key)) return std::nullopt;
  return requiredEnum<E>(object, key);
}

// A nested record read by its own T::fromJSON; missing or null is absent.
template <typename T>
std::optional<T> optionalRecord(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  return T::fromJSON(*value);
}

// Lenient readers: anything but a value of the right type gives nullopt.
std::optional<std::string> stringValue(const json& object, std::string_view key) noexcept;
std::optional<bool> boolValue(const json& object, std::string_view key) noexcept;
std::optional<std::int64_t> intValue(const json& object, std::string_view key) noexcept;
std::optional<double> doubleValue(const json& object, std::string_view key) noexcept;

// The integer a JSON number holds exactly (an integral float included); nullopt otherwise.
std::optional<std::int64_t> asInt(const json& value) noexcept;
// Any JSON number as a double; nullopt for other types.
std::optional<double> asDouble(const json& value) noexcept;

}  // namespace VelmoJSON
}  // namespace velmo
