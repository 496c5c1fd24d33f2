/*
 * Writes and reads JSON text and dates, and takes typed values out of parsed objects. Text to be
 * parsed first passes a scan that bounds its nesting, and on request its number of parts, before
 * the library builds anything. The strict readers are built on member and required and throw
 * DecodeError naming the key, while the lenient ones return nullopt. A second reading path swaps
 * number literals too large for a double for 0 and puts infinities back as the value is built.
 */
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace velmo::VelmoJSON {
namespace {

using std::chrono::days;
using std::chrono::seconds;

// Serves whole values as well as scalars: -1 means no line breaks or indent, false keeps non-ASCII
// characters unescaped, and the replace handler puts U+FFFD where the UTF-8 is ill-formed instead
// of throwing.
std::string dumpScalar(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Appends the value at the current position without indenting its first line, because the caller
// has already written the indent or the key. Members are indented by depth + 1 steps and the
// closing bracket by depth: at depth 0 that is two spaces and none, at depth 1 four and two.
void writePretty(const json& value, std::string& out, int depth) {
  const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
  const std::string closing(static_cast<std::size_t>(depth) * 2, ' ');
  if (value.is_object()) {
    // Without this case an empty object would be spread over lines with nothing between its
    // brackets.
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      // The key goes through the JSON writer too, so quotes and control characters in it are
      // escaped.
      out += dumpScalar(json(it.key()));
      out += " : ";
      writePretty(it.value(), out, depth + 1);
    }
    out += "\n" + closing + "}";
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      writePretty(element, out, depth + 1);
    }
    out += "\n" + closing + "]";
  } else {
    out += dumpScalar(value);
  }
}

[[noreturn]] void fail(std::string_view key, std::string_view problem) {
  throw DecodeError("\"" + std::string(key) + "\": " + std::string(problem));
}

// Returns a reference into the object, valid only while the object lives and that member is not
// changed or removed. A null value is reported as missing, as member does not tell the two apart.
const json& required(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) fail(key, "missing");
  return *v;
}

// Reads n decimal digits from position at. It only ever clears ok and never sets it, so a caller
// can make several calls and test the flag once; the 0 returned on failure means nothing by
// itself.
int digits(std::string_view s, std::size_t at, std::size_t n, bool& ok) {
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') {
      ok = false;
      return 0;
    }
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

std::string encode(const json& value) { return dumpScalar(value); }

std::string encodePretty(const json& value) {
  std::string out;
  writePretty(value, out, 0);
  return out;
}

std::string escapedSlashesString(std::string_view text) {
  // encode never writes "\/", and "/" is part of no other escape, so each "/" of its output
  // is a literal one.
  const std::string plain = encode(json(std::string(text)));
  std::string out;
  out.reserve(plain.size() + plain.size() / 8);
  for (const char c : plain) {
    // The text a/b comes out as "a\/b", quotes included.
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::string eventFrame(std::string_view event, const json& data) {
  const std::string body = encode(data);
  std::string out;
  // The 16 covers the fixed text: 7 bytes for "event: ", 7 for the line feed and "data: ", and 2
  // for the closing line feeds. The event name is written unescaped, so it must hold no line
  // break.
  out.reserve(body.size() + event.size() + 16);
  out.append("event: ").append(event).append("\ndata: ").append(body).append("\n\n");
  return out;
}

namespace {

// Whether arrays and objects nest no deeper than maxDepth, and no more than `maxParts` values
// and keys follow the first value: each comes after a bracket, a comma or a colon. Brackets and
// the rest inside strings aside.
bool withinLimits(std::string_view text, std::size_t maxParts = std::numeric_limits<std::size_t>::max()) noexcept {
  // In [1,2] the bracket and the comma make 2 parts; in {"a":1} the brace and the colon do. An
  // empty [] still counts 1, so the count may be above the true number but not below it for
  // well-formed text.
  std::size_t depth = 0, parts = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth || ++parts > maxParts) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for depth above 0 keeps a stray closing bracket from wrapping the unsigned count
      // round. Such text is left for the parser to refuse.
      --depth;
    } else if ((c == ',' || c == ':') && ++parts > maxParts) {
      return false;
    }
  }
  return true;
}

bool nestsWithinLimit(std::string_view text) noexcept { return withinLimits(text); }

}  // namespace

json parse(std::string_view text) {
  // Must run before the library builds the tree, since the limit is there to keep such a tree from
  // existing.
  if (!nestsWithinLimit(text)) throw DecodeError("nested too deeply");
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    // Callers then have one exception type to catch for malformed text and for a record of the
    // wrong shape.
    throw DecodeError(e.what());
  }
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool inNumber(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberLiteral(std::string_view t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    // A leading 0 stands alone: in 01 the scan stops at the 1, and the final test for the end of
    // the text refuses it.
    ++i;
  } else if (!digits()) {
    return false;
  }
  // The comma operator steps past the point before digits runs, so "1." fails for want of a digit
  // after it.
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// Expects a well-formed literal. The "C" locale keeps the decimal point a "." whatever locale the
// process has set. A literal too small, such as 1e-400, does not come out infinite and so stays as
// written.
bool isPastDoubleRange(std::string_view literal) {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string text(literal);
  return std::isinf(::strtod_l(text.c_str(), nullptr, c));
}

// The text with every number literal past the double range written as 0, and the places of
// those literals among all number literals, in order, with their signs.
struct Overflows {
  std::string text;
  std::vector<std::pair<std::size_t, bool>> tooLarge;  // index among the numbers, negative
};

// For [1, 1e999, -1e999] the text becomes [1, 0, 0] and tooLarge holds (1, false) and (2, true).
// Each run of number characters counts once, which keeps the indexes in step with the numbers
// InfinityReader is given.
Overflows findOverflows(std::string_view text) {
  Overflows out;
  std::size_t numbers = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString || c == '"' || !(isDigit(c) || c == '-')) {
      out.text.push_back(c);
      if (inString && c == '\\' && i + 1 < text.size()) {
        // Copies the escaped character along with its backslash, so an escaped quote does not flip
        // inString.
        out.text.push_back(text[++i]);
      } else if (c == '"') {
        inString = !inString;
      }
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && inNumber(text[end])) ++end;
    const std::string_view literal = text.substr(i, end - i);
    if (isNumberLiteral(literal) && isPastDoubleRange(literal)) {
      out.tooLarge.emplace_back(numbers, c == '-');
      out.text.push_back('0');
    } else {
      // A malformed run such as 1-2 is kept as it is, so that the parser still refuses the text.
      out.text.append(literal);
    }
    ++numbers;
    // The loop's own ++i then lands on the first character after the literal.
    i = end - 1;
  }
  return out;
}

// Builds the value as the library does, with an infinite number where a literal was too large.
class InfinityReader : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  // Keeps a reference to the list, which must outlive the reader. The false makes the base class
  // report errors without throwing.
  InfinityReader(json& result, const std::vector<std::pair<std::size_t, bool>>& overflows)
      : json_sax_dom_parser(result, false), overflows_(overflows) {}

  // The three number methods hide those of the base class, and sax_parse calls them because it is
  // a template over the reader's type. All three must ask infinite(), since each number has to
  // advance the count whatever its kind.
  bool number_integer(json::number_integer_t value) {
    return infinite() ? json_sax_dom_parser::number_float(*infinity_, "") : json_sax_dom_parser::number_integer(value);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return infinite() ? json_sax_dom_parser::number_float(*infinity_, "")
                      : json_sax_dom_parser::number_unsigned(value);
  }
  bool number_float(json::number_float_t value, const json::string_t& literal) {
    return infinite() ? json_sax_dom_parser::number_float(*infinity_, "")
                      : json_sax_dom_parser::number_float(value, literal);
  }

 private:
  // Whether the number now read is one of the literals that were too large.
  bool infinite() {
    // Counts this number even when it is an ordinary one. The list is in ascending order, so
    // comparing with its next entry is enough: for [1, 1e999] index 0 does not match and index 1
    // gives infinity.
    const std::size_t index = numbers_++;
    if (next_ < overflows_.size() && overflows_[next_].first == index) {
      infinity_ = overflows_[next_++].second ? -std::numeric_limits<double>::infinity()
                                             : std::numeric_limits<double>::infinity();
      return true;
    }
    return false;
  }

  const std::vector<std::pair<std::size_t, bool>>& overflows_;
  std::size_t numbers_ = 0, next_ = 0;
  std::optional<double> infinity_;
};

}  // namespace

std::optional<json> tryParseAllowingInfinity(std::string_view text) noexcept {
  if (!nestsWithinLimit(text)) return std::nullopt;
  try {
    const Overflows overflows = findOverflows(text);
    // With nothing too large the text is unchanged, and the ordinary reader does the work.
    if (overflows.tooLarge.empty()) return tryParse(text);
    json value;
    InfinityReader reader(value, overflows.tooLarge);
    if (!json::sax_parse(overflows.text, &reader) || value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<json> tryParse(std::string_view text) noexcept {
  return tryParse(text, std::numeric_limits<std::size_t>::max());
}

std::optional<json> tryParse(std::string_view text, std::size_t maxParts) noexcept {
  if (!withinLimits(text, maxParts)) return std::nullopt;
  try {
    // With false the library returns a discarded value for malformed text instead of throwing. The
    // catch below is for what can still be thrown, such as a failed allocation.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::string formatDate(Date date) {
  // Floor rounds towards the past, where a cast would round towards zero: one millisecond before
  // 1970 gives 1969-12-31T23:59:59Z. The same rounding to the day keeps the time of day from being
  // negative.
  const auto secs = std::chrono::floor<seconds>(date);
  const auto day = std::chrono::floor<days>(secs);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{secs - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buffer;
}

std::optional<Date> parseDate(std::string_view s) noexcept {
  // YYYY-MM-DDTHH:MM:SS then Z or +HH:MM / -HH:MM.
  if (s.size() != 20 && s.size() != 25) return std::nullopt;
  // The length test above makes each fixed index valid, and one flag gathers the failures of all
  // the digit groups.
  bool ok = true;
  const int year = digits(s, 0, 4, ok);
  const int month = digits(s, 5, 2, ok);
  const int day = digits(s, 8, 2, ok);
  const int hour = digits(s, 11, 2, ok);
  const int minute = digits(s, 14, 2, ok);
  const int second = digits(s, 17, 2, ok);
  if (!ok || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  int offsetMinutes = 0;
  if (s.size() == 20) {
    if (s[19] != 'Z') return std::nullopt;
  } else {
    if ((s[19] != '+' && s[19] != '-') || s[22] != ':') return std::nullopt;
    const int oh = digits(s, 20, 2, ok);
    const int om = digits(s, 23, 2, ok);
    if (!ok || oh > 23 || om > 59) return std::nullopt;
    // A zone ahead of UTC is subtracted further down: 10:00:00+02:00 gives 120 minutes and so
    // 08:00:00Z.
    offsetMinutes = (oh * 60 + om) * (s[19] == '-' ? -1 : 1);
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // Refuses days the calendar lacks, such as 30 February, as well as month 0 or 13.
  if (!ymd.ok()) return std::nullopt;
  const auto t = std::chrono::sys_days{ymd} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
                 seconds{second} - std::chrono::minutes{offsetMinutes};
  // Date counts nanoseconds in 64 bits, from 1677 to 2262; a date outside is held at the nearer
  // end, so it keeps its order against every other date instead of wrapping round.
  constexpr seconds earliest = std::chrono::ceil<seconds>(Date::min().time_since_epoch());
  // The first bound is rounded up and the last one down, so both lie inside what Date can hold.
  // Clamping is done in seconds, before the conversion to the finer unit could overflow.
  constexpr seconds latest = std::chrono::floor<seconds>(Date::max().time_since_epoch());
  return Date{std::chrono::duration_cast<Date::duration>(std::clamp<seconds>(t.time_since_epoch(), earliest, latest))};
}

Date wholeSeconds(Date date) noexcept { return std::chrono::floor<seconds>(date); }

// The pointer leads into the object itself and is good only while that member stays in place. A
// value that is not an object has no members, so it gives nullptr too.
const json* member(const json& object, std::string_view key) noexcept {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const json& requireObject(const json& value, std::string_view what) {
  if (!value.is_object()) throw DecodeError(std::string(what) + ": not an object");
  return value;
}

std::string requiredString(const json& object, std::string_view key) {
  const json& v = required(object, key);
  if (!v.is_string()) fail(key, "not a string");
  return v.get<std::string>();
}

// The pattern of the optional readers: absence is settled here, and a value that is present goes
// to the required form, which throws when the type is wrong.
std::optional<std::string> optionalString(const json& object, std::string_view key) {
  if (!member(object, key)) return std::nullopt;
  return requiredString(object, key);
}

bool requiredBool(const json& object, std::string_view key) {
  const json& v = required(object, key);
  if (!v.is_boolean()) fail(key, "not a boolean");
  return v.get<bool>();
}

std::optional<bool> optionalBool(const json& object, std::string_view key) {
  if (!member(object, key)) return std::nullopt;
  return requiredBool(object, key);
}

// An integral float passes, so 3.0 reads as 3, while 3.5 and numbers outside 64 signed bits fail
// as "not an integer".
std::int64_t requiredInt(const json& object, std::string_view key) {
  const auto v = asInt(required(object, key));
  if (!v) fail(key, "not an integer");
  return *v;
}

std::optional<std::int64_t> optionalInt(const json& object, std::string_view key) {
  if (!member(object, key)) return std::nullopt;
  return requiredInt(object, key);
}

double requiredDouble(const json& object, std::string_view key) {
  const auto v = asDouble(required(object, key));
  if (!v) fail(key, "not a number");
  return *v;
}

std::optional<double> optionalDouble(const json& object, std::string_view key) {
  if (!member(object, key)) return std::nullopt;
  return requiredDouble(object, key);
}

// Can fail in two ways with different messages: the value is not a string, or the string is not a
// date that parseDate accepts.
Date requiredDate(const json& object, std::string_view key) {
  const auto date = parseDate(requiredString(object, key));
  if (!date) fail(key, "not a date");
  return *date;
}

std::optional<Date> optionalDate(const json& object, std::string_view key) {
  if (!member(object, key)) return std::nullopt;
  return requiredDate(object, key);
}

// One element of another type fails the whole list; no partial list is returned. An empty array
// gives an empty list, unlike a missing key, which throws.
std::vector<std::string> requiredStrings(const json& object, std::string_view key) {
  const json& v = requiredArray(object, key);
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    if (!element.is_string()) fail(key, "holds a value that is not a string");
    out.push_back(element.get<std::string>());
  }
  return out;
}

const json& requiredArray(const json& object, std::string_view key) {
  const json& v = required(object, key);
  if (!v.is_array()) fail(key, "not an array");
  return v;
}

std::optional<std::vector<std::string>> optionalStrings(const json& object, std::string_view key) {
  if (!member(object, key)) return std::nullopt;
  return requiredStrings(object, key);
}

// Unlike optionalString, a value of the wrong type is treated here just as a missing one, so the
// caller cannot tell them apart.
std::optional<std::string> stringValue(const json& object, std::string_view key) noexcept {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> boolValue(const json& object, std::string_view key) noexcept {
  const json* v = member(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::int64_t> intValue(const json& object, std::string_view key) noexcept {
  const json* v = member(object, key);
  return v ? asInt(*v) : std::nullopt;
}

std::optional<double> doubleValue(const json& object, std::string_view key) noexcept {
  const json* v = member(object, key);
  return v ? asDouble(*v) : std::nullopt;
}

std::optional<std::int64_t> asInt(const json& value) noexcept {
  // Asked first because the library's is_number_integer is also true for unsigned values, and one
  // above the signed maximum would then change its meaning in the conversion.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // The range is tested before the cast, which is undefined for a value that does not fit. The
    // lower bound is included because -2^63 is itself a valid result.
    const double d = value.get<double>();
    // 2^63 is the first double past the range.
    if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Integers are converted as well, and those beyond 2^53 may be rounded: 9007199254740993 reads as
// 9007199254740992.
std::optional<double> asDouble(const json& value) noexcept {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

}  // namespace velmo::VelmoJSON
