#pragma once
// What the phone may start: the agents it may start now, those it shows as coming later, and the
// folders it may start them in, in display order.

#include "VelmoShared/Start/StartFolder.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

namespace StartableAgent {

inline constexpr std::array<std::string_view, 3> supported = {"claude", "codex", "hermes"};
// Shown on the phone as not yet startable; never started.
inline constexpr std::array<std::string_view, 2> comingLater = {"gemini", "cursor"};

// Exactly one of `supported`: no trimming, no change of case.
bool isSupported(std::string_view agent) noexcept;

}  // namespace StartableAgent

struct StartOptions {
  bool enabled = false;
  std::vector<std::string> agents;
  std::vector<std::string> comingLater;
  std::vector<StartFolder> folders;

  StartOptions() = default;
  // Keeps the supported agents in their order (repeats too) and the folders only when enabled.
  StartOptions(bool enabled, std::span<const std::string> agents, std::vector<std::string> comingLater,
               std::vector<StartFolder> folders);

  // Enabled, with at least one agent and one folder.
  bool isUsable() const noexcept;

  // All four keys always written.
  nlohmann::json toJSON() const;
  // All four keys required; the values are taken as they come.
  static StartOptions fromJSON(const nlohmann::json& value);

  bool operator==(const StartOptions&) const = default;
};

}  // namespace velmo
