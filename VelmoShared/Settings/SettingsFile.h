#pragma once
// The small JSON settings files of the home folder: read afresh by whoever needs them, and
// replaced whole so that a reader in another process never sees half a file.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmo::SettingsFile {

// The parsed file, or nullopt when it is missing, a symbolic link, not a regular file,
// unreadable or not JSON.
std::optional<nlohmann::json> read(const std::filesystem::path& home, std::string_view fileName);

// Writes the value pretty-printed with sorted keys, mode 0600, making a missing home folder
// with mode 0700. Throws filesystem_error; the old file then stays as it was.
void save(const std::filesystem::path& home, std::string_view fileName, const nlohmann::json& value);

}  // namespace velmo::SettingsFile
