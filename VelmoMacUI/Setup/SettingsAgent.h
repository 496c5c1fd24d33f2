#pragma once
// One row of Settings > Agents per coding agent, as the setup model's state reads for it:
// the status the user sees, the agent's file and how it is shown, and the actions the row
// offers. The rows never act: an action only goes to SetupModel::ask. Onboarding, the
// diagnostics and connect-many read the same rows (SetupModel::settingsAgents).

#include "VelmoMacUI/MenuBar/AgentLink.h"
#include "VelmoMacUI/Setup/HookAgent.h"
#include "VelmoMacUI/Setup/SetupAction.h"
#include "VelmoShared/Coding/RawValue.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmo {

namespace OwnAgents {
struct Row;
}

// Which agent a row stands for: one of the nine hook agents, or the row of one of the agents
// with installers of their own, which says what else the row offers.
struct AgentRowKind {
  // Set exactly for a hook agent.
  std::optional<HookAgent> agent{};
  // Set exactly for an agent with an installer of its own; the rows outlive every SettingsAgent.
  const OwnAgents::Row* own = nullptr;

  static AgentRowKind of(const OwnAgents::Row& row) { return {std::nullopt, &row}; }
  static AgentRowKind hook(HookAgent agent) { return {agent, nullptr}; }

  bool operator==(const AgentRowKind&) const = default;
};

struct SettingsAgent {
  enum class Status { connected, needsReconnect, notConnected, notInstalled, unreadable };

  // The actions of one agent, whichever the row offers of them.
  struct Actions {
    SetupAction connect, disconnect;
    std::optional<SetupAction> update;
  };

  // The row from the agent's link, whether it is installed and whether its entries are out
  // of date: an unreadable file offers nothing, a missing agent nothing, and the update flag
  // counts only while the agent is connected.
  static SettingsAgent make(AgentRowKind row, std::string agent, std::filesystem::path file, std::string displayPath,
                            AgentLink link, bool installed, bool needsUpdate, const Actions& actions,
                            std::string updateLabel);

  // The status as the user reads it.
  static std::string text(Status status);
  // The agent's display name.
  std::string name() const;

  AgentRowKind row{};
  std::string agent{};
  Status status = Status::notInstalled;
  std::filesystem::path file{};
  std::string displayPath{};
  std::optional<SetupAction> connect{}, disconnect{}, update{};
  std::string updateLabel{};

  bool operator==(const SettingsAgent&) const = default;
};

template <>
struct RawValues<SettingsAgent::Status> {
  using S = SettingsAgent::Status;
  static constexpr std::pair<S, std::string_view> table[] = {
      {S::connected, "connected"},       {S::needsReconnect, "needsReconnect"}, {S::notConnected, "notConnected"},
      {S::notInstalled, "notInstalled"}, {S::unreadable, "unreadable"},
  };
};

}  // namespace velmo
