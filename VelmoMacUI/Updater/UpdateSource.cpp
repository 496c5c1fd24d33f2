/*
 * Picks the channel folder from the environment first, then the user's preference, and falls back
 * to the HTTPS mirror.
 */
#include "VelmoMacUI/Updater/UpdateSource.h"

#include "VelmoMacUI/Updater/UpdaterPaths.h"
#include "VelmoRelease/UpdateChannel.h"
#include "VelmoShared/Text/ASCII.h"

namespace velmo {

UpdateSource UpdateSource::choose(const std::filesystem::path& home, const EnvironmentMap& environment,
                                  const std::optional<std::string_view>& preference) {
  const auto named = environment.find("VELMO_UPDATES_DIR");
  // A variable that is set but empty counts as unset, so the preference still decides.
  if ((named != environment.end() && !named->second.empty()) ||
      (preference && Text::equalsIgnoringCase(*preference, "icloud"))) {
    return {ICloud{UpdateChannel::defaultFolder(home, environment)}};
  }
  return {HTTPS{UpdaterPaths::live(home, environment).mirror()}};
}

}  // namespace velmo
