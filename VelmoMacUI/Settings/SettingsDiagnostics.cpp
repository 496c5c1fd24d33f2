/*
 * Builds the diagnostics text line by line from the app's states. current() collects the values
 * from the two models and the running system, and text() turns them into lines with the word
 * helpers above it. Only current() touches the models, so text() can be run on made-up values.
 */
#include "VelmoMacUI/Settings/SettingsDiagnostics.h"

#include "Platform/System/SystemVersion.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Start/StartSettings.h"

#include <string_view>
#include <type_traits>

namespace velmo::SettingsDiagnostics {
namespace {

// std::to_string of an integer never groups digits, whatever the locale.
std::string digits(std::int64_t value) { return std::to_string(value); }

// The switch has no default, which lets a compiler warn about an enumerator without a case. The
// return after it covers a value outside the enum; serviceWord() and agentWord() are built the
// same way.
std::string_view hubWord(HubStatus hub) {
  switch (hub) {
    case HubStatus::connecting: return "connecting";
    case HubStatus::online: return "running";
    case HubStatus::offline: return "stopped";
  }
  return "connecting";
}

std::string_view serviceWord(ServiceStatus service) {
  switch (service) {
    case ServiceStatus::enabled: return "enabled";
    case ServiceStatus::requiresApproval: return "waiting for approval";
    case ServiceStatus::notFound: return "not found";
    case ServiceStatus::notRegistered: return "not registered";
  }
  return "not registered";
}

std::string bridgeWord(const BridgeStatus& bridge) {
  return std::visit(
      [](const auto& status) -> std::string {
        using T = std::decay_t<decltype(status)>;
        // Each alternative of the variant needs a branch here, because nothing is returned after
        // the last one.
        if constexpr (std::is_same_v<T, BridgeStatus::Synced>) return "synced";
        // The failure's text goes out unchanged: "CKErrorDomain 4" gives "icloud: failed
        // CKErrorDomain 4".
        if constexpr (std::is_same_v<T, BridgeStatus::Failed>) return "failed " + status.text;
        if constexpr (std::is_same_v<T, BridgeStatus::Starting>) return "starting";
        if constexpr (std::is_same_v<T, BridgeStatus::WaitingForHub>) return "waiting for the hub";
      },
      bridge.value);
}

std::string_view agentWord(SettingsAgent::Status status) {
  using S = SettingsAgent::Status;
  switch (status) {
    case S::connected: return "connected";
    case S::needsReconnect: return "needs reconnect";
    case S::notConnected: return "not connected";
    case S::notInstalled: return "not installed";
    case S::unreadable: return "unreadable settings";
  }
  return "not installed";
}

}  // namespace

std::string text(const std::string& version, const std::string& system, HubStatus hub, const BridgeStatus& bridge,
                 std::int64_t pairings, const RelaySettings& relay, const StartSettings& start,
                 ServiceStatus hubService, const std::vector<SettingsAgent>& agents) {
  std::string out;
  // Adds the line feed itself, so callers pass their text without one.
  const auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line("Velmo Dassik " + version);
  line(system);
  // Two independent states share this line, so "hub: stopped, service enabled" is a possible
  // result.
  line("hub: " + std::string(hubWord(hub)) + ", service " + std::string(serviceWord(hubService)));
  line("icloud: " + bridgeWord(bridge));
  line("paired devices: " + digits(pairings));
  // The away time appears only when the choice is not always. It stays in seconds, unlike
  // awayMinutes() on the settings pages: 90 gives "send requests: away after 90 s".
  line(relay.relayWhen() == RelaySettings::When::always
           ? std::string("send requests: always")
           : "send requests: away after " + digits(relay.awayAfterSeconds()) + " s");
  // Stored folders are left out while starting is off. When it is on, one folder gives "1 folder",
  // and none gives "0 folders".
  if (!start.enabled) {
    line("start from iPhone: off");
  } else {
    const auto count = static_cast<std::int64_t>(start.folders.size());
    line("start from iPhone: on, " + (count == 1 ? std::string("1 folder") : digits(count) + " folders"));
  }
  line("agents:");
  // Uses the agent field, which is also what the setup model's message calls take, not the
  // displayed name(). With no agents, the "agents:" line stands alone.
  for (const SettingsAgent& agent : agents) line("  " + agent.agent + ": " + std::string(agentWord(agent.status)));
  return out;
}

std::string systemLine(const OperatingSystemVersion& version) {
  return "Linux " + digits(version.majorVersion) + "." + digits(version.minorVersion) + "." +
         digits(version.patchVersion);
}

std::string current(const MacModel& model, const SetupModel& setup) {
  return text(model.versionLine(), systemLine(SystemVersion::current()), model.hub(), model.bridge(),
              static_cast<std::int64_t>(model.pairings().size()), setup.relay(), setup.start(), setup.hubStatus(),
              setup.settingsAgents());
}

}  // namespace velmo::SettingsDiagnostics
