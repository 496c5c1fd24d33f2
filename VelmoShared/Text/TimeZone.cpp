/*
 * Wraps an ICU time zone and turns moments into clock times and localized texts in that zone.
 * Copies of a TimeZone share one zone object, which is only read once it has been wrapped. Each
 * clock or text call builds its own calendar or formatter, gives it the zone and passes the moment
 * as milliseconds since the epoch.
 */
#include "VelmoShared/Text/TimeZone.h"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace velmo {

struct TimeZone::Zone {
  std::unique_ptr<icu::TimeZone> zone;
};

TimeZone TimeZone::current() {
  auto zone = std::make_shared<Zone>();
  // createDefault() hands over a zone of our own, so a later change of the process default does
  // not alter this object.
  zone->zone.reset(icu::TimeZone::createDefault());
  return TimeZone(std::move(zone));
}

std::optional<TimeZone> TimeZone::named(std::string_view id) {
  const icu::UnicodeString name = icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(name));
  // ICU answers an unknown id with a zone named "Etc/Unknown" rather than with nothing.
  if (!zone || *zone == icu::TimeZone::getUnknown()) return std::nullopt;
  auto holder = std::make_shared<Zone>();
  holder->zone = std::move(zone);
  return TimeZone(std::move(holder));
}

std::string TimeZone::id() const {
  icu::UnicodeString name;
  zone_->zone->getID(name);
  std::string out;
  name.toUTF8String(out);
  return out;
}

namespace {

// ICU takes dates as a double of milliseconds since 1970 UTC; finer parts of the time point remain
// as a fraction.
double millisecondsOf(std::chrono::system_clock::time_point date) {
  return std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
}

}  // namespace

TimeZone::ClockTime TimeZone::clockTime(std::chrono::system_clock::time_point date) const {
  UErrorCode status = U_ZERO_ERROR;
  // A calendar per call: calendars are not thread-safe, the zone is only read.
  icu::GregorianCalendar calendar(*zone_->zone, status);
  // An empty ClockTime reads as 00:00, so callers cannot tell a failure from midnight.
  if (U_FAILURE(status)) return {};
  calendar.setTime(millisecondsOf(date), status);
  if (U_FAILURE(status)) return {};
  // Each component has its own status; with a shared one, a failed hour would also block the
  // minute.
  UErrorCode hourStatus = U_ZERO_ERROR;
  UErrorCode minuteStatus = U_ZERO_ERROR;
  const int hour = calendar.get(UCAL_HOUR_OF_DAY, hourStatus);
  const int minute = calendar.get(UCAL_MINUTE, minuteStatus);
  return ClockTime{U_SUCCESS(hourStatus) ? hour : 0, U_SUCCESS(minuteStatus) ? minute : 0};
}

namespace {

// The locale for a language tag, or the root locale when ICU cannot read it, so the formatters
// always get a usable one.
icu::Locale localeOf(std::string_view tag) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale tagged = icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())), status);
  if (U_FAILURE(status) || tagged.isBogus()) return icu::Locale::getRoot();
  return tagged;
}

std::string formatted(icu::DateFormat& format, const icu::TimeZone& zone, std::chrono::system_clock::time_point date) {
  // A new formatter starts in the process's default zone, and without this line the text would
  // show that zone's time. The formatter takes a copy, so the shared zone stays untouched.
  format.setTimeZone(zone);
  icu::UnicodeString text;
  format.format(millisecondsOf(date), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string TimeZone::shortTime(std::chrono::system_clock::time_point date, std::string_view locale) const {
  // A format per call: formats are not thread-safe, and the user's locale may change.
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, localeOf(locale)));
  // Without a formatter the time is still shown, as a 24-hour clock whatever the locale: 9 and 5
  // become "09:05".
  if (!format) {
    const ClockTime time = clockTime(date);
    const auto twoDigits = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return twoDigits(time.hour) + ":" + twoDigits(time.minute);
  }
  return formatted(*format, *zone_->zone, date);
}

std::string TimeZone::abbreviatedDate(std::chrono::system_clock::time_point date, std::string_view locale) const {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, localeOf(locale)));
  // Unlike shortTime() there is no hand-made fallback, so an empty text means that no formatter
  // could be created.
  if (!format) return {};
  return formatted(*format, *zone_->zone, date);
}

}  // namespace velmo
