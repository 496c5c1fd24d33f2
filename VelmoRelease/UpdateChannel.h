#pragma once
// An update channel folder: build archives and the "latest.json" naming the newest. Every
// file gets its final name by a rename (temporary names carry a random UUID), so readers see
// an old or a new manifest and only whole archives; concurrent writers are not coordinated,
// and the last manifest renamed wins.

#include "VelmoRelease/UpdateManifest.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct UpdateChannel {
  std::filesystem::path folder;

  // The newest builds a folder keeps when publishing into it.
  static constexpr int keptBuilds = 3;
  // Files others are meant to read: archives and manifests are no secret.
  static constexpr unsigned fileMode = 0644;

  struct Publication {
    UpdateManifest manifest;           // what latest.json now holds
    std::vector<std::string> removed;  // the archives pruned, lowest build first
    bool operator==(const Publication&) const = default;
  };

  // VELMO_UPDATES_DIR when set and not empty, else the user's cloud drive update folder
  // under `home`.
  static std::filesystem::path defaultFolder(const std::filesystem::path& home, const EnvironmentMap& environment);

  // Throws std::invalid_argument unless the archive name of this version and build is a safe
  // file name that reads back as this build, and the version is UTF-8 (the manifest holds it
  // as JSON text): "1.0/../x" or a negative build would name another file or build.
  static void checkRelease(std::string_view version, std::int64_t build);

  // "." + name + "." + a random upper-case UUID + ".tmp", the name a file of the folder is
  // written under before its rename: it matches no archive name, so pruning and readers pass
  // it by.
  static std::string temporaryName(std::string_view name);

  std::filesystem::path manifestURL() const { return folder / UpdateManifest::fileName; }

  // Copies the archive in under its archive name, points latest.json at it and prunes to
  // `keep` builds, never removing the archive just published. Throws filesystem_error on the
  // first failing step (a failed rename carries the destination and the system's error
  // number); the steps before it stay done. checkRelease runs before anything is written.
  Publication publish(const std::filesystem::path& zip, std::string_view version, std::int64_t build,
                      int keep = keptBuilds) const;

  // Removes all archives but the `keep` newest by build (at least one; equal builds by name),
  // and never the one named `spare` when given; nothing else in the folder is touched.
  // Returns the names removed, lowest build first. Throws filesystem_error when the folder
  // cannot be listed or an archive cannot be removed (those removed before stay removed).
  std::vector<std::string> prune(int keep, const std::optional<std::string>& spare = std::nullopt) const;
};

}  // namespace velmo
