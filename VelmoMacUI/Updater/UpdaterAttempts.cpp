/*
 * Keeps a short list of build numbers in a JSON file and treats a record it cannot use as an empty
 * one. Recording a build reads the list, changes it in memory and writes the whole file again, so
 * what the parser accepts decides which old entries survive.
 */
#include "VelmoMacUI/Updater/UpdaterAttempts.h"

#include "VelmoShared/Home/PrivateFile.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace velmo {

namespace {
// A record of 20 builds takes a few hundred bytes.
constexpr std::size_t mostBytes = 64 * 1024;
}  // namespace

std::vector<std::int64_t> UpdaterAttempts::decode(std::string_view bytes) noexcept {
  try {
    const nlohmann::json object = nlohmann::json::parse(bytes, nullptr, false);
    if (!object.is_object()) return {};
    const auto found = object.find("builds");
    if (found == object.end() || !found->is_array()) return {};
    std::vector<std::int64_t> builds;
    for (const auto& build : *found) {
      // The parser stores a non-negative integer as unsigned, so 9223372036854775808 would wrap to
      // a negative build in the conversion below. It empties the whole list instead, as a fraction
      // or a string does.
      if (build.is_number_unsigned()) {
        if (build.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
      } else if (!build.is_number_integer()) {
        return {};
      }
      builds.push_back(build.get<std::int64_t>());
    }
    return builds;
  } catch (...) {
    return {};
  }
}

std::string UpdaterAttempts::encoded(const std::vector<std::int64_t>& builds) {
  return nlohmann::json{{"builds", builds}}.dump();
}

std::vector<std::int64_t> UpdaterAttempts::read(const std::filesystem::path& file) noexcept {
  try {
    const auto bytes = PrivateFile::read(file, mostBytes);
    return bytes ? decode(*bytes) : std::vector<std::int64_t>{};
  } catch (...) {
    return {};
  }
}

void UpdaterAttempts::record(const std::filesystem::path& file, std::int64_t build) noexcept {
  try {
    std::vector<std::int64_t> builds = read(file);
    builds.push_back(build);
    // With 20 kept, a 21st build makes the erased range begin to end - 20, which is the oldest
    // entry alone.
    if (builds.size() > kept) builds.erase(builds.begin(), builds.end() - static_cast<std::ptrdiff_t>(kept));
    PrivateFile::write(file, encoded(builds));
  } catch (...) {
    // the record stays as it was; at worst a failed build is offered once more
  }
}

}  // namespace velmo
