#pragma once
// Where the updater keeps its files: the channel folder it reads builds from, its own caches
// folder, and its log.

#include "VelmoRelease/CodeSeal.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velmo {

struct UpdaterPaths {
  std::filesystem::path channel;  // the update channel folder read for builds
  std::filesystem::path caches;   // the updater's own folder
  std::filesystem::path log;      // the updater log

  // The app's identifier, which names its caches folder.
  static constexpr std::string_view bundleIdentifier = CodeSeal::appIdentifier;

  // $XDG_CACHE_HOME when it is an absolute path, else `home`/.cache; then the app's folder.
  static std::filesystem::path cachesFolder(const std::filesystem::path& home, const EnvironmentMap& environment);
  // channel: UpdateChannel::defaultFolder; log: `home`/.velmo/updater.log, whatever VELMO_HOME
  // says. `home` is the user's (UserAccount::homeFolder), never the hub's.
  static UpdaterPaths live(const std::filesystem::path& home, const EnvironmentMap& environment);

  std::filesystem::path manifest() const;  // channel + latest.json
  std::filesystem::path staging(std::int64_t build) const { return caches / ("staging-" + std::to_string(build)); }
  std::filesystem::path backup() const { return caches / "backup"; }
  std::filesystem::path attempts() const { return caches / "updater-attempts.json"; }
  std::filesystem::path handover() const { return caches / "hub-handover.json"; }
  // The HTTPS channel's mirror, which then serves as the channel.
  std::filesystem::path mirror() const { return caches / "https-channel"; }

  bool operator==(const UpdaterPaths&) const = default;
};

}  // namespace velmo
