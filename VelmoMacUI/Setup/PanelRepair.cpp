/*
 * Turns the state of the hub, the cloud bridge and the agents into an ordered list of repair
 * tiles, and gives each tile its words, weight and link. The list is built from scratch on each
 * call and holds no state of its own. Each tile is a variant, and the other methods decide by
 * which alternative it holds, so a new kind of repair has to be considered in all of them.
 */
#include "VelmoMacUI/Setup/PanelRepair.h"

#include "VelmoMacUI/MenuBar/AgentLink.h"
#include "VelmoMacUI/MenuBar/BridgeStatus.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nRepair.h"

namespace velmo {
namespace {

// Merges several lambdas into one callable by inheriting their call operators, so that std::visit
// picks the lambda by the variant's alternative. An alternative that no lambda accepts fails to
// compile.
template <class... F>
struct Cases : F... {
  using F::operator()...;
};
// Clang before 17 deduces no aggregate's arguments by itself.
template <class... F>
Cases(F...) -> Cases<F...>;

}  // namespace

std::vector<PanelRepair> PanelRepair::list(HubStatus hub, const BridgeStatus& bridge, const AgentLinks& agents,
                                           const std::optional<Connect>& connect,
                                           const std::vector<Unreadable>& unreadable) {
  if (hub == HubStatus::offline) return {restartHub()};
  std::vector<PanelRepair> out;
  // A hub that is neither offline nor online skips this tile but still gets the file and cloud
  // tiles below.
  if (hub == HubStatus::online && !agents.anyConnected() && connect) out.push_back(PanelRepair::connect(*connect));
  for (const Unreadable& file : unreadable) out.push_back(showFile(file));
  // The bridge writes the cloud's failures as domain and code; only these three are the user's
  // to fix.
  if (const auto* failed = std::get_if<BridgeStatus::Failed>(&bridge.value)) {
    // The whole text has to match: "CKErrorDomain 9" with anything after it adds no tile. At most
    // one cloud tile results, and it comes last.
    if (failed->text == "CKErrorDomain 9") {
      out.push_back(openAppleAccount());
    } else if (failed->text == "CKErrorDomain 3" || failed->text == "CKErrorDomain 4") {
      out.push_back(openNetworkSettings());
    }
  }
  return out;
}

std::string PanelRepair::text() const {
  // Only the unreadable file's sentence names its agent; the other sentences are fixed.
  return std::visit(Cases{
                        [](const Connect&) { return MacL10n::repairNoAgent(); },
                        [](const Unreadable& file) { return MacL10n::repairUnreadable(MacL10n::agentName(file.agent)); },
                        [](const RestartHub&) { return MacL10n::repairHubStopped(); },
                        [](const OpenAppleAccount&) { return MacL10n::repairNoICloudAccount(); },
                        [](const OpenNetworkSettings&) { return MacL10n::repairNoNetwork(); },
                    },
                    value);
}

std::string PanelRepair::button() const {
  // Here it is the connect button that carries the agent's name, taken from the suggestion.
  return std::visit(Cases{
                        [](const Connect& suggestion) { return MacL10n::repairConnect(MacL10n::agentName(suggestion.agent)); },
                        [](const Unreadable&) { return MacL10n::repairShowFile(); },
                        [](const RestartHub&) { return MacL10n::repairRestart(); },
                        [](const OpenAppleAccount&) { return MacL10n::repairOpenICloud(); },
                        [](const OpenNetworkSettings&) { return MacL10n::repairOpenNetwork(); },
                    },
                    value);
}

bool PanelRepair::isCritical() const {
  return std::holds_alternative<Connect>(value) || std::holds_alternative<RestartHub>(value);
}

// Connect, Unreadable and RestartHub have no address, so a caller must handle an empty result by
// acting on the value itself.
std::optional<std::string_view> PanelRepair::url() const {
  if (std::holds_alternative<OpenAppleAccount>(value)) return appleAccountURL;
  if (std::holds_alternative<OpenNetworkSettings>(value)) return networkURL;
  return std::nullopt;
}

}  // namespace velmo
