#pragma once
// The menu panel's repair tiles: one per thing that keeps requests from reaching the phone, each
// with a sentence that names it and a button that fixes it. Agent setup fills the first two:
// connecting the first agent that is installed but not connected, and showing a file of an
// agent's that is not valid JSON.

#include "VelmoMacUI/MenuBar/HubStatus.h"
#include "VelmoMacUI/Setup/SetupAction.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

struct AgentLinks;
struct BridgeStatus;

struct PanelRepair {
  // No agent is connected yet: connect the suggested one.
  struct Connect {
    SetupAction action;
    std::string agent;
    bool operator==(const Connect&) const = default;
  };
  // An agent's settings file exists but cannot be read.
  struct Unreadable {
    std::string agent;
    std::filesystem::path file;
    bool operator==(const Unreadable&) const = default;
  };
  struct RestartHub {
    bool operator==(const RestartHub&) const = default;
  };
  // The cloud has no signed-in account.
  struct OpenAppleAccount {
    bool operator==(const OpenAppleAccount&) const = default;
  };
  // The cloud cannot be reached for lack of network.
  struct OpenNetworkSettings {
    bool operator==(const OpenNetworkSettings&) const = default;
  };

  std::variant<Connect, Unreadable, RestartHub, OpenAppleAccount, OpenNetworkSettings> value;

  static PanelRepair connect(Connect suggestion) { return {std::move(suggestion)}; }
  static PanelRepair showFile(Unreadable file) { return {std::move(file)}; }
  static PanelRepair restartHub() { return {RestartHub{}}; }
  static PanelRepair openAppleAccount() { return {OpenAppleAccount{}}; }
  static PanelRepair openNetworkSettings() { return {OpenNetworkSettings{}}; }

  // The repairs in display order. A stopped hub is the one repair, whatever else is wrong;
  // connecting an agent is offered only once the hub is online.
  static std::vector<PanelRepair> list(HubStatus hub, const BridgeStatus& bridge, const AgentLinks& agents,
                                       const std::optional<Connect>& connect, const std::vector<Unreadable>& unreadable);

  // The tile's sentence and its button's title, in the app's language.
  std::string text() const;
  std::string button() const;
  // Drawn red: nothing reaches the phone. The others keep only the phone away from home.
  bool isCritical() const;
  // The settings pane's address on a Mac, for the two cloud repairs.
  std::optional<std::string_view> url() const;

  static constexpr std::string_view appleAccountURL =
      "x-apple.systempreferences:com.apple.systempreferences.AppleIDSettings";
  static constexpr std::string_view networkURL = "x-apple.systempreferences:com.apple.Network-Settings.extension";

  bool operator==(const PanelRepair&) const = default;
};

}  // namespace velmo
