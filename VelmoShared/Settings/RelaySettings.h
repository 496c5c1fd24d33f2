#pragma once
// "relay.json": when a request goes to the phone. The hub reads it afresh for every hook, so
// a change by the app counts from the next hook on.

#include "VelmoShared/Coding/RawValue.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace velmo {

class RelaySettings {
 public:
  // always: every request goes to the phone; away: the presence decision may keep it on the Mac.
  enum class When { always, away };

  struct Range {
    std::int64_t lowerBound;
    std::int64_t upperBound;
    constexpr std::int64_t clamped(std::int64_t value) const noexcept {
      return value < lowerBound ? lowerBound : value > upperBound ? upperBound : value;
    }
  };

  static constexpr std::string_view fileName = "relay.json";
  static constexpr int defaultAwayAfter = 120;
  static constexpr Range awayAfterRange{30, 900};

  // The fallback for a missing or invalid file, and what an existing installation gets.
  static RelaySettings always() noexcept { return RelaySettings(When::always, defaultAwayAfter); }
  // What a new installation gets.
  static RelaySettings newInstall() noexcept { return RelaySettings(When::away, defaultAwayAfter); }

  // The seconds are clamped into 30...900.
  RelaySettings(When relayWhen, std::int64_t awayAfterSeconds) noexcept;

  When relayWhen() const noexcept { return relayWhen_; }
  // The idle time after which the user counts as away from the Mac, within 30...900.
  int awayAfterSeconds() const noexcept { return awayAfterSeconds_; }

  nlohmann::json toJSON() const;
  // "relayWhen" is required; "awayAfterSeconds" missing or null is 120, else an integer that
  // is clamped. Throws DecodeError otherwise.
  static RelaySettings fromJSON(const nlohmann::json& value);

  static std::filesystem::path url(const std::filesystem::path& home);
  // The file's settings, or nullopt when it is missing or invalid.
  static std::optional<RelaySettings> saved(const std::filesystem::path& home);
  // The file's settings, or always() when it is missing or invalid.
  static RelaySettings load(const std::filesystem::path& home);
  // The settings in force. Writes newInstall() or always() when nothing stands at the path;
  // anything that stands there, even an invalid file, is left alone. Never fails.
  static RelaySettings createIfMissing(const std::filesystem::path& home, bool newInstall);
  // Throws filesystem_error.
  void save(const std::filesystem::path& home) const;

  bool operator==(const RelaySettings&) const = default;

 private:
  When relayWhen_;
  int awayAfterSeconds_;
};

template <>
struct RawValues<RelaySettings::When> {
  static constexpr std::pair<RelaySettings::When, std::string_view> table[] = {
      {RelaySettings::When::always, "always"},
      {RelaySettings::When::away, "away"},
  };
};

}  // namespace velmo
