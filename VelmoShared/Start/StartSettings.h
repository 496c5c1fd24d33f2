#pragma once
// "start.json": whether the phone may start agents on this computer, and in which folders. The
// menu-bar app writes it; the hub reads it afresh for every start and every offer, so a change
// counts from the next one on without a restart.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct StartSettings {
  static constexpr std::string_view fileName = "start.json";
  static constexpr std::size_t maxFolders = 30;
  // Starts the hub accepts within one rate window.
  static constexpr int maxStartsPerWindow = 5;
  static constexpr std::chrono::duration<double> rateWindow{60.0};

  bool enabled = false;
  // Most recently added first: absolute, distinct, at most 30 wherever the list was cleaned.
  // Assigning to the field stores the list as it is.
  std::vector<std::string> folders;

  // Off, no folders.
  StartSettings() = default;
  // The folders cleaned.
  StartSettings(bool enabled, std::span<const std::string> folders);

  // The plausible paths in their order, each kept once (its first time), at most 30. Paths are
  // neither trimmed nor resolved.
  static std::vector<std::string> cleaned(std::span<const std::string> folders);
  // A copy with the path first (moved there when it was in the list).
  StartSettings adding(std::string_view path) const;
  StartSettings removing(std::string_view path) const;

  static std::filesystem::path url(const std::filesystem::path& home);
  // Never fails: a missing, unreadable or malformed file reads as off without folders.
  static StartSettings load(const std::filesystem::path& home) noexcept;
  // Replaces the file whole: pretty-printed, mode 0600, through the temporary file
  // ".start.json." + an upper-case UUID created exclusively; a missing home folder is made with
  // mode 0700. Throws filesystem_error; the old file then stays as it was.
  void save(const std::filesystem::path& home) const;

  nlohmann::json toJSON() const;
  // "enabled" and "folders" missing or null read as off and no folders; a value of another
  // type fails the whole record. The folders read are cleaned.
  static StartSettings fromJSON(const nlohmann::json& value);

  bool operator==(const StartSettings&) const = default;
};

}  // namespace velmo
