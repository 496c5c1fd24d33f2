// The setup model over a scratch home: its snapshot, its observers, the confirmation step and
// the switches of the settings files.

#include <gmock/gmock.h>

#include <deque>

#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "Platform/LoginServices/SystemLoginServices.h"
#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/Setup/HermesConnector.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/VelmoMacUI/SetupTesting.h"

namespace velmo::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = SetupAction::Kind;
using Field = SetupModel::Field;

// Answers with whatever its two fields hold at the moment of the call. A test keeps the shared
// pointer and changes the fields while the model is using the same object. Registering does
// nothing, so a status moves just when the test says so.
struct FixedServices : LoginServices {
  ServiceStatus hub = ServiceStatus::notRegistered, app = ServiceStatus::notRegistered;
  ServiceStatus status(AppService service) const override { return service == AppService::hub ? hub : app; }
  void registerService(AppService) const override {}
  void unregisterService(AppService) const override {}
  void openLoginItemsSettings() const override {}
};

class SetupModelTest : public ::testing::Test {
 protected:
  // Work waits in `pending` until run; results come back at once.
  SetupModel::Executors deferred() { return work.executors(); }
  // Takes the scratch home's dependencies and swaps in the shared services, so a test can steer
  // the statuses that its model reads.
  SetupDependencies deps() {
    SetupDependencies out = dependencies(home);
    out.services = services;
    return out;
  }
  void runPending() { work.runAll(); }
  fs::path velmo(std::string_view name) const { return home / ".velmo" / name; }
  // Every field told, in order.
  void recordChanges(SetupModel& model) {
    // The callback captures the fixture and its own copy of the field. The model has to go before
    // the fixture does, which holds for a model that is a local of the test body.
    for (const Field field : allCases<Field>()) model.observe(field, [this, field] { changes.push_back(field); });
  }

  SetupHome home;
  std::shared_ptr<FixedServices> services = std::make_shared<FixedServices>();
  DeferredWork work;
  // A reference into `work`, so it has to be declared after it.
  std::deque<SetupModel::Task>& pending = work.pending;
  std::vector<Field> changes;
};

TEST_F(SetupModelTest, AFreshModelShowsTheInitialValues) {
  SetupModel model(deps(), SetupModel::Executors::inlined());
  EXPECT_EQ(model.phase(), SetupPhase::needsSetup);
  // Claude counts as installed until the first reading says otherwise, which is why it is also the
  // first one offered below, before any refresh.
  EXPECT_TRUE(model.agent("claude").installed);
  EXPECT_FALSE(model.agent("gemini").installed);
  EXPECT_EQ(model.relay(), RelaySettings::always());
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(model.firstConnectable()->action, SetupAction::with(Kind::connectAgent, "claude"));
}

TEST_F(SetupModelTest, AnEqualWriteTellsNobodyButTheHookAgentsTellEveryRefresh) {
  // With the inlined executors a refresh has finished reading and telling by the time the call
  // returns, so the recorded changes can be compared directly.
  SetupModel model(deps(), SetupModel::Executors::inlined());
  recordChanges(model);
  model.refresh();
  // Claude Code is not installed here, so the agents change; nothing else of the defaults does.
  EXPECT_THAT(changes, ElementsAre(Field::agents, Field::hookLinks, Field::hookInstalled));
  changes.clear();
  model.refresh();
  EXPECT_THAT(changes, ElementsAre(Field::hookLinks, Field::hookInstalled));

  changes.clear();
  // With no action waiting, cancelling writes the value that is already there, and so no observer
  // hears of it.
  model.cancel();
  EXPECT_THAT(changes, IsEmpty());
  // The file is changed behind the model's back, and the next refresh picks it up. Relay is told
  // after the two hook fields, and the matcher checks that order too.
  writeText(velmo("relay.json"), R"({"relayWhen":"away","awayAfterSeconds":300})");
  model.refresh();
  EXPECT_THAT(changes, ElementsAre(Field::hookLinks, Field::hookInstalled, Field::relay));
}

TEST_F(SetupModelTest, TheSnapshotReadsServicesFilesAndFlags) {
  services->hub = ServiceStatus::requiresApproval;
  services->app = ServiceStatus::enabled;
  // Gemini CLI's file holds our hooks while nothing else says it is installed.
  OwnAgents::installer(*OwnAgents::find("gemini"), deps())->install();
  SetupModel model(deps(), SetupModel::Executors::inlined());
  // Claude Code connected without its listener; grok connected with an older matcher; kiro's
  // file broken while kiro is not installed.
  const std::string bin = home.velmoBin().string();
  // This entry runs just the waiting command. The link counts as connected all the same, but the
  // absent listener makes it one that needs an update.
  writeText(home / ".claude/settings.json",
            R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":")" +
                ClaudeHooks::command(bin, ClaudeHooks::wait) + R"("}]}]}})");
  // Starts from the current file and replaces nothing but the matchers, so the older matcher is
  // the sole reason for the update reported below.
  nlohmann::json grok = GrokHooks::file(bin);
  for (auto& [event, groups] : grok["hooks"].items()) {
    for (auto& group : groups) {
      if (group.contains("matcher")) group["matcher"] = "^(run_terminal_command|write)$";
    }
  }
  writeText(HookAgents::file(HookAgent::grok, SetupPaths(home.home())), grok.dump());
  // An opening brace alone is cut-off JSON, which must come out as unreadable rather than as not
  // connected.
  writeText(HookAgents::file(HookAgent::kiro, SetupPaths(home.home())), "{");
  writeText(HookAgents::file(HookAgent::devin, SetupPaths(home.home())),
            R"({"hooks":{"PermissionRequest":[{"matcher":"old","hooks":[{"command":")" + DevinHooks::command(bin, 120) +
                R"("}]}]}})");
  model.refresh();

  // The app is enabled but the hub still waits for approval, and the waiting one decides the
  // phase.
  EXPECT_EQ(model.phase(), SetupPhase::requiresApproval);
  EXPECT_EQ(model.agent("gemini"), (AgentState{.link = AgentLink::connected, .installed = true}));
  EXPECT_THAT(agentsOf(model.settingsAgents()), Contains("gemini"));
  EXPECT_EQ(model.agent("claude"), (AgentState{.link = AgentLink::connected, .installed = true, .needsUpdate = true}));
  EXPECT_EQ(model.link(HookAgent::kiro), AgentLink::unreadable);
  // Its broken file is enough for kiro to count as installed and to be shown, so the user can see
  // the trouble. Qwen has no file and is neither.
  EXPECT_TRUE(model.hookInstalled().contains(HookAgent::kiro));
  EXPECT_FALSE(model.hookInstalled().contains(HookAgent::qwen));
  EXPECT_TRUE(model.shows(HookAgent::kiro));
  EXPECT_FALSE(model.shows(HookAgent::qwen));
  // Devin's entry also has a matcher that isn't the current one, but it is not reported; grok's
  // is.
  EXPECT_THAT(model.hookNeedsUpdate(), ElementsAre(HookAgent::grok));
  EXPECT_THAT(model.comingSoon(), IsEmpty());

  // With the listener, Claude Code is current.
  ClaudeHooksInstaller(SetupPaths(home.home()), home.clock()).install();
  model.refresh();
  EXPECT_FALSE(model.agent("claude").needsUpdate);
}

// The reading runs on the work executor, so a slow systemctl holds no view. Refreshes asked while
// one reads make one more, which sees what changed since; each is told once its reading is shown.
TEST_F(SetupModelTest, ARefreshReadsOnTheWorkExecutorAndThoseAskedMeanwhileReadOnceMore) {
  // Held by pointer so that the test can destroy the model while a reading is still queued.
  auto model = std::make_unique<SetupModel>(deps(), deferred());
  std::vector<std::string> told;
  model->refresh([&] { told.push_back("first"); });
  EXPECT_EQ(pending.size(), 1u);
  services->hub = services->app = ServiceStatus::enabled;
  model->refresh([&] { told.push_back("second"); });
  model->refresh([&] { told.push_back("third"); });
  // The second and third calls add no task of their own while one is outstanding; they wait for a
  // shared follow-up reading.
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_EQ(model->phase(), SetupPhase::needsSetup);

  // The first reading had begun before the change.
  const auto first = std::move(pending.front());
  pending.pop_front();
  // The task reads the services when it runs, so the old values are put back to stand for a
  // reading that had already begun.
  services->hub = services->app = ServiceStatus::notRegistered;
  first();
  EXPECT_THAT(told, ElementsAre("first"));
  // One follow-up serves both later callers, and it is queued when the first reading ends.
  ASSERT_EQ(pending.size(), 1u);
  services->hub = services->app = ServiceStatus::enabled;
  runPending();
  EXPECT_THAT(told, ElementsAre("first", "second", "third"));
  EXPECT_EQ(model->phase(), SetupPhase::ready);

  // A reading that ends after the model is gone shows nothing.
  model->refresh([&] { told.push_back("late"); });
  // The queued task outlives the model and is still run below. It must notice that the model is
  // gone, and its callback must not be called.
  model.reset();
  runPending();
  EXPECT_EQ(told.size(), 3u);
}

TEST_F(SetupModelTest, FirstConnectableFollowsItsOrderAndSkipsGeminiAndUnreadableFiles) {
  SetupModel model(deps(), SetupModel::Executors::inlined());
  // Only Gemini CLI installed: nothing to offer.
  fs::create_directories(home / ".gemini/tmp");
  model.refresh();
  EXPECT_TRUE(model.agent("gemini").installed);
  EXPECT_EQ(model.firstConnectable(), std::nullopt);

  fs::create_directories(home / ".cursor");
  fs::create_directories(home / ".codex");
  model.refresh();
  // Codex wins although cursor's folder was made first: the order is fixed and doesn't follow the
  // disk.
  EXPECT_EQ(model.firstConnectable(), (PanelRepair::Connect{SetupAction::with(Kind::connectAgent, "codex"), "codex"}));

  // An empty array is valid JSON but not the object that a settings file has to be, so it counts
  // as unreadable just like the broken codex file below. With both passed over, cursor is next.
  writeText(home / ".claude/settings.json", "[]");
  writeText(home / ".codex/hooks.json", "{");
  model.refresh();
  EXPECT_EQ(model.firstConnectable(),
            (PanelRepair::Connect{SetupAction::with(Kind::connectAgent, "cursor"), "cursor"}));

  fs::create_directories(home / ".cursor");
  writeText(home / ".cursor/hooks.json", "{");
  // With the files of claude, codex and cursor all unreadable, the search moves on to the hook
  // agents, and this folder makes droid count as installed.
  fs::create_directories(home / ".factory/projects");
  model.refresh();
  EXPECT_EQ(model.firstConnectable(),
            (PanelRepair::Connect{SetupAction::with(Kind::connectAgent, HookAgent::droid), "droid"}));
}

TEST_F(SetupModelTest, UnreadableFilesListTheFirstAgentsThenTheHookAgents) {
  SetupDependencies custom = deps();
  // Codex gets a home of its own outside the usual place, so the listed path has to come from
  // these paths and not from a fixed ~/.codex.
  custom.paths = SetupPaths(home.home(), home / "cx");
  writeText(home / "cx/hooks.json", "not json");
  // The files are written in another order than the one expected, so the result can't simply
  // follow their creation.
  writeText(home / ".grok/hooks/velmo-dassik.json", "[");
  writeText(home / ".claude/settings.json", "[]");
  SetupModel model(custom, SetupModel::Executors::inlined());
  model.refresh();
  EXPECT_THAT(model.unreadableFiles(),
              ElementsAre(PanelRepair::Unreadable{"claude", home / ".claude/settings.json"},
                          PanelRepair::Unreadable{"codex", home / "cx/hooks.json"},
                          PanelRepair::Unreadable{"grok", home / ".grok/hooks/velmo-dassik.json"}));
}

TEST_F(SetupModelTest, TheConfirmationStepAndItsBusyGuard) {
  // The work is deferred so that the busy time between confirming and finishing can be looked at
  // step by step.
  SetupModel model(deps(), deferred());
  SetupAction allow = SetupAction::with(Kind::allowReadOnlyPass, HookAgent::grok);
  model.confirm();  // nothing waiting
  EXPECT_THAT(pending, IsEmpty());

  model.ask(allow);
  EXPECT_EQ(model.confirming(), allow);
  // A view that asks again as soon as the card closes: the second action waits while the
  // first runs, and a confirm meanwhile starts nothing.
  const SetupAction next = SetupAction::with(Kind::allowMessages, "hermes");
  bool askedAgain = false;
  // Runs inside confirm, at the moment the waiting action is cleared. The flag lets it ask once;
  // without it the cancel further down would set off another ask and the final check for an empty
  // confirmation would fail.
  model.observe(Field::confirming, [&] {
    if (!askedAgain && !model.confirming()) {
      askedAgain = true;
      model.ask(next);
    }
  });
  model.confirm();
  EXPECT_TRUE(model.busy());
  // The action asked for inside confirm was accepted and not wiped when confirm carried on.
  EXPECT_EQ(model.confirming(), next);
  model.confirm();
  EXPECT_EQ(model.confirming(), next);
  // Just the first action's work is queued; the second confirm added none and left its action
  // waiting.
  EXPECT_EQ(pending.size(), 1u);
  // While busy, asking and the switches do nothing.
  model.ask(SetupAction::of(Kind::allowStart));
  model.setMessages("claude", false);
  // When the model is free, a folder that doesn't exist sets an error. That no error follows shows
  // that the call was dropped before the folder was even looked at.
  model.addStartFolder("/nowhere");
  EXPECT_EQ(model.confirming(), next);
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_FALSE(fs::exists(velmo("messaging.json")));

  runPending();
  EXPECT_FALSE(model.busy());
  EXPECT_EQ(model.error(), std::nullopt);
  // A settings change makes no backup, so success leaves neither a message nor an error; the
  // switch's new value is the sign that the work was done.
  EXPECT_EQ(model.message(), std::nullopt);
  EXPECT_TRUE(model.readOnlyPassOn(HookAgent::grok));
  // The second action has waited through the whole run and is dismissed here without being carried
  // out.
  model.cancel();
  EXPECT_EQ(model.confirming(), std::nullopt);

  // connectChecked hands over to connect-many, which has nothing to connect here: nothing
  // is installed.
  model.refresh();
  runPending();
  model.ask(SetupAction::of(Kind::connectChecked));
  model.confirm();
  EXPECT_EQ(model.confirming(), std::nullopt);
  EXPECT_FALSE(model.busy());
  // Handing over closes the card but queues no work, so the model doesn't stay busy with nothing
  // to do.
  EXPECT_THAT(pending, IsEmpty());
}

TEST_F(SetupModelTest, EachConfirmReportsItsBackupOrItsFailureInOneLine) {
  SetupDependencies withApp = deps();
  // Connecting needs the app's command to exist, so a small executable script takes its place.
  writeText(home / "app/bin/velmo", "#!/bin/sh\nexit 0\n", fs::perms(0755));
  withApp.bundledCLI = home / "app/bin/velmo";
  withApp.appURL = home / "app";
  SetupModel model(withApp, SetupModel::Executors::inlined());
  // Nothing is deferred in this test, so when confirm returns the work is done and its message or
  // error is set.
  const auto confirm = [&](SetupAction action) {
    model.ask(action);
    model.confirm();
  };

  // A file that was not there: no backup, so neither message nor error.
  confirm(SetupAction::with(Kind::connectAgent, "cursor"));
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.message(), std::nullopt);
  EXPECT_EQ(model.agent("cursor").link, AgentLink::connected);

  // Here the file exists before connecting, so it is backed up first. Cursor's connect left no
  // backup, which is why exactly one is expected.
  writeText(home / ".gemini/settings.json", R"({"theme":"dark"})");
  confirm(SetupAction::with(Kind::connectAgent, "gemini"));
  ASSERT_EQ(model.error(), std::nullopt);
  ASSERT_EQ(home.backups().size(), 1u);
  // The rest of the backup's name isn't known in advance, so it is read from the folder; the
  // message has to name that same file.
  const std::string saved = "Backup saved to ~/.velmo/backup/" + home.backups()[0].filename().string();
  EXPECT_EQ(model.message(), saved);
  EXPECT_THAT(home.backups()[0].filename().string(), ::testing::StartsWith("gemini-settings."));

  // Without the app's velmo a connect stops before the agent's file.
  fs::remove(home / "app/bin/velmo");
  confirm(SetupAction::with(Kind::connectAgent, "codex"));
  EXPECT_EQ(model.error(), "Didn\u2019t work: The velmo command is missing (~/app/bin/velmo).");
  // The previous confirm left a backup message, and a failure must clear it, so that old success
  // isn't shown beside the new error.
  EXPECT_EQ(model.message(), std::nullopt);
  EXPECT_FALSE(fs::exists(home / ".codex/hooks.json"));
  EXPECT_FALSE(model.busy());

  // A removal never links, so it works all the same and leaves ~/.velmo/bin alone.
  const std::string linked = readText(home.velmoBin());
  confirm(SetupAction::with(Kind::disconnectAgent, "cursor"));
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.agent("cursor").link, AgentLink::notConnected);
  EXPECT_EQ(readText(home.velmoBin()), linked);

  // Hermes is not installed: nothing is linked either.
  writeText(home / "app/bin/velmo", "#!/bin/sh\necho new\n", fs::perms(0755));
  confirm(SetupAction::with(Kind::connectAgent, "hermes"));
  EXPECT_EQ(model.error(), "Didn\u2019t work: Hermes isn\u2019t installed.");
  EXPECT_EQ(readText(home.velmoBin()), linked);
}

TEST_F(SetupModelTest, SettingsSwitchesWriteAtOnceOnlyWhenTheyRestrict) {
  SetupModel model(deps(), SetupModel::Executors::inlined());
  // Five seconds is below what the model accepts: saving turns it into 30, both in the file and in
  // the model, while the chosen mode is kept.
  writeText(velmo("relay.json"), R"({"awayAfterSeconds":5,"relayWhen":"always"})");
  model.refresh();
  model.setRelay(RelaySettings::When::away);
  EXPECT_EQ(jsonAt(velmo("relay.json")), nlohmann::json::parse(R"({"awayAfterSeconds":30,"relayWhen":"away"})"));
  EXPECT_EQ(model.relay(), RelaySettings(RelaySettings::When::away, 30));

  // Devin's row has no read-only switch, so the request is dropped without a question. Grok has
  // one, so the same call asks.
  model.setReadOnlyPass(HookAgent::devin, true);
  EXPECT_EQ(model.confirming(), std::nullopt);
  model.setReadOnlyPass(HookAgent::grok, true);
  EXPECT_EQ(model.confirming(), SetupAction::with(Kind::allowReadOnlyPass, HookAgent::grok));
  EXPECT_FALSE(fs::exists(velmo("readonly-pass.json")));
  model.cancel();
  // The file is changed without a refresh. Turning grok off must keep copilot's true, so the save
  // starts from the file and not from what the model last read.
  writeText(velmo("readonly-pass.json"), R"({"enabled":{"grok":true,"copilot":true}})");
  model.setReadOnlyPass(HookAgent::grok, false);
  EXPECT_EQ(jsonAt(velmo("readonly-pass.json")), nlohmann::json::parse(R"({"enabled":{"copilot":true,"grok":false}})"));
  // The model also shows copilot's value now, although no refresh was asked for after the file
  // changed.
  EXPECT_TRUE(model.readOnlyPassOn(HookAgent::copilot));

  // Gemini takes no messages. Off would normally write at once, so trying both directions shows
  // that neither a question nor a file comes of it.
  model.setMessages("gemini", true);
  model.setMessages("gemini", false);
  EXPECT_EQ(model.confirming(), std::nullopt);
  EXPECT_FALSE(fs::exists(velmo("messaging.json")));
  model.setMessages("claude", true);
  EXPECT_EQ(model.confirming(), SetupAction::with(Kind::allowMessages, "claude"));
  model.confirm();
  EXPECT_TRUE(model.messagesAllowed("claude"));
  model.setMessages("claude", false);
  EXPECT_EQ(jsonAt(velmo("messaging.json")), nlohmann::json::parse(R"({"allowed":{"claude":false}})"));

  // Remote start: on asks, off keeps the folders.
  const std::string folder = fs::canonical(home.home()).string();
  // Adding a folder is written without a question even while starting is off, as it allows nothing
  // by itself. Turning starting on is the step that asks.
  model.addStartFolder(folder);
  model.setStartAllowed(true);
  EXPECT_EQ(model.confirming(), SetupAction::of(Kind::allowStart));
  model.confirm();
  EXPECT_EQ(jsonAt(velmo("start.json")), (nlohmann::json{{"enabled", true}, {"folders", {folder}}}));
  model.setStartAllowed(false);
  EXPECT_EQ(model.start().folders, std::vector<std::string>{folder});
  EXPECT_FALSE(model.start().enabled);
  // A folder that isn't there sets the error and leaves the list alone. The successful removal
  // that follows clears that error again.
  model.addStartFolder((home / "gone").string());
  EXPECT_EQ(model.error(), "This folder no longer exists.");
  EXPECT_EQ(model.start().folders, std::vector<std::string>{folder});
  model.removeStartFolder(folder);
  EXPECT_THAT(model.start().folders, IsEmpty());
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(SetupModelTest, AFailedSaveShowsWhatIsStillOnDisk) {
  // A file where ~/.velmo should be: nothing can be saved there, and every load gives defaults.
  SetupDependencies blocked = deps();
  blocked.paths = SetupPaths(home / "blocked");
  std::vector<std::string> logged;
  blocked.log = [&logged](const std::string& line) { logged.push_back(line); };
  // The .velmo entry is a plain file, so no settings file can be created below it and each save
  // fails.
  writeText(home / "blocked/.velmo", "");
  SetupModel model(blocked, SetupModel::Executors::inlined());
  model.setRelay(RelaySettings::When::away);
  EXPECT_EQ(model.error(),
            "Didn\u2019t work: This step didn\u2019t finish. Try again; if it keeps failing, restart "
            "the Mac and try once more.");
  // The text names no cause; the log does.
  EXPECT_THAT(logged, ElementsAre(::testing::AllOf(::testing::StartsWith("setup: filesystem error: "),
                                                   ::testing::HasSubstr((home / "blocked/.velmo").string()))));
  // The choice of away must not linger in the model after a failed save; it goes back to what a
  // load gives, which is the default.
  EXPECT_EQ(model.relay(), RelaySettings::always());
  // The same holds when a whole settings value is saved: starting stays off and the folder isn't
  // listed.
  model.saveStart(StartSettings(true, std::vector<std::string>{"/tmp"}));
  EXPECT_TRUE(model.error().has_value());
  EXPECT_EQ(model.start(), StartSettings());
}

TEST(SetupApply, FailureTextsNameTheFileOrTheCommand) {
  const SetupPaths paths("/home/u");
  // The parameter is taken by value with its own type, so the exception pointer holds exactly that
  // type and reaches the text meant for it. Paths below /home/u come out with a tilde, while
  // /opt/velmo stays whole.
  const auto text = [&](auto error) { return SetupModel::failureText(std::make_exception_ptr(error), paths); };
  EXPECT_EQ(text(ClaudeHooksError::malformed()), "~/.claude/settings.json isn\u2019t valid JSON. Nothing was changed.");
  EXPECT_EQ(text(ClaudeHooksError::missingCLI("/opt/velmo/bin/velmo")),
            "The velmo command is missing (/opt/velmo/bin/velmo).");
  EXPECT_EQ(text(HooksFileError::malformed("/home/u/.cursor/hooks.json")),
            "~/.cursor/hooks.json isn\u2019t valid JSON. Nothing was changed.");
  EXPECT_EQ(text(HooksFileError::missingCLI("/home/u/.velmo/bin/velmo")),
            "The velmo command is missing (~/.velmo/bin/velmo).");
  EXPECT_EQ(text(AgentFile::ChangedMeanwhile("/home/u/.claude/settings.json")),
            "~/.claude/settings.json changed meanwhile and was left as it is. Try again.");
  EXPECT_EQ(text(UnsupportedProgramPath("/home/u/100%/bin/velmo-dassik", "\"%\"")),
            "The app can\u2019t start at login from ~/100%/bin/velmo-dassik: login items can\u2019t name a path "
            "with \u201c%\u201d, control characters or bytes that aren\u2019t UTF-8.");
  EXPECT_EQ(text(UntrustedFolder("/home/u/.config/autostart", "it belongs to another user")),
            "Nothing was written to ~/.config/autostart: it belongs to another user.");
  // systemctl's own words, on one line.
  const std::string enable = "systemctl --user enable --now io.velmodassik.hub.service";
  // The line about the symlink is left out, as it reports something that worked. The remaining
  // lines lose their indent and the blank line between them and are joined by single spaces.
  EXPECT_EQ(text(CommandFailure(
                enable, 1, "Created symlink a \u2192 b.\n  Failed to connect to bus: No medium found\n\nSee logs.\n")),
            "\u201c" + enable + "\u201d failed (exit code 1): Failed to connect to bus: No medium found See logs.");
  EXPECT_EQ(text(CommandFailure(enable, 4)), "\u201c" + enable + "\u201d failed (exit code 4).");
  // The output is 299 one-byte letters and two letters of two bytes, 303 bytes in all. A cut at
  // byte 300 would split the first é, so the text has to end at the last x, followed by the
  // ellipsis.
  const std::string long_ = text(CommandFailure(enable, 1, std::string(299, 'x') + "\u00e9\u00e9"));
  EXPECT_TRUE(long_.ends_with(std::string(299, 'x') + "\u2026")) << long_;
  EXPECT_EQ(text(HermesError::pluginMissing()), "The Hermes plugin is missing from the app.");
  // Unlike systemctl's output, what hermes printed stays out of the text; just the command and the
  // exit code are shown.
  EXPECT_EQ(text(HermesError::commandFailed({"plugins", "enable", "velmo-dassik"}, 3, "secret output")),
            "\u201chermes plugins enable velmo-dassik\u201d failed (exit code 3).");
  const std::string unexpected = text(fs::filesystem_error("x", std::make_error_code(std::errc::permission_denied)));
  EXPECT_THAT(unexpected, ::testing::StartsWith("This step didn\u2019t finish."));
  // A null pointer has no exception to rethrow, and rethrowing it is undefined, so it has to be
  // handled separately. It gets the same general text as a file system error or a thrown int.
  EXPECT_EQ(SetupModel::failureText(nullptr, paths), unexpected);
  EXPECT_EQ(text(42), unexpected);
}

TEST(SetupApply, SettingsActionsChangeOnlyTheirKey) {
  SetupHome home;
  // Here apply is called without a model, so neither the question nor the busy guard is involved,
  // just the change to the files.
  const SetupDependencies deps = dependencies(home);
  const fs::path folder = home / ".velmo";
  writeText(folder / "readonly-pass.json", R"({"enabled":{"copilot":false}})");
  // Kiro takes no read-only pass, so the action ends without an exception and the file keeps its
  // content.
  EXPECT_EQ(SetupModel::apply(SetupAction::with(Kind::allowReadOnlyPass, HookAgent::kiro), deps), std::nullopt);
  EXPECT_EQ(jsonAt(folder / "readonly-pass.json"), nlohmann::json::parse(R"({"enabled":{"copilot":false}})"));
  SetupModel::apply(SetupAction::with(Kind::allowReadOnlyPass, HookAgent::grok), deps);
  EXPECT_EQ(jsonAt(folder / "readonly-pass.json"),
            nlohmann::json::parse(R"({"enabled":{"copilot":false,"grok":true}})"));

  writeText(folder / "messaging.json", R"({"allowed":{"codex":false}})");
  SetupModel::apply(SetupAction::with(Kind::allowMessages, "hermes"), deps);
  EXPECT_EQ(jsonAt(folder / "messaging.json"), nlohmann::json::parse(R"({"allowed":{"codex":false,"hermes":true}})"));

  SetupModel::apply(SetupAction::of(Kind::allowStart), deps);
  // No start file existed before, so the action creates one: starting is allowed, but the folder
  // list is empty.
  EXPECT_EQ(jsonAt(folder / "start.json"), nlohmann::json::parse(R"({"enabled":true,"folders":[]})"));

  const auto before = filesIn(folder);
  // The choice of several agents isn't known to apply, so this kind changes nothing here; the
  // files are compared before and after.
  EXPECT_EQ(SetupModel::apply(SetupAction::of(Kind::connectChecked), deps), std::nullopt);
  EXPECT_EQ(filesIn(folder), before);
}

// The views and the test tool name actions by text: each action that setup offers by one text,
// and no other text names one.
TEST(SetupAction, TextNamesEachActionThatSetupOffers) {
  // There are two spellings. The first agents are joined to the verb with a capital, as in
  // connectCodex, and hook agents follow a colon. Both directions are checked, so text and parse
  // can't drift apart.
  const std::pair<std::string_view, SetupAction> named[] = {
      {"connectCodex", SetupAction::with(Kind::connectAgent, "codex")},
      {"updateClaude", SetupAction::with(Kind::updateAgent, "claude")},
      {"disconnectAntigravity", SetupAction::with(Kind::disconnectAgent, "antigravity")},
      {"allowMessagesCursor", SetupAction::with(Kind::allowMessages, "cursor")},
      {"connectAgent:qwen", SetupAction::with(Kind::connectAgent, HookAgent::qwen)},
      {"allowReadOnlyPass:grok", SetupAction::with(Kind::allowReadOnlyPass, HookAgent::grok)},
      {"removeLegacy", SetupAction::of(Kind::removeLegacy)},
  };
  for (const auto& [text, action] : named) {
    EXPECT_EQ(action.text(), text);
    EXPECT_EQ(SetupAction::parse(text), action) << text;
  }
  // No update for Gemini CLI, messages only to the agents that take them, a hook agent only
  // after a colon, and the kinds without an agent without one.
  for (const std::string_view text :
       {"updateGemini", "allowMessagesGemini", "allowMessagesAntigravity", "allowMessages:qwen", "connectAgent",
        "connectAgent:codex", "connectClaude:kiro", "connectAgent:", "removeLegacy:kiro", "connectclaude",
        "allowReadOnlyPassCodex", "connectAgentKiro", ""}) {
    // Some of these use a known agent with the other group's spelling, such as connectAgent:codex
    // and connectAgentKiro, so the two spellings can't stand in for each other.
    EXPECT_EQ(SetupAction::parse(text), std::nullopt) << text;
  }

  std::size_t offered = 0;
  for (const Kind kind : allCases<Kind>()) {
    // Builds each kind without an agent, with each hook agent and with each of our own, whether or
    // not the pair makes sense. The fits call then picks out those that setup offers.
    std::vector<SetupAction> actions{SetupAction::of(kind)};
    for (const HookAgent agent : HookAgents::allCases) actions.push_back(SetupAction::with(kind, agent));
    for (const auto& row : OwnAgents::rows()) actions.push_back(SetupAction::with(kind, row.agent));
    for (const SetupAction& action : actions) {
      if (!action.fits(OwnAgents::rows())) continue;
      ++offered;
      EXPECT_EQ(SetupAction::parse(action.text()), action) << action.text();
    }
  }
  // The hook agents' four verbs, the six agents' connect and disconnect, five updates, four
  // message switches, and the three without an agent.
  EXPECT_EQ(offered, 9u * 4 + 6 * 2 + 5 + 4 + 3);
}

TEST(SetupAction, ActionsAndTheirEntryLines) {
  // Actions are equal when both kind and agent match; each of these two checks varies one of them.
  EXPECT_NE(SetupAction::with(Kind::connectAgent, HookAgent::kiro),
            SetupAction::with(Kind::connectAgent, HookAgent::grok));
  EXPECT_NE(SetupAction::with(Kind::connectAgent, HookAgent::kiro),
            SetupAction::with(Kind::updateAgent, HookAgent::kiro));
  // An agent is required for some kinds and refused for others, and make gives no value in either
  // mismatch.
  EXPECT_EQ(SetupAction::make(Kind::connectAgent, std::nullopt), std::nullopt);
  EXPECT_EQ(SetupAction::make(Kind::removeLegacy, "kiro"), std::nullopt);
  EXPECT_TRUE(SetupAction::of(Kind::removeLegacy).isDestructive());
  EXPECT_FALSE(SetupAction::with(Kind::updateAgent, "claude").isDestructive());

  ClaudeHooks::Entry gemini{
      .event = "BeforeTool", .matcher = "run_shell_command", .command = "c", .timeout = 10000, .name = "velmo-dassik"};
  // The unit is just text from the caller. The same 10000 is printed with ms here and with s
  // below, without being converted.
  EXPECT_EQ(SetupPlan::settingsLine(gemini, "ms"),
            "hooks.BeforeTool = c \u00b7 matcher run_shell_command \u00b7 timeout 10000 ms \u00b7 name velmo-dassik");
  // A status message shows up by its field name alone, never by its words. An absent matcher
  // leaves no gap in the line.
  gemini.statusMessage = "hidden";
  gemini.matcher.reset();
  EXPECT_EQ(SetupPlan::settingsLine(gemini, "s"),
            "hooks.BeforeTool = c \u00b7 timeout 10000 s \u00b7 name velmo-dassik \u00b7 statusMessage");
  const ClaudeHooks::Entry cursor{
      .event = "beforeShellExecution", .command = "c", .timeout = 180, .failClosed = true, .unlimitedLoops = true};
  // The two flags appear as the settings they stand for in the file: unlimited loops are written
  // as a loop_limit of null.
  EXPECT_EQ(SetupPlan::flatLine(cursor),
            "hooks.beforeShellExecution = c \u00b7 timeout 180 s \u00b7 failClosed \u00b7 loop_limit null");
  // In this form the matcher is printed even when there is none, which leaves two spaces before
  // the dot; the settings line above drops it instead.
  EXPECT_EQ(SetupPlan::namedGroupLine({.event = "PreToolUse", .command = "c", .timeout = 180}),
            "velmo-dassik.PreToolUse = c \u00b7 matcher  \u00b7 timeout 180 s");
  // The path stands in single quotes as part of a shell command, and this line gives the timeout
  // without a unit.
  EXPECT_EQ(SetupPlan::listenerLine(ClaudeHooks::listenEntry("~/.velmo/bin/velmo")),
            "Stop = '~/.velmo/bin/velmo' listen claude \u00b7 async \u00b7 asyncRewake \u00b7 timeout 86400");
}

}  // namespace
}  // namespace velmo::testing
