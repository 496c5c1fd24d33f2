#pragma once
// Which channel folder the updater reads: a folder the environment names, the cloud drive's
// update folder when the user asked for it, else the mirror the HTTPS channel fills.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

namespace velmo {

struct UpdateSource {
  // A folder read as it is: VELMO_UPDATES_DIR, or the cloud drive's update folder.
  struct ICloud {
    std::filesystem::path folder;
    bool operator==(const ICloud&) const = default;
  };
  // The HTTPS channel's mirror folder.
  struct HTTPS {
    std::filesystem::path mirror;
    bool operator==(const HTTPS&) const = default;
  };

  std::variant<ICloud, HTTPS> value;

  // The app's user default holding the user's choice as a text; the app only reads it.
  static constexpr std::string_view preferenceKey = "updateChannel";

  // VELMO_UPDATES_DIR (not empty) wins; else a preference of "icloud" in any letter case picks
  // the cloud drive's folder; else HTTPS.
  static UpdateSource choose(const std::filesystem::path& home, const EnvironmentMap& environment,
                             const std::optional<std::string_view>& preference);

  bool operator==(const UpdateSource&) const = default;
};

}  // namespace velmo
