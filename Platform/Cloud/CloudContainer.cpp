/*
 * Works out which SQLite file backs a container and opens it. databaseFile() checks the
 * identifier, then prefers the setting, and otherwise builds a path below the user's data folder;
 * privateDatabase() hands the result to SqliteCloudDatabase. Variables are read from the map the
 * caller passes.
 */
#include "Platform/Cloud/CloudContainer.h"

#include "Platform/Cloud/SqliteCloudDatabase.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace velmo::CloudContainer {
namespace {

namespace fs = std::filesystem;

// The view points into the map, so it must not outlive it. A missing key and an empty value look
// the same to callers.
std::string_view value(const Environment& environment, std::string_view key) {
  const auto it = environment.find(key);
  return it == environment.end() ? std::string_view() : std::string_view(it->second);
}

// The identifier becomes part of a single path component: no slash gets through, and refusing a
// leading dot rules out "..".
bool isFileName(std::string_view identifier) {
  return !identifier.empty() && identifier.size() <= 255 && identifier.front() != '.' &&
         std::all_of(identifier.begin(), identifier.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '_';
         });
}

fs::path dataFolder(const Environment& environment) {
  // A relative XDG_DATA_HOME is ignored, since it would depend on the working directory.
  if (const auto xdg = value(environment, "XDG_DATA_HOME"); !xdg.empty() && fs::path(xdg).is_absolute()) {
    return fs::path(xdg);
  }
  fs::path home(value(environment, "HOME"));
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return home / ".local" / "share";
}

}  // namespace

fs::path databaseFile(std::string_view containerIdentifier, const Environment& environment) {
  // Checked before the setting is read, so a bad identifier throws even when VELMO_CLOUD_DB names
  // the file.
  if (!isFileName(containerIdentifier)) {
    throw CloudError(CloudErrorCode::badContainer, "not a container identifier: " + std::string(containerIdentifier));
  }
  if (const auto setting = value(environment, databaseSetting); !setting.empty()) return fs::path(setting);
  return dataFolder(environment) / "velmo" / "cloud" / (std::string(containerIdentifier) + ".sqlite");
}

std::shared_ptr<CloudDatabase> privateDatabase(std::string_view containerIdentifier, const Environment& environment) {
  return std::make_shared<SqliteCloudDatabase>(
      SqliteCloudDatabase::Options{databaseFile(containerIdentifier, environment)});
}

}  // namespace velmo::CloudContainer
