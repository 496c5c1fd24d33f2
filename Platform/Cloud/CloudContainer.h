#pragma once
// The container that the app and the phone share, here a SQLite file on this machine that
// stands for the user's private cloud database. VELMO_CLOUD_DB names the file; without it the
// file of the container lies in the user's data folder.

#include "Platform/Cloud/CloudDatabase.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace velmo::CloudContainer {

using Environment = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view databaseSetting = "VELMO_CLOUD_DB";

// VELMO_CLOUD_DB when set and not empty; else "velmo/cloud/<container>.sqlite" in
// $XDG_DATA_HOME, or in ~/.local/share. Throws badContainer for a container identifier that
// cannot name a file (empty, starting with ".", or holding other than letters, digits, ".",
// "-" and "_").
std::filesystem::path databaseFile(std::string_view containerIdentifier, const Environment& environment);

// The private database of the container, opened now. Throws CloudError.
std::shared_ptr<CloudDatabase> privateDatabase(std::string_view containerIdentifier, const Environment& environment);

}  // namespace velmo::CloudContainer
