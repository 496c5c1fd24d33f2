#pragma once
// The outcome of one connect-many run: per agent tried, in order, whether it was connected,
// and the steps the connected agents still need by hand (Codex must trust its new hooks,
// Hermes restart its gateway, and so on), each of which the user can tick off.

#include "VelmoMacUI/Setup/OwnAgent.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct ManualStep {
  std::string agent;
  std::string text;
  // A command or input the user can copy.
  std::optional<std::string> copy;
  bool done = false;

  // The step an agent needs once connected, from its row; none for most agents.
  static std::optional<ManualStep> step(std::string_view agent,
                                        std::span<const OwnAgents::Row> ownAgents = OwnAgents::rows());

  bool operator==(const ManualStep&) const = default;
};

struct ConnectReport {
  struct Entry {
    std::string agent;
    // None when the agent was connected; else the failure text of what stopped it.
    std::optional<std::string> failure;
    bool operator==(const Entry&) const = default;
  };

  // Derives the steps: one per connected entry that has one, in entry order.
  explicit ConnectReport(std::vector<Entry> entries, std::span<const OwnAgents::Row> ownAgents = OwnAgents::rows());

  static std::optional<ManualStep> step(std::string_view agent,
                                        std::span<const OwnAgents::Row> ownAgents = OwnAgents::rows()) {
    return ManualStep::step(agent, ownAgents);
  }
  std::vector<Entry> connected() const;
  std::vector<Entry> failed() const;

  std::vector<Entry> entries;
  std::vector<ManualStep> steps;

  bool operator==(const ConnectReport&) const = default;
};

}  // namespace velmo
