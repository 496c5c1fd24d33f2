#include "VelmoMacUI/MenuBar/MacL10n.h"

#include "VelmoShared/Branding/AgentStyle.h"
#include "VelmoShared/Localization/Bundle.h"
#include "VelmoShared/Localization/Localizer.h"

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

}  // namespace velmo::MacL10n
