/*
 * Holds the remote-start settings as a value and stores them as a JSON file in the home folder.
 * adding, removing and fromJSON build their results through the constructor that cleans the folder
 * list, so the limits hold for each of them. The first two return a changed copy, and nothing
 * reaches the disk until save is called.
 */
#include "VelmoShared/Start/StartSettings.h"

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/Settings/SettingsFile.h"
#include "VelmoShared/Start/StartFolder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

StartSettings::StartSettings(bool enabled, std::span<const std::string> folders)
    : enabled(enabled), folders(cleaned(folders)) {}

std::vector<std::string> StartSettings::cleaned(std::span<const std::string> folders) {
  std::vector<std::string> out;
  // Views into the caller's strings, which outlive this set; no path is copied just to be
  // compared.
  std::set<std::string_view> seen;
  for (const std::string& path : folders) {
    // The limit counts kept paths, so repeats and implausible paths use up no place: 32 paths with
    // two repeats can still give 30.
    if (out.size() == maxFolders) break;
    if (StartFolder::isPlausiblePath(path) && seen.insert(path).second) out.push_back(path);
  }
  return out;
}

namespace {

// `head` (when given) followed by the folders other than `path`.
std::vector<std::string> without(const std::vector<std::string>& folders, std::string_view path,
                                 std::optional<std::string_view> head) {
  std::vector<std::string> list;
  if (head) list.emplace_back(*head);
  std::copy_if(folders.begin(), folders.end(), std::back_inserter(list), [&](const std::string& p) { return p != path; });
  return list;
}

}  // namespace

StartSettings StartSettings::adding(std::string_view path) const {
  // The new path goes in front before cleaning, so on a full list of 30 it makes 31 and the last,
  // oldest one falls off. An implausible path is dropped by the cleaning.
  return StartSettings(enabled, without(folders, path, path));
}

StartSettings StartSettings::removing(std::string_view path) const {
  return StartSettings(enabled, without(folders, path, std::nullopt));
}

std::filesystem::path StartSettings::url(const std::filesystem::path& home) { return home / fileName; }

StartSettings StartSettings::load(const std::filesystem::path& home) noexcept {
  try {
    // No value read falls through to the default settings below, just as an exception does.
    if (const auto value = SettingsFile::read(home, fileName)) return fromJSON(*value);
  } catch (...) {
    // A wrong type anywhere: remote start stays off until the app saves valid settings.
  }
  return {};
}

void StartSettings::save(const std::filesystem::path& home) const {
  // A fresh UUID for each save keeps two saves at the same time from colliding on one temporary
  // name.
  const std::string temporary = "." + std::string(fileName) + "." + SecureRandom::uuidString(true);
  PrivateFile::writeThrough(url(home), J::encodePretty(toJSON()), temporary);
}

json StartSettings::toJSON() const { return json{{"enabled", enabled}, {"folders", folders}}; }

StartSettings StartSettings::fromJSON(const json& value) {
  J::requireObject(value, "start settings");
  const auto folders = J::optionalStrings(value, "folders");
  return StartSettings(J::optionalBool(value, "enabled").value_or(false), folders.value_or(std::vector<std::string>{}));
}

}  // namespace velmo
