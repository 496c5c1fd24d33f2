// The panel's repair tiles: which appear for a state of hub, bridge and agents, in which order,
// and what each says.

#include "VelmoMacUI/MenuBar/AgentLink.h"
#include "VelmoMacUI/MenuBar/BridgeStatus.h"
#include "VelmoMacUI/Setup/PanelRepair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

using Kind = SetupAction::Kind;

// One suggestion serves every case that may offer a connect tile: the action the button would run,
// next to the agent's identifier. Its button reads "Connect Codex…", with the display name and not
// the identifier.
const PanelRepair::Connect codex{SetupAction::with(Kind::connectAgent, "codex"), "codex"};
// Two entries, so that a case can show the file tiles keep the order in which the files were
// given. The identifier picks the name in the tile's text, and the path does not show up there.
const std::vector<PanelRepair::Unreadable> twoFiles{{"claude", "/home/ann/.claude/settings.json"},
                                                    {"grok", "/home/ann/.grok/hooks/velmo-dassik.json"}};

// The list is built from rules in a fixed order. A stopped hub gives the restart tile alone.
// Otherwise come the connect tile, one tile per unreadable file, and last the tile for the
// bridge's failure. The connect tile needs three things at once: the hub online, no connected
// agent, and a suggestion.
TEST(PanelRepair, ListFollowsHubBridgeAndAgents) {
  const AgentLinks none{};
  const AgentLinks claude{.byAgent = {{"claude", AgentLink::connected}}};
  const auto failed = BridgeStatus::failed;
  // Built from the same entries that go in as input, so the expected tiles carry equal payloads.
  const PanelRepair files[] = {PanelRepair::showFile(twoFiles[0]), PanelRepair::showFile(twoFiles[1])};
  struct Case {
    const char* name;
    HubStatus hub;
    BridgeStatus bridge;
    AgentLinks agents;
    std::optional<PanelRepair::Connect> connect;
    std::vector<PanelRepair::Unreadable> unreadable;
    std::vector<PanelRepair> expected;
  };
  // Neighbouring rows differ in what decides. With error 4, no agent and a suggestion, a
  // connecting hub yields both files and the network tile but no connect tile. Online with the
  // same suggestion, connect stands before the files. Errors 3 and 4 share the network tile, 9
  // leads to the account, and 15 gives no tile. The failure text is compared whole, so
  // "CKErrorDomain 9" with a trailing space gives none either.
  const Case cases[] = {
      {"a stopped hub hides the rest", HubStatus::offline, failed("CKErrorDomain 9"), none, codex, twoFiles,
       {PanelRepair::restartHub()}},
      {"no connect while connecting", HubStatus::connecting, failed("CKErrorDomain 4"), none, codex, twoFiles,
       {files[0], files[1], PanelRepair::openNetworkSettings()}},
      {"connect first once online", HubStatus::online, BridgeStatus::starting(), none, codex, twoFiles,
       {PanelRepair::connect(codex), files[0], files[1]}},
      {"no suggestion, no connect", HubStatus::online, BridgeStatus::starting(), none, std::nullopt, {}, {}},
      {"a connected agent, no connect", HubStatus::online, BridgeStatus::starting(), claude, codex, {}, {}},
      {"no account", HubStatus::online, failed("CKErrorDomain 9"), claude, std::nullopt, twoFiles,
       {files[0], files[1], PanelRepair::openAppleAccount()}},
      {"no network (3)", HubStatus::online, failed("CKErrorDomain 3"), claude, std::nullopt, {},
       {PanelRepair::openNetworkSettings()}},
      {"no network (4)", HubStatus::online, failed("CKErrorDomain 4"), claude, std::nullopt, {},
       {PanelRepair::openNetworkSettings()}},
      {"another cloud error", HubStatus::online, failed("CKErrorDomain 15"), claude, std::nullopt, {}, {}},
      {"only the exact text", HubStatus::online, failed("CKErrorDomain 9 "), claude, std::nullopt, {}, {}},
      {"waiting for the hub", HubStatus::online, BridgeStatus::waitingForHub(), claude, std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    // Comparing whole vectors checks order and length too: an extra tile fails just as a missing
    // one does.
    EXPECT_EQ(PanelRepair::list(c.hub, c.bridge, c.agents, c.connect, c.unreadable), c.expected) << c.name;
  }
}

// Only the connect and restart tiles are critical, as nothing reaches the phone until they are
// dealt with. Only the two settings tiles carry a URL; the others answer nullopt, so a caller has
// to handle them by their kind.
TEST(PanelRepair, TextsButtonsAndLooks) {
  struct Case {
    PanelRepair repair;
    std::string text;
    std::string button;
    bool critical;
    std::optional<std::string_view> url;
  };
  const Case cases[] = {
      {PanelRepair::connect(codex), "No agent is connected: nothing can reach your iPhone yet.", "Connect Codex…", true,
       std::nullopt},
      {PanelRepair::showFile({"claude", "/a"}), "Claude Code’s settings file can’t be read.", "Show File", false,
       std::nullopt},
      // An MCP client by its own name; an agent without a style of its own by its id.
      {PanelRepair::showFile({"mcp:notes", "/a"}), "notes’s settings file can’t be read.", "Show File", false,
       std::nullopt},
      {PanelRepair::showFile({"mystery-agent", "/a"}), "mystery-agent’s settings file can’t be read.", "Show File",
       false, std::nullopt},
      {PanelRepair::restartHub(), "Velmo Dassik is stopped: your iPhone gets nothing until it runs again.", "Restart",
       true, std::nullopt},
      {PanelRepair::openAppleAccount(),
       "iCloud: no account signed in. Away from your Wi-Fi, your iPhone gets nothing.", "Open iCloud Settings…", false,
       "x-apple.systempreferences:com.apple.systempreferences.AppleIDSettings"},
      {PanelRepair::openNetworkSettings(), "iCloud can’t be reached: this Mac has no network.",
       "Open Network Settings…", false, "x-apple.systempreferences:com.apple.Network-Settings.extension"},
  };
  for (const Case& c : cases) {
    // A failure here prints both texts by itself; the checks below add the text to tell which tile
    // they mean.
    EXPECT_EQ(c.repair.text(), c.text);
    EXPECT_EQ(c.repair.button(), c.button) << c.text;
    EXPECT_EQ(c.repair.isCritical(), c.critical) << c.text;
    EXPECT_EQ(c.repair.url(), c.url) << c.text;
  }
}

// The list test leans on this equality: if it ignored the payload, tiles for the wrong file would
// pass there.
TEST(PanelRepair, EqualOnlyWithTheSameCaseAndPayload) {
  EXPECT_EQ(PanelRepair::showFile(twoFiles[0]), PanelRepair::showFile(twoFiles[0]));
  EXPECT_NE(PanelRepair::showFile(twoFiles[0]), PanelRepair::showFile(twoFiles[1]));
  // The agent is "codex" on both sides and only the action differs, so the action has to take part
  // in the comparison.
  EXPECT_NE(PanelRepair::connect(codex),
            PanelRepair::connect({SetupAction::with(Kind::connectAgent, "cursor"), "codex"}));
  EXPECT_NE(PanelRepair::openAppleAccount(), PanelRepair::openNetworkSettings());
}

}  // namespace
}  // namespace velmo
