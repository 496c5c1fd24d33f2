// The rows of the agents with installers of their own: how each is found on the machine, and
// a seventh agent that one row brings to the model, its plans, connect-many and the reports.

#include "VelmoMacUI/AgentHooks/HookFileLayout.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/MenuBar/MacL10nConnect.h"
#include "VelmoMacUI/MenuBar/MacL10nStep.h"
#include "VelmoMacUI/Onboarding/OnboardingAgents.h"
#include "VelmoMacUI/Settings/SettingsAgentRow.h"
#include "VelmoMacUI/Setup/AgentTexts.h"
#include "VelmoMacUI/Setup/OwnAgent.h"
#include "VelmoMacUI/Setup/PlanParts.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::writeText;
using Kind = SetupAction::Kind;
namespace fs = std::filesystem;

// A seventh agent with an installer of its own: our permission group merged into its hooks
// file, out of date when its matcher is not the current one, messages once current, a step
// after connecting, and a place in the panel's offer.
constexpr std::string_view newcomer = "newcomer";
// Used for the entry that is written, for the check that calls a file out of date, and for the
// edit in the test that makes it so. The three must agree.
constexpr std::string_view matcher = "Bash|Edit";

// One entry, so the plan counts one hook. The command itself waits 120 s and the agent's timeout
// is 180 s, which leaves the command 60 s to end by itself before the agent cuts it off.
HookEntries newcomerEntries(std::string_view velmoBin) {
  return {{.event = "PreToolUse",
           .matcher = std::string(matcher),
           .command = velmoCommand(velmoBin, "hook", newcomer, std::nullopt, 120),
           .timeout = 180}};
}

const HookFileLayout& newcomerLayout() {
  // A function-local static, so the reference handed out stays good for the whole run. The last
  // function knows our hooks by their command and agent name, so other hooks in the same file are
  // not taken for ours.
  static const HookFileLayout layout(
      std::string(newcomer), "newcomer-hooks", HookFileLayout::Shape::groups(), newcomerEntries,
      [](std::string_view command) { return HookFileLayout::isVelmoHook(command, newcomer); });
  return layout;
}

// Fixes the unit, because the row's each<> takes a plain function of one entry. It yields the
// "timeout 180 s" in the plan line below.
std::string seconds(const ClaudeHooks::Entry& entry) { return SetupPlan::settingsLine(entry, "s"); }

// The live rows and the newcomer's, which live as long as the tests.
std::span<const OwnAgents::Row> withNewcomer() {
  using namespace PlanParts;
  using namespace MacL10n;
  // Static because the function returns a span, which only points at the rows; a local vector
  // would be gone before the model read it.
  static const std::vector<OwnAgents::Row> rows = [] {
    std::vector<OwnAgents::Row> out(OwnAgents::rows().begin(), OwnAgents::rows().end());
    // The order of connectLines is the order in the plan: the count of hooks, one line for each
    // entry, the backup, then the link. With one entry that makes the four lines the test expects.
    out.push_back(
        {.agent = newcomer,
         .name = "Newcomer",
         .file = [](const SetupPaths& paths) { return paths.userHome() / ".newcomer/hooks.json"; },
         .link = AgentStatus::anyHook,
         .presence = {{"newcomer"}},
         .outdated = [](const SetupDependencies&, AgentStatus::FileText text,
                        std::string_view agent) { return AgentStatus::matcherIsOutdated(text, agent, matcher); },
         .installer = OwnAgents::MergedEntries{newcomerLayout},
         .connectLines = {counted<addsHooks, newcomerEntries>, each<newcomerEntries, seconds>, savesBackup, pointsLink},
         .updateLines = {namedInFile<toolListUpdateLine>, savesBackup},
         .disconnectLines = {inFile<removesHooks>, savesBackup},
         .messages = OwnAgents::Messages{named<allowMessagesNextStopLine>, true},
         .change = AgentTexts::named<connectChangesFile>,
         .what = AgentTexts::named<connectWhatEveryCall>,
         .step = OwnAgents::Step{AgentTexts::named<stepRestart>, "newcomer reload"},
         .featured = true,
         .offerOrder = 5,
         .repairOrder = 6});
    return out;
  }();
  return rows;
}

// The pointer leads into the vector that was passed in, or is null when the agent is not listed.
// Given a temporary vector, it is good only until the end of that statement, so callers either
// keep the vector or copy the row at once.
const SettingsAgent* rowOf(const std::vector<SettingsAgent>& rows, std::string_view agent) {
  const auto found = std::ranges::find(rows, agent, &SettingsAgent::agent);
  return found == rows.end() ? nullptr : &*found;
}

// One model goes through the agent's whole life, from missing to connected, out of date, broken
// and disconnected. Each part starts from the files and state the last one left, so the parts
// cannot be reordered.
TEST(OwnAgents, ASeventhAgentTakesOneRow) {
  testing::SetupHome home;
  SetupDependencies deps = testing::dependencies(home);
  // The one place where the newcomer enters: the dependencies carry the rows, and they have to be
  // set before the model is built from them.
  deps.ownAgents = withNewcomer();
  // Connecting points ~/.velmo/bin/velmo at the command inside the app, so an executable has to be
  // there.
  writeText(home / "app/bin/velmo", "#!/bin/sh\nexit 0\n", fs::perms(0755));
  deps.bundledCLI = home / "app/bin/velmo";
  deps.appURL = home / "app";
  const fs::path file = home / ".newcomer/hooks.json";
  // Inline executors finish the work inside the call, so results can be read straight after
  // refresh() and confirm().
  SetupModel model(deps, SetupModel::Executors::inlined());

  // Not installed yet: listed by Settings and, featured, by onboarding; offered nowhere.
  model.refresh();
  EXPECT_EQ(model.agent(newcomer), AgentState{});
  const auto before = model.settingsAgents();
  ASSERT_TRUE(rowOf(before, newcomer));
  EXPECT_EQ(rowOf(before, newcomer)->status, SettingsAgent::Status::notInstalled);
  EXPECT_THAT(testing::agentsOf(OnboardingAgents::listed(before)), ::testing::Contains(newcomer));
  EXPECT_EQ(model.firstConnectable(), std::nullopt);

  // Found by its program: after the six in Settings, before the hook agents, and offered.
  writeText(home / "bin/newcomer", "#!/bin/sh\n", fs::perms(0755));
  model.refresh();
  const auto rows = model.settingsAgents();
  // Both neighbours are read by index, which works because the newcomer stands between two other
  // rows. Its place is in the middle although its row was added last.
  const auto at = std::ranges::find(rows, newcomer, &SettingsAgent::agent) - rows.begin();
  EXPECT_EQ(rows[at - 1].agent, "cursor");
  EXPECT_EQ(rows[at + 1].agent, "copilot");
  EXPECT_EQ(rows[at].connect, SetupAction::with(Kind::connectAgent, newcomer));
  EXPECT_EQ(rows[at].displayPath, "~/.newcomer/hooks.json");
  EXPECT_EQ(rows[at].updateLabel, "Reconnect");
  EXPECT_EQ(model.firstConnectable(),
            (PanelRepair::Connect{SetupAction::with(Kind::connectAgent, newcomer), std::string(newcomer)}));

  // Its plans, and the texts that name them.
  const SetupPlan connect = model.plan(*SetupAction::parse("connectNewcomer", deps.ownAgents));
  EXPECT_EQ(connect.title, "Connect Newcomer?");
  EXPECT_THAT(connect.lines,
              ElementsAre(MacL10n::addsHooks(1, "~/.newcomer/hooks.json"),
                          "hooks.PreToolUse = '~/.velmo/bin/velmo' hook newcomer --wait 120 \u00b7 matcher Bash|Edit "
                          "\u00b7 timeout 180 s",
                          "A backup of the current file is saved to ~/.velmo/backup/ first.",
                          "Points ~/.velmo/bin/velmo at the velmo command inside the app."));
  const SetupPlan update = model.plan(*SetupAction::parse("updateNewcomer", deps.ownAgents));
  EXPECT_EQ(update.title, "Reconnect Newcomer?");
  EXPECT_THAT(update.lines.front(), HasSubstr("Newcomer now names"));
  EXPECT_TRUE(model.plan(SetupAction::with(Kind::disconnectAgent, newcomer)).destructive);
  EXPECT_EQ(model.plan(SetupAction::with(Kind::allowMessages, newcomer)).title,
            "Allow messages from iPhone or iPad to Newcomer?");
  EXPECT_EQ(SetupAction::parse("connectNewcomer"), std::nullopt);

  // Connect-many: its plan row, its run and its report.
  ASSERT_THAT(testing::agentsOf(model.checkedConnects()), ElementsAre(newcomer));
  const auto planned = model.connectPlan().agents;
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].change, "Changes ~/.newcomer/hooks.json");
  EXPECT_EQ(planned[0].what, "Asks your iPhone or iPad before newcomer runs a command or changes a file.");
  EXPECT_EQ(planned[0].after, "One step after connecting");
  // Connect-many shows the same lines as connecting the agent alone, so both ways tell the user
  // the same thing.
  EXPECT_EQ(planned[0].details, connect.lines);
  // Asking only puts the question up; it is confirm() that writes the file and leaves the report.
  model.askConnectChecked();
  model.confirm();
  ASSERT_TRUE(model.connectReport());
  // An entry without a value is an agent that connected without an error.
  EXPECT_THAT(model.connectReport()->entries, ElementsAre(ConnectReport::Entry{std::string(newcomer), std::nullopt}));
  EXPECT_THAT(model.connectReport()->steps,
              ElementsAre(ManualStep{std::string(newcomer), "Restart newcomer if it is open.", "newcomer reload"}));
  EXPECT_EQ(model.agent(newcomer), (AgentState{.link = AgentLink::connected, .installed = true}));
  EXPECT_THAT(testing::readText(file), HasSubstr("hook newcomer --wait 120"));

  // Connected: its messages switch, which asks first; out of date with another matcher, a note
  // in its place.
  const auto connected = *rowOf(model.settingsAgents(), newcomer);
  EXPECT_EQ(SettingsAgentRow::switchArea(connected), SettingsAgentRow::SwitchArea::messages);
  // Turning messages on only raises the question. Cancelling leaves the file as it was, which the
  // edit below builds on.
  model.setMessages(newcomer, true);
  EXPECT_EQ(model.confirming(), SetupAction::with(Kind::allowMessages, newcomer));
  model.cancel();
  std::string text = testing::readText(file);
  // "Bash|Edit" becomes "Bash" while the command stays untouched, so the hook is still known as
  // ours but is out of date. Were the matcher missing, find would give npos and replace would
  // throw.
  text.replace(text.find(matcher), matcher.size(), "Bash");
  writeText(file, text);
  model.refresh();
  EXPECT_TRUE(model.agent(newcomer).needsUpdate);
  const auto stale = *rowOf(model.settingsAgents(), newcomer);
  EXPECT_EQ(stale.update, SetupAction::with(Kind::updateAgent, newcomer));
  EXPECT_EQ(SettingsAgentRow::switchArea(stale), SettingsAgentRow::SwitchArea::reconnectNote);

  // Its file broken: a repair of the panel's; then the disconnect takes our group out again.
  writeText(file, "{");
  model.refresh();
  EXPECT_THAT(model.unreadableFiles(), ElementsAre(PanelRepair::Unreadable{std::string(newcomer), file}));
  // This puts back the text with the old matcher. The disconnect still finds the group, because it
  // goes by the command and not by the matcher.
  writeText(file, text);
  model.ask(SetupAction::with(Kind::disconnectAgent, newcomer));
  model.confirm();
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.agent(newcomer).link, AgentLink::notConnected);
  EXPECT_THAT(testing::readText(file), Not(HasSubstr("hook newcomer")));
}

// Each case puts one trace in a new home, so its result rests on that trace alone.
TEST(OwnAgents, ArePresentByTheirProgramsAppsAndFolders) {
  const auto present = [](std::string_view agent, const SetupDependencies& dependencies) {
    // The pointer is used unchecked, so the names in the cases must be those of live rows.
    return OwnAgents::find(agent)->presence.holds(dependencies);
  };
  struct Case {
    const char* name;
    std::vector<std::string> folders, files, programs;
    bool present;
  };
  // The .gemini folder is no proof by itself, since Antigravity keeps its program there as well:
  // settings.json in it does not count for Gemini, while tmp or installation_id does.
  const Case cases[] = {
      {"claude", {".claude"}, {}, {}, true},
      {"claude", {}, {}, {"claude"}, true},
      {"codex", {".codex"}, {}, {}, true},
      {"gemini", {}, {".gemini/settings.json"}, {}, false},
      {"gemini", {".gemini/tmp"}, {}, {}, true},
      {"gemini", {}, {".gemini/installation_id"}, {}, true},
      {"cursor", {"Applications/Cursor.app"}, {}, {}, true},
      {"cursor", {".cursor"}, {}, {}, true},
      {"cursor", {}, {}, {"cursor-agent"}, true},
      {"antigravity", {}, {".gemini/bin/agy"}, {}, false},
      {"antigravity", {"Applications/Antigravity IDE.app"}, {}, {}, true},
      {"antigravity", {".antigravity"}, {}, {}, true},
      {"antigravity", {}, {}, {"agy"}, true},
  };
  for (const auto& c : cases) {
    testing::SetupHome home;
    for (const auto& folder : c.folders) fs::create_directories(home / folder);
    // Written without an executable mode. That is why .gemini/bin/agy does not count here, yet
    // does with mode 0755 below.
    for (const auto& file : c.files) writeText(home / file, "x");
    for (const auto& program : c.programs) writeText(home / "bin" / program, "#!/bin/sh\n", fs::perms(0755));
    EXPECT_EQ(present(c.name, testing::dependencies(home)), c.present) << c.name << ::testing::PrintToString(c.folders);
  }

  testing::SetupHome home;
  writeText(home / ".gemini/bin/agy", "#!/bin/sh\n", fs::perms(0755));
  EXPECT_TRUE(present("antigravity", testing::dependencies(home)));
  // Codex's own home is looked at, not ~/.codex.
  fs::create_directories(home / ".codex");
  SetupDependencies elsewhere = testing::dependencies(home);
  // The second path is Codex's home. The ~/.codex made above would count by default, so the false
  // result shows that it is no longer looked at.
  elsewhere.paths = SetupPaths(home.home(), home / "codex-home");
  EXPECT_FALSE(present("codex", elsewhere));
  fs::create_directories(home / "codex-home");
  // The same dependencies now give true: the folders are looked at anew on each call and no
  // earlier result is kept.
  EXPECT_TRUE(present("codex", elsewhere));
}

}  // namespace
}  // namespace velmo
