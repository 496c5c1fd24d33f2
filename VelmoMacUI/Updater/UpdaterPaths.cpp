/*
 * Works out the updater's paths from a home folder and an environment map; the log's place depends
 * on the home folder alone.
 */
#include "VelmoMacUI/Updater/UpdaterPaths.h"

#include "VelmoRelease/UpdateChannel.h"
#include "VelmoRelease/UpdateManifest.h"

namespace velmo {

namespace fs = std::filesystem;

fs::path UpdaterPaths::cachesFolder(const fs::path& home, const EnvironmentMap& environment) {
  fs::path base = home / ".cache";
  if (const auto found = environment.find("XDG_CACHE_HOME"); found != environment.end()) {
    // An empty or relative value is passed over and leaves home/.cache; "/var/c" would replace it.
    if (const fs::path given(found->second); given.is_absolute()) base = given;
  }
  return base / bundleIdentifier;
}

UpdaterPaths UpdaterPaths::live(const fs::path& home, const EnvironmentMap& environment) {
  return {UpdateChannel::defaultFolder(home, environment), cachesFolder(home, environment),
          home / ".velmo" / "updater.log"};
}

fs::path UpdaterPaths::manifest() const { return channel / UpdateManifest::fileName; }

}  // namespace velmo
