#pragma once
// A time zone for wall-clock texts such as "Session · 09:05", and the short time of day in a
// locale's own style. The zone data and formats come from ICU, which stays out of this header.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class TimeZone {
 public:
  // The hour (0-23) and minute of a moment on the Gregorian calendar of a zone.
  struct ClockTime {
    int hour = 0;
    int minute = 0;
    bool operator==(const ClockTime&) const = default;
  };

  // The system's current zone, as the TZ variable or /etc/localtime names it.
  static TimeZone current();
  // A zone by its Olson id ("Europe/Berlin", "Etc/GMT-2"); nullopt for an id ICU does not know.
  static std::optional<TimeZone> named(std::string_view id);

  std::string id() const;
  // A component the calendar cannot give counts as 0.
  ClockTime clockTime(std::chrono::system_clock::time_point date) const;
  // The time of day of a moment in this zone, without the date, in the short style of a locale
  // given as a language tag: "14:05" for "en-GB", "2:05\u202FPM" for "en-US". A tag ICU cannot
  // read takes the root locale's style ("14:05").
  std::string shortTime(std::chrono::system_clock::time_point date, std::string_view locale) const;
  // The date of a moment in this zone, without the time, in the abbreviated style of a locale:
  // "Dec 28, 2026" for "en-US", "28 Dec 2026" for "en-GB"; the root locale's style for a tag
  // ICU cannot read.
  std::string abbreviatedDate(std::chrono::system_clock::time_point date, std::string_view locale) const;

 private:
  struct Zone;
  explicit TimeZone(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}
  std::shared_ptr<const Zone> zone_;
};

}  // namespace velmo
