// The agents' rows of Settings > Agents: their order, the Gemini CLI row only while listed,
// and the status and actions each row offers.

#include "VelmoMacUI/Setup/SettingsAgent.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using ::testing::ElementsAre;
using Kind = SetupAction::Kind;
using Status = SettingsAgent::Status;

// The link is looked at first, and the two flags matter only within it. Connected: the update flag
// chooses between connected and needs reconnect, and the install flag is ignored. Not connected:
// the install flag chooses between not connected, with a connect action, and not installed, with
// none. Unreadable: neither flag counts.
TEST(SettingsAgent, StatusAndActionsFollowTheLinkFirst) {
  // All three actions are handed in for every case, so an action missing from the row was held
  // back by the row's own rules.
  const SettingsAgent::Actions actions{SetupAction::with(Kind::connectAgent, "codex"),
                                       SetupAction::with(Kind::disconnectAgent, "codex"),
                                       SetupAction::with(Kind::updateAgent, "codex")};
  struct Case {
    AgentLink link;
    bool installed, needsUpdate;
    Status status;
    bool connect, disconnect, update;
  };
  const Case cases[] = {
      {AgentLink::connected, true, false, Status::connected, false, true, false},
      {AgentLink::connected, false, true, Status::needsReconnect, false, true, true},
      // An update flag counts only while connected.
      {AgentLink::notConnected, true, true, Status::notConnected, true, false, false},
      {AgentLink::notConnected, false, false, Status::notInstalled, false, false, false},
      // An unreadable file offers nothing, whatever the flags say.
      {AgentLink::unreadable, true, true, Status::unreadable, false, false, false},
  };
  for (const auto& c : cases) {
    // Everything but the link and the two flags stays the same, so a difference between cases can
    // only come from those three.
    const auto row =
        SettingsAgent::make(AgentRowKind::of(*OwnAgents::find("codex")), "codex", "/h/.codex/hooks.json",
                            "~/.codex/hooks.json", c.link, c.installed, c.needsUpdate, actions, "Reconnect");
    // Names the failing case by its inputs, for instance "connected stale" for the second one, if
    // the link's raw value is its name.
    const std::string label =
        std::string(rawValue(c.link)) + (c.installed ? " installed" : "") + (c.needsUpdate ? " stale" : "");
    EXPECT_EQ(row.status, c.status) << label;
    // The whole action is compared, not just its presence, so connect and disconnect swapped by
    // mistake would fail. The update action is already optional, which is why it needs no wrapping
    // below.
    EXPECT_EQ(row.connect, c.connect ? std::optional(actions.connect) : std::nullopt) << label;
    EXPECT_EQ(row.disconnect, c.disconnect ? std::optional(actions.disconnect) : std::nullopt) << label;
    EXPECT_EQ(row.update, c.update ? actions.update : std::nullopt) << label;
  }
  EXPECT_EQ(SettingsAgent::text(Status::unreadable), "Not connected (unreadable settings)");
  EXPECT_EQ(SettingsAgent::text(Status::needsReconnect), "Needs reconnect");
}

TEST(SettingsAgent, NamesComeFromTheStyleOrTheIdentifier) {
  // Only the identifier is set, so the name cannot come from another field of the row.
  const auto named = [](std::string agent) { return SettingsAgent{.agent = std::move(agent)}.name(); };
  // The "mcp:" prefix is dropped. An identifier that has neither this prefix nor a known style,
  // such as "newcomer", is shown as it stands.
  EXPECT_EQ(named("mcp:notes"), "notes");
  EXPECT_EQ(named("claude"), "Claude Code");
  EXPECT_EQ(named("kiro"), "Kiro");
  EXPECT_EQ(named("newcomer"), "newcomer");
}

// With nothing detected the list still has all these rows, because a missing agent is shown as not
// installed. Gemini CLI is the exception and is left out here. The checks by index below depend on
// this order: 2 is codex and 7 is kiro.
TEST(SettingsAgents, AFreshSnapshotListsFourteenRowsInOrder) {
  const auto model = SetupModel::fixture({.userHome = "/home/ann"});
  const auto rows = model->settingsAgents();
  EXPECT_THAT(agentsOf(rows), ElementsAre("claude", "hermes", "codex", "antigravity", "cursor", "copilot", "devin",
                                          "kiro", "droid", "qwen", "opencode", "kilo", "amp", "grok"));
  // Claude Code counts as installed until the first refresh says otherwise.
  EXPECT_EQ(rows[0].status, Status::notConnected);
  EXPECT_EQ(rows[0].connect, SetupAction::with(Kind::connectAgent, "claude"));
  EXPECT_EQ(rows[0].displayPath, "~/.claude/settings.json");
  // Starts at 1 because row 0, Claude Code, is the one that counts as installed.
  for (std::size_t at = 1; at < rows.size(); ++at) {
    EXPECT_EQ(rows[at].status, Status::notInstalled) << rows[at].agent;
    EXPECT_FALSE(rows[at].connect || rows[at].disconnect || rows[at].update) << rows[at].agent;
  }
  for (const auto& row : rows) {
    const bool ownUpdate = row.agent == "claude" || row.agent == "hermes";
    // The label is set even where the row offers no update action, so it can be checked on a fresh
    // snapshot.
    EXPECT_EQ(row.updateLabel, ownUpdate ? "Update" : "Reconnect") << row.agent;
  }
  EXPECT_EQ(rows[2].row, AgentRowKind::of(*OwnAgents::find("codex")));
  // The row's kind tells an agent of the hook family from the ones found in OwnAgents, like codex
  // above.
  EXPECT_EQ(rows[7].row, AgentRowKind::hook(HookAgent::kiro));
  EXPECT_EQ(rows[7].file, fs::path("/home/ann/.kiro/hooks/velmo-dassik.json"));
}

TEST(SettingsAgents, GeminiAndTheHookAgentsAreListedByInstallOrLink) {
  // Looks rows up by identifier, since a listed Gemini CLI shifts the rows after it by one: kiro
  // moves from 7 to 8. It returns a copy, so the result does not depend on the vector passed in,
  // which may be a temporary.
  const auto find = [](const std::vector<SettingsAgent>& rows, std::string_view agent) {
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const SettingsAgent& row) { return row.agent == agent; });
    return found == rows.end() ? std::optional<SettingsAgent>() : std::optional(*found);
  };
  // Gemini CLI only through its file: listed, connected, nothing to update.
  const auto linked = SetupModel::fixture({.agents = {{"gemini", {.link = AgentLink::connected}}},
                                           .hookLinks = {{HookAgent::kiro, AgentLink::connected}},
                                           .hookInstalled = {HookAgent::copilot}});
  const auto rows = linked->settingsAgents();
  // The fourteen usual rows and Gemini CLI, which takes index 4, between antigravity and cursor.
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(rows[4].agent, "gemini");
  EXPECT_EQ(rows[4].status, Status::connected);
  EXPECT_EQ(rows[4].disconnect, SetupAction::with(Kind::disconnectAgent, "gemini"));
  EXPECT_EQ(rows[4].update, std::nullopt);
  // Copilot is installed without a link and can be connected; kiro has a link without being marked
  // installed and still counts as connected.
  EXPECT_EQ(find(rows, "copilot")->connect, SetupAction::with(Kind::connectAgent, HookAgent::copilot));
  EXPECT_EQ(find(rows, "kiro")->status, Status::connected);
  EXPECT_EQ(find(rows, "kiro")->disconnect, SetupAction::with(Kind::disconnectAgent, HookAgent::kiro));

  const auto installed = SetupModel::fixture({.agents = {{"gemini", {.installed = true}}}});
  // Being installed is enough to list Gemini CLI, even with no link.
  EXPECT_EQ(find(installed->settingsAgents(), "gemini")->connect, SetupAction::with(Kind::connectAgent, "gemini"));

  // Codex installed and not connected while its update flag is up: only connect.
  const auto codex = SetupModel::fixture({.agents = {{"codex", {.installed = true, .needsUpdate = true}}}});
  const auto row = *find(codex->settingsAgents(), "codex");
  EXPECT_EQ(row.status, Status::notConnected);
  EXPECT_EQ(row.connect, SetupAction::with(Kind::connectAgent, "codex"));
  EXPECT_EQ(row.update, std::nullopt);
}

TEST(SettingsAgents, TheCodexRowFollowsTheCodexHome) {
  SetupHome home;
  SetupDependencies deps = dependencies(home);
  // Replaced before the model is built, as the model takes its paths from these dependencies. The
  // second argument puts the Codex folder outside the user's home.
  deps.paths = SetupPaths(home.home(), "/srv/codex");
  const SetupModel model(deps, SetupModel::Executors::inlined());
  const auto rows = model.settingsAgents();
  EXPECT_EQ(rows[2].file, fs::path("/srv/codex/hooks.json"));
  // The file is not under the home folder, so the path is shown in full and not shortened with
  // "~".
  EXPECT_EQ(rows[2].displayPath, "/srv/codex/hooks.json");
}

}  // namespace
}  // namespace velmo::testing
