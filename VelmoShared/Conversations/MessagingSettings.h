#pragma once
// Per agent, whether paired phones may send messages into that agent's sessions. The
// menu-bar app writes messaging.json; the hub reads it afresh each time, so a change needs no
// restart. A missing, unreadable or malformed file switches messaging off for every agent.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace velmo {

struct MessagingSettings {
  static constexpr std::string_view fileName = "messaging.json";

  // Entries for agents that cannot take messages are kept and written back, never honoured.
  std::map<std::string, bool, std::less<>> allowed;

  static std::filesystem::path url(const std::filesystem::path& home);
  // Never fails: every problem reads as no agent allowed.
  static MessagingSettings load(const std::filesystem::path& home) noexcept;
  // Pretty-printed with sorted keys, mode 0600, replaced whole. Throws filesystem_error; the
  // previous file then stays as it was.
  void save(const std::filesystem::path& home) const;

  // True only for an agent that takes messages and whose entry is true.
  bool isAllowed(std::string_view agent) const;

  nlohmann::json toJSON() const;
  // "allowed" is required and must map names to booleans; other keys are ignored.
  static MessagingSettings fromJSON(const nlohmann::json& value);

  bool operator==(const MessagingSettings&) const = default;
};

}  // namespace velmo
