#pragma once
// The build number and version in the project descriptions of the iOS and Mac apps, and the
// bump that gives both the next build of their one shared sequence. In those files each is a
// line of its own: "CURRENT_PROJECT_VERSION: 41" (quoted or not) and "MARKETING_VERSION: 1.3".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::ProjectVersions {

inline constexpr std::string_view iosProject = "ios/project.yml";
inline constexpr std::string_view macProject = "mac/project.yml";

struct Bump {
  std::int64_t build = 0;                       // the new build number
  std::vector<std::string> files;               // the selected projects' paths, iOS first
  std::optional<std::string> marketingVersion;  // the first version in the selected files
  bool operator==(const Bump&) const = default;
};

// The numbers of the build lines in text order; one past the range of int64 is skipped.
std::vector<std::int64_t> builds(std::string_view text);
// The versions of the version lines in text order.
std::vector<std::string> marketingVersions(std::string_view text);
// One more than the largest build of all texts; 1 when none has any. Throws
// std::overflow_error when the largest is the largest int64.
std::int64_t nextBuild(std::span<const std::string> texts);
// The text with every build line set to the build, in double quotes; all else unchanged.
std::string setting(std::int64_t build, std::string_view text);
// Whether the text has a build line, whatever its number.
bool hasBuildLine(std::string_view text);

// Reads both project files (either missing fails, even when not selected), and unless a dry
// run writes the next build into each selected file that has a build line, iOS first, each
// whole (a rename) keeping its mode. Throws filesystem_error for a file that cannot be read,
// is not UTF-8 or cannot be written; a file written before the failure stays written.
Bump bump(const std::filesystem::path& repo, bool ios, bool mac, bool dryRun);
// Which of the project files (paths in the repository) have no build line, so that a bump
// leaves them as they are. Throws as bump() does for a file it cannot read.
std::vector<std::string> withoutBuildLine(const std::filesystem::path& repo, std::span<const std::string> files);

}  // namespace velmo::ProjectVersions
