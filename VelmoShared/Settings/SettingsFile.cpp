/*
 * Joins private file access with JSON coding. Reading folds file errors and bad JSON into nullopt,
 * so callers choose their own default, while saving lets errors through.
 */
#include "VelmoShared/Settings/SettingsFile.h"

#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo::SettingsFile {
namespace {

// Far above any settings file the app writes.
constexpr std::size_t maxFileBytes = 1024 * 1024;

}  // namespace

std::optional<nlohmann::json> read(const std::filesystem::path& home, std::string_view fileName) {
  std::optional<std::string> contents;
  try {
    contents = PrivateFile::read(home / fileName, maxFileBytes);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
  if (!contents) return std::nullopt;
  // Only the syntax is judged here; the caller has to check that the value is an object with its
  // keys.
  return VelmoJSON::tryParse(*contents);
}

void save(const std::filesystem::path& home, std::string_view fileName, const nlohmann::json& value) {
  PrivateFile::write(home / fileName, VelmoJSON::encodePretty(value));
}

}  // namespace velmo::SettingsFile
