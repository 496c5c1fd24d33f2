#include "VelmoMacUI/MenuBar/MacL10n.h"

#include "VelmoShared/Branding/AgentStyle.h"
#include "VelmoShared/Localization/Bundle.h"
#include "VelmoShared/Localization/Localizer.h"
#include "VelmoShared/Text/ShortTime.h"

namespace velmo::MacL10n {
namespace {

std::string text(std::string_view key, std::string_view defaultText) {
  return localizer().string(key, defaultText);
}

}  // namespace

const Localizer& localizer() {
  static const Localizer shared(Bundle::resources(), "Localizable");
  return shared;
}

std::string locale() { return localizer().locale(); }

std::string agentName(std::string_view agent) {
  static constexpr std::string_view mcp = "mcp:";
  if (agent.starts_with(mcp)) return std::string(agent.substr(mcp.size()));
  const AgentStyle style = AgentStyle::of(agent);
  if (!style.isNeutral()) return style.displayName();
  return std::string(agent);
}

std::string hubDownHint() {
  return text("requests.hubDownHint", "Requests will show up as soon as the hub is running again.");
}

std::string nothingPending() { return text("requests.nothingPending", "Nothing pending"); }

std::string noAgentConnectedHint() {
  return text("requests.noAgentConnected",
              "No agent is connected yet. Connect one in Settings > Agents and its requests will show up here.");
}

std::string setupFailed(std::string_view failure) {
  return localizer().format("setup.failed", "Didn’t work: %@", {std::string(failure)});
}

std::string backupSaved(std::string_view path) {
  return localizer().format("setup.backupSaved", "Backup saved to %@", {std::string(path)});
}

std::string cliMissing(std::string_view path) {
  return localizer().format("setup.cliMissing", "The velmo command is missing (%@).", {std::string(path)});
}

std::string settingsMalformed(std::string_view path) {
  return localizer().format("setup.settingsMalformed", "%@ isn’t valid JSON. Nothing was changed.",
                            {std::string(path)});
}

std::string changedMeanwhile(std::string_view path) {
  return localizer().format("setup.changedMeanwhile", "%@ changed meanwhile and was left as it is. Try again.",
                            {std::string(path)});
}

std::string appPathUnsupported(std::string_view path) {
  return localizer().format("setup.appPathUnsupported",
                            "The app can’t start at login from %@: login items can’t name a path with “%%”, control "
                            "characters or bytes that aren’t UTF-8.",
                            {std::string(path)});
}

std::string commandFailed(std::string_view command, std::int64_t status) {
  return localizer().format("setup.commandFailed", "“%1$@” failed (exit code %2$lld).",
                            {std::string(command), status});
}

std::string hermesNotInstalled() { return text("setup.hermesNotInstalled", "Hermes isn’t installed."); }

std::string pluginMissing() { return text("setup.pluginMissing", "The Hermes plugin is missing from the app."); }

std::string setupUnexpected() {
  return text("setup.unexpected",
              "This step didn’t finish. Try again; if it keeps failing, restart the Mac and try once more.");
}

std::string startFolderMissing() { return text("start.folderMissing", "This folder no longer exists."); }

std::string timeOfDay(std::chrono::system_clock::time_point date) { return ShortTime::text(date, locale()); }

std::string bridgeStarting() { return text("bridge.starting", "iCloud: starting…"); }
std::string bridgeWaiting() { return text("bridge.waiting", "iCloud: waiting for the hub"); }
std::string bridgeSynced(std::string_view time) {
  return localizer().format("bridge.synced", "iCloud: up to date (%@)", {std::string(time)});
}
std::string bridgeNoAccount() { return text("bridge.noAccount", "iCloud: no account signed in"); }
std::string bridgeNoNetwork() { return text("bridge.noNetwork", "iCloud: network unavailable"); }
std::string bridgeError(std::string_view error) {
  return localizer().format("bridge.error", "iCloud: error (%@)", {std::string(error)});
}

}  // namespace velmo::MacL10n
