#pragma once
// "readonly-pass.json": for which agents the read-only pass may let a harmless shell command
// through without asking the phone. Absent means every agent is off.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct ReadOnlyPassSettings {
  static constexpr std::string_view fileName = "readonly-pass.json";
  // The agents whose shell tool the read-only pass understands, in the agents' order.
  static const std::vector<std::string_view>& supportedAgents();

  // Agent name to switch; entries of agents that are not supported have no effect.
  std::map<std::string, bool, std::less<>> enabled;

  // True only for a supported agent (exact name) whose switch is on.
  bool isOn(std::string_view agent) const;

  nlohmann::json toJSON() const;
  // "enabled" is required and must map names to truth values. Throws DecodeError otherwise.
  static ReadOnlyPassSettings fromJSON(const nlohmann::json& value);

  static std::filesystem::path url(const std::filesystem::path& home);
  // The file's settings, or every agent off when it is missing or invalid.
  static ReadOnlyPassSettings load(const std::filesystem::path& home);
  // Throws filesystem_error.
  void save(const std::filesystem::path& home) const;

  bool operator==(const ReadOnlyPassSettings&) const = default;
};

}  // namespace velmo
