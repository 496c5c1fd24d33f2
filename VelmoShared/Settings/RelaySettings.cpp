/*
 * Keeps the relay choice and its idle limit in a JSON file of the home folder. A bad record makes
 * fromJSON throw, saved turns that into nullopt, and load turns nullopt into always(), so its
 * callers need no error handling. The start goes through createIfMissing, which looks at the path
 * before writing so that a stored choice is not replaced.
 */
#include "VelmoShared/Settings/RelaySettings.h"

#include "VelmoShared/Settings/SettingsFile.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace velmo {

// Clamped while still 64 bits wide, so the cast to int cannot lose anything: 5 becomes 30 and 5000
// becomes 900.
RelaySettings::RelaySettings(When relayWhen, std::int64_t awayAfterSeconds) noexcept
    : relayWhen_(relayWhen), awayAfterSeconds_(static_cast<int>(awayAfterRange.clamped(awayAfterSeconds))) {}

nlohmann::json RelaySettings::toJSON() const {
  return {{"relayWhen", rawValue(relayWhen_)}, {"awayAfterSeconds", awayAfterSeconds_}};
}

RelaySettings RelaySettings::fromJSON(const nlohmann::json& value) {
  const auto& object = VelmoJSON::requireObject(value, "relay settings");
  const auto when = VelmoJSON::requiredEnum<When>(object, "relayWhen");
  return RelaySettings(when, VelmoJSON::optionalInt(object, "awayAfterSeconds").value_or(defaultAwayAfter));
}

std::filesystem::path RelaySettings::url(const std::filesystem::path& home) { return home / fileName; }

std::optional<RelaySettings> RelaySettings::saved(const std::filesystem::path& home) {
  const auto value = SettingsFile::read(home, fileName);
  if (!value) return std::nullopt;
  try {
    return fromJSON(*value);
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

RelaySettings RelaySettings::load(const std::filesystem::path& home) { return saved(home).value_or(always()); }

RelaySettings RelaySettings::createIfMissing(const std::filesystem::path& home, bool newInstall) {
  // A dangling symbolic link stands there too and must not be written through.
  struct stat st {};
  if (::lstat(url(home).c_str(), &st) == 0) return load(home);
  // The parameter newInstall hides the static function of that name, hence the qualified call.
  const RelaySettings settings = newInstall ? RelaySettings::newInstall() : always();
  try {
    settings.save(home);
  } catch (const std::exception&) {
    // The settings stay in force for this start; the next start tries again.
  }
  return settings;
}

void RelaySettings::save(const std::filesystem::path& home) const { SettingsFile::save(home, fileName, toJSON()); }

}  // namespace velmo
