// Connect-many: its candidates and ticks, its one plan, its report and the run that fills it.

#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = SetupAction::Kind;
using Field = SetupModel::Field;
using Entry = ConnectReport::Entry;

TEST(ConnectReport, StepsOnlyForConnectedAgentsThatHaveOne) {
  // Each pair is an agent and its error, with none for a connected one. Hermes has a step of its
  // own but failed, and Claude connected but has no step, so only Codex and Kilo Code give steps
  // although three agents connected.
  ConnectReport report(
      {{"codex", std::nullopt}, {"hermes", "broken"}, {"claude", std::nullopt}, {"kilo", std::nullopt}});
  EXPECT_THAT(report.steps,
              ElementsAre(ManualStep{"codex", "In Codex, type /hooks and trust the Velmo Dassik hooks.", "/hooks"},
                          ManualStep{"kilo", "Restart Kilo Code if it is open.", std::nullopt}));
  EXPECT_THAT(report.failed(), ElementsAre(Entry{"hermes", "broken"}));
  EXPECT_EQ(report.connected().size(), 3u);

  EXPECT_EQ(ConnectReport::step("hermes")->copy, "hermes gateway restart");
  // A step may have nothing to copy: Antigravity has one all the same, unlike the agents in the
  // loop below, which have no step at all.
  EXPECT_EQ(ConnectReport::step("antigravity")->copy, std::nullopt);
  EXPECT_EQ(ConnectReport::step("amp")->text, "Restart Amp if it is open.");
  EXPECT_EQ(ConnectReport::step("opencode")->text, "Restart OpenCode if it is open.");
  for (const char* none : {"claude", "cursor", "kiro", "gemini", "mcp:notes"}) {
    EXPECT_EQ(ConnectReport::step(none), std::nullopt) << none;
  }
}

// Codex, Cursor and Kiro installed; Claude Code connected, Gemini CLI's file unreadable.
SetupModel::Fixture threeCandidates() {
  // Kiro comes in through hookInstalled and not through the agents map, yet the model lists it
  // among the candidates with the others.
  return {.agents = {{"claude", {.link = AgentLink::connected, .installed = true}},
                     {"codex", {.installed = true}},
                     {"gemini", {.link = AgentLink::unreadable}},
                     {"cursor", {.installed = true}}},
          .userHome = "/home/ann",
          .hookInstalled = {HookAgent::kiro}};
}

TEST(ConnectMany, CandidatesAreTickedUntilUntickedAndTitleTheButton) {
  const auto model = SetupModel::fixture(threeCandidates());
  EXPECT_THAT(agentsOf(model->connectCandidates()), ElementsAre("codex", "cursor", "kiro"));
  EXPECT_EQ(model->connectButtonTitle(), "Connect 3 agents…");
  int told = 0;
  model->observe(Field::connectUnchecked, [&] { ++told; });

  model->setChecked("cursor", false);
  model->setChecked("kiro", false);
  EXPECT_FALSE(model->isChecked("kiro"));
  EXPECT_THAT(agentsOf(model->checkedConnects()), ElementsAre("codex"));
  // With exactly one agent ticked the title names it; any other number, zero included, is written
  // as a count.
  EXPECT_EQ(model->connectButtonTitle(), "Connect Codex…");
  model->setChecked("codex", false);
  EXPECT_EQ(model->connectButtonTitle(), "Connect 0 agents…");
  // With nothing ticked there is nothing to confirm, so asking opens no confirmation.
  model->askConnectChecked();
  EXPECT_EQ(model->confirming(), std::nullopt);
  // Ticking an agent that is ticked already still tells.
  model->setChecked("claude", true);
  // One telling for each of the four setChecked calls: cursor, kiro, codex and claude.
  EXPECT_EQ(told, 4);

  model->checkAllCandidates();
  EXPECT_EQ(model->checkedConnects().size(), 3u);
  model->askConnectChecked();
  EXPECT_EQ(model->confirming(), SetupAction::of(Kind::connectChecked));
}

TEST(ConnectMany, ThePlanHasOneRowPerTickedAgent) {
  auto fixture = threeCandidates();
  // Adds a fourth candidate and then unticks all but Codex, so the first plan has a single row and
  // the second, after ticking all, has four.
  fixture.agents["hermes"].installed = true;
  fixture.connectUnchecked = {"cursor", "kiro", "hermes"};
  const auto model = SetupModel::fixture(fixture);
  SetupModel::Plan plan = model->plan(SetupAction::of(Kind::connectChecked));
  EXPECT_EQ(plan, model->connectPlan());
  EXPECT_EQ(plan.title, "Connect Codex?");
  EXPECT_THAT(plan.lines, ElementsAre(::testing::StartsWith("With no answer from your iPhone or iPad"),
                                      "Your other settings and hooks are kept. A backup of each file goes to "
                                      "~/.velmo/backup/ first.",
                                      "Undo any time: Settings > Agents > Disconnect."));
  EXPECT_EQ(plan.confirm, "Connect");
  EXPECT_FALSE(plan.destructive);
  ASSERT_EQ(plan.agents.size(), 1u);
  const PlanAgent& codex = plan.agents[0];
  EXPECT_EQ(codex.name, "Codex");
  EXPECT_EQ(codex.file, "~/.codex/hooks.json");
  EXPECT_EQ(codex.change, "Changes ~/.codex/hooks.json");
  EXPECT_EQ(codex.what, "Asks your iPhone or iPad before Codex runs a command it would ask you about.");
  // Agrees with the report, where Codex has a manual step. Cursor has none, and its row further
  // down has no such line.
  EXPECT_EQ(codex.after, "One step after connecting");
  // The details are the very lines of the plan for connecting Codex alone, so the two ways to
  // connect it promise the same.
  EXPECT_EQ(codex.details, model->plan(SetupAction::with(Kind::connectAgent, "codex")).lines);

  model->checkAllCandidates();
  plan = model->connectPlan();
  EXPECT_EQ(plan.title, "Connect 4 agents?");
  struct Row {
    const char* agent;
    const char* change;
    const char* what;
  };
  // The rows come in the model's own order, with Hermes first although it was added last. A null
  // what is skipped because Codex's text is compared above.
  const Row rows[] = {
      {"hermes", "Adds the Velmo Dassik plugin and changes ~/.hermes/config.yaml",
       "Asks your iPhone or iPad before Hermes runs a command it would ask you about."},
      {"codex", "Changes ~/.codex/hooks.json", nullptr},
      {"cursor", "Changes ~/.cursor/hooks.json",
       "Asks your iPhone or iPad before Cursor runs a command or changes a file."},
      {"kiro", "Adds ~/.kiro/hooks/velmo-dassik.json",
       "Asks your iPhone or iPad before Kiro runs a command it would ask you about."},
  };
  ASSERT_EQ(plan.agents.size(), std::size(rows));
  for (std::size_t at = 0; at < std::size(rows); ++at) {
    EXPECT_EQ(plan.agents[at].agent, rows[at].agent);
    EXPECT_EQ(plan.agents[at].change, rows[at].change);
    if (rows[at].what) {
      EXPECT_EQ(plan.agents[at].what, rows[at].what);
    }
  }
  EXPECT_EQ(plan.agents[2].after, std::nullopt);

  const auto gemini = SetupModel::fixture({.agents = {{"gemini", {.installed = true}}}});
  // Index 1 although the fixture names only Gemini CLI: another candidate stands before it.
  const auto row = gemini->planAgent(gemini->connectCandidates()[1]);
  EXPECT_EQ(row->what, "Tells your iPhone or iPad when Gemini CLI waits for you. You still answer on the Mac.");
  // A row that cannot be connected has no plan row.
  EXPECT_EQ(gemini->planAgent(gemini->settingsAgents().back()), std::nullopt);
}

TEST(ConnectMany, StepsAreTickedOffAndTheReportDismissedOnce) {
  const auto model =
      SetupModel::fixture({.connectReport = ConnectReport({{"codex", std::nullopt}, {"antigravity", std::nullopt}})});
  int told = 0;
  model->observe(Field::connectReport, [&] { ++told; });
  model->toggleStepDone("antigravity");
  EXPECT_FALSE(model->connectReport()->steps[0].done);
  EXPECT_TRUE(model->connectReport()->steps[1].done);
  model->toggleStepDone("antigravity");
  EXPECT_FALSE(model->connectReport()->steps[1].done);
  model->toggleStepDone("kiro");
  // The two toggles of Antigravity count; Kiro has no step in this report, so its toggle changes
  // nothing and tells nobody.
  EXPECT_EQ(told, 2);

  model->dismissConnectReport();
  model->dismissConnectReport();
  model->toggleStepDone("codex");
  EXPECT_EQ(model->connectReport(), std::nullopt);
  // One more for the first dismissal. The second finds no report, and neither does the toggle
  // after it, so both stay silent.
  EXPECT_EQ(told, 3);
}

class ConnectManyRun : public ::testing::Test {
 protected:
  // Puts a small script in place of the bundled command line tool. The two empty folders are
  // enough for Codex and Kiro to count as installed.
  ConnectManyRun() {
    writeText(home / "app/bin/velmo", "#!/bin/sh\nexit 0\n", fs::perms(0755));
    deps.bundledCLI = home / "app/bin/velmo";
    deps.appURL = home / "app";
    fs::create_directories(home / ".codex");
    fs::create_directories(home / ".kiro/settings");
  }
  SetupHome home;
  // Built from home, so it must stay declared after it: members are initialized in the order of
  // their declaration.
  SetupDependencies deps = dependencies(home);
  DeferredWork work;
};

TEST_F(ConnectManyRun, AFailureStopsOnlyItsOwnAgent) {
  // The file makes Cursor a candidate, but its stop entry is an object where the installer cannot
  // add a hook, so connecting it fails.
  writeText(home / ".cursor/hooks.json", R"({"hooks":{"stop":{}}})");
  SetupModel model(deps, work.executors());
  model.refresh();
  work.runAll();
  ASSERT_THAT(agentsOf(model.checkedConnects()), ElementsAre("codex", "cursor", "kiro"));
  model.askConnectChecked();
  model.confirm();
  // The work is only queued until runAll, which leaves time to see the model busy with its
  // confirmation already closed.
  EXPECT_TRUE(model.busy());
  EXPECT_EQ(model.confirming(), std::nullopt);
  work.runAll();

  ASSERT_TRUE(model.connectReport());
  // Cursor fails in the middle of the run, and Kiro after it is still connected. The entries keep
  // the order of the candidates.
  EXPECT_THAT(model.connectReport()->entries,
              ElementsAre(Entry{"codex", std::nullopt},
                          Entry{"cursor", "~/.cursor/hooks.json isn\u2019t valid JSON. Nothing was changed."},
                          Entry{"kiro", std::nullopt}));
  EXPECT_THAT(model.connectReport()->steps, ElementsAre(ManualStep::step("codex").value()));
  EXPECT_EQ(model.error(), "Some agents weren\u2019t connected: see below.");
  EXPECT_EQ(model.message(), std::nullopt);
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(model.agent("codex").link, AgentLink::connected);
  EXPECT_EQ(model.link(HookAgent::kiro), AgentLink::connected);
  // The failed agent's file is left byte for byte as it was, and the agent stays a candidate for
  // another try.
  EXPECT_EQ(readText(home / ".cursor/hooks.json"), R"({"hooks":{"stop":{}}})");
  EXPECT_THAT(agentsOf(model.connectCandidates()), ElementsAre("cursor"));
}

TEST_F(ConnectManyRun, TheBackupsFolderIsNamedWheneverItExists) {
  // These executors run the work at once, so the results can be checked right after confirm with
  // no runAll.
  SetupModel model(deps, SetupModel::Executors::inlined());
  model.refresh();
  model.setChecked("kiro", false);
  model.askConnectChecked();
  model.confirm();
  EXPECT_EQ(model.error(), std::nullopt);
  // Nothing had a file before, so no backup and nothing to name.
  EXPECT_FALSE(fs::exists(home.backupDir()));
  EXPECT_EQ(model.message(), std::nullopt);

  // An empty folder is enough. The message depends on the folder being there, not on a backup made
  // by this run, since Kiro had no file to back up.
  fs::create_directories(home.backupDir());
  model.setChecked("kiro", true);
  model.askConnectChecked();
  model.confirm();
  // The second run's report replaces the first one's, so Codex is no longer in it.
  EXPECT_THAT(model.connectReport()->entries, ElementsAre(Entry{"kiro", std::nullopt}));
  EXPECT_EQ(model.message(), "Backups of the changed files are in ~/.velmo/backup/.");

  // Nothing left to connect: the run does nothing, and the notes and the report stay.
  ASSERT_THAT(model.connectCandidates(), IsEmpty());
  // Called directly, because asking with nothing ticked would open no confirmation and the run
  // would never be reached.
  model.connectChecked();
  EXPECT_EQ(model.message(), "Backups of the changed files are in ~/.velmo/backup/.");
  EXPECT_THAT(model.connectReport()->entries, ElementsAre(Entry{"kiro", std::nullopt}));
}

}  // namespace
}  // namespace velmo::testing
