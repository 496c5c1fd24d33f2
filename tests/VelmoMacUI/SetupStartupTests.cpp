// The setup model's start-up operations over a scratch home and scripted login services: the
// setup card's start, the hub's restart and the launch-time repairs.

#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/Setup/AgentStatus.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/VelmoMacUI/FakeRunner.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

#include <condition_variable>
#include <deque>
#include <thread>

namespace velmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Status = ServiceStatus;
using Field = SetupModel::Field;

// Login services whose registration enables the service unless told otherwise.
struct ScriptedServices : LoginServices {
  // `at` throws for a service the map doesn't hold, so a test that replaces `statuses` has to name
  // both services.
  ServiceStatus status(AppService service) const override { return statuses.at(service); }
  // The call is recorded before the script runs, so a registration that throws still shows up in
  // `calls`. A scripted function replaces the default outcome altogether: the status stays as it
  // was unless the script changes it itself, as the "hub waits for approval" case does.
  void registerService(AppService service) const override {
    calls.push_back("register " + std::string(rawValue(service)));
    const auto scripted = onRegister.find(service);
    if (scripted != onRegister.end()) return scripted->second();
    statuses[service] = Status::enabled;
  }
  void unregisterService(AppService) const override {}
  void openLoginItemsSettings() const override { calls.push_back("open"); }

  // Mutable because the interface's methods are const, while registering has to change what
  // `status` answers next.
  mutable std::map<AppService, ServiceStatus> statuses{{AppService::hub, Status::notRegistered},
                                                      {AppService::app, Status::notRegistered}};
  std::map<AppService, std::function<void()>> onRegister;
  mutable std::vector<std::string> calls;
};

// The scratch home, the scripted services and the runner are shared by the models a test builds,
// so a test that loops over cases has to reset what the previous case left in them.
class SetupStartup : public ::testing::Test {
 protected:
  // This text differs from the script SetupHome puts at ~/.velmo/bin/velmo, so reading that path
  // tells whether the link to the bundled tool was made.
  SetupStartup() { writeText(bundled(), "#!/bin/sh\necho app\n", fs::perms(0755)); }
  fs::path bundled() const { return home / "app/bin/velmo"; }
  // Reads the members anew on each call: a test that swaps `runner` has to do so before it calls
  // model().
  SetupDependencies deps() const {
    SetupDependencies out = dependencies(home, runner);
    out.services = services;
    out.bundledCLI = bundled();
    out.appURL = home / "app";
    return out;
  }
  // With the default executors the work is over when the call returns, so tests can check its
  // result on the next line.
  SetupModel model(SetupModel::Executors executors = SetupModel::Executors::inlined()) const {
    return SetupModel(deps(), std::move(executors));
  }
  // Changes the services object that models already hold, so a model built earlier sees the new
  // statuses too.
  void ready() const {
    services->statuses = {{AppService::hub, Status::enabled}, {AppService::app, Status::enabled}};
  }

  SetupHome home;
  std::shared_ptr<ScriptedServices> services = std::make_shared<ScriptedServices>();
  // Read each time a command runs, so a test can change the answer between two calls on the same
  // model.
  CommandResult restartAnswer{0, {}};
  // Gives the same answer to whatever command is run; the tests check the command lines through
  // the runner's recorded calls.
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>([this](const std::vector<std::string>&) {
    // A negative status stands for a program that cannot be started, which reaches the model as an
    // exception and not as an exit code.
    if (restartAnswer.status < 0) throw std::system_error(ENOENT, std::generic_category());
    return restartAnswer;
  });
};

// A failed link must not stop the registrations: both still run and the phase becomes ready, while
// the link's error stays on show.
TEST_F(SetupStartup, StartRegistersBothServicesEvenWhenTheLinkFails) {
  fs::remove(bundled());
  SetupModel setup = model();
  setup.startSetup();
  EXPECT_EQ(setup.error(), "Didn\u2019t work: The velmo command is missing (~/app/bin/velmo).");
  EXPECT_THAT(services->calls, ElementsAre("register hub", "register app"));
  EXPECT_EQ(setup.phase(), SetupPhase::ready);
  EXPECT_FALSE(setup.busy());
}

// A prefix that lacks what a service would run (the build tree, whose bin/ holds no app) is not
// registered: nothing is written, not even the link, and the card says what to run.
TEST_F(SetupStartup, StartFromOutsideAnInstalledCopyWritesNothingAndSaysWhatToRun) {
  // SetupHome has already put a script at this path, so "nothing is written" is checked by
  // comparing its text with what it held at the start.
  const std::string link = readText(home.velmoBin());
  struct Case {
    AppService missing;
    bool buildTree;
    std::string command;
  };
  // The advice depends on whether the app folder holds a CMakeCache.txt. With one, the command
  // names that folder as the build tree (~/app); without one, it names a plain "build".
  const Case cases[] = {
      {AppService::app, true, "cmake --install ~/app --prefix ~/.local"},
      {AppService::hub, false, "cmake --install build --prefix ~/.local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.missing));
    // Only one service is marked as not found in each case. The other could be registered, so the
    // empty call list below shows that one missing program holds back both.
    services->statuses = {{AppService::hub, Status::notRegistered}, {AppService::app, Status::notRegistered}};
    services->statuses[c.missing] = Status::notFound;
    if (c.buildTree)
      writeText(home / "app/CMakeCache.txt", "");
    else
      fs::remove(home / "app/CMakeCache.txt");
    SetupModel setup = model();
    setup.startSetup();
    EXPECT_EQ(setup.error(),
              "Setup needs an installed copy of Velmo Dassik, and ~/app isn\u2019t one. Install it "
              "with \u201c" +
                  c.command + "\u201d, then start ~/.local/bin/velmo-dassik.");
    EXPECT_THAT(services->calls, IsEmpty());
    EXPECT_EQ(readText(home.velmoBin()), link);
    EXPECT_FALSE(setup.busy());
    EXPECT_EQ(setup.phase(), SetupPhase::needsSetup);
  }
}

// The hub is registered before the app, so when both fail the hub's error (/first) is the one
// shown. An app failure alone is shown as it is. If the hub's registration throws but leaves the
// service waiting for approval, the error is dropped and the phase carries the news.
TEST_F(SetupStartup, StartShowsTheFirstFailureUnlessTheServiceNowWaitsForApproval) {
  struct Case {
    const char* name;
    std::function<void()> hub, app;
    std::optional<std::string> error;
    SetupPhase phase;
  };
  const auto throws = [](const char* path) { return [path] { throw ClaudeHooksError::missingCLI(path); }; };
  const Case cases[] = {
      {"hub waits for approval",
       [this] {
         // The status is changed before the throw, as the model is expected to judge the failure
         // by the status it finds afterwards.
         services->statuses[AppService::hub] = Status::requiresApproval;
         throw std::runtime_error("needs approval");
       },
       nullptr, std::nullopt, SetupPhase::requiresApproval},
      {"both fail", throws("/first"), throws("/second"),
       "Didn\u2019t work: The velmo command is missing (/first).", SetupPhase::needsSetup},
      {"only the app fails", nullptr, throws("/second"), "Didn\u2019t work: The velmo command is missing (/second).",
       SetupPhase::needsSetup},
  };
  for (const auto& c : cases) {
    services->statuses = {{AppService::hub, Status::notRegistered}, {AppService::app, Status::notRegistered}};
    services->onRegister.clear();
    // An empty std::function stored in the map would be found and would throw when called, so a
    // null case leaves no entry and gets the default registration.
    if (c.hub) services->onRegister[AppService::hub] = c.hub;
    if (c.app) services->onRegister[AppService::app] = c.app;
    SetupModel setup = model();
    setup.startSetup();
    EXPECT_EQ(setup.error(), c.error) << c.name;
    EXPECT_EQ(setup.phase(), c.phase) << c.name;
  }
  // The link was made on the way.
  EXPECT_EQ(readText(home.velmoBin()), readText(bundled()));
}

TEST_F(SetupStartup, StartLeavesEnabledServicesAloneAndWaitsForItsTurn) {
  ready();
  DeferredWork work;
  SetupModel setup = model(work.executors());
  setup.startSetup();
  // The first start is still pending, so this second start and the hub's restart are dropped, not
  // queued: one task is waiting, and the restart never reaches the services.
  setup.startSetup();
  setup.restartHub();
  EXPECT_TRUE(setup.busy());
  ASSERT_EQ(work.pending.size(), 1u);
  work.runAll();
  EXPECT_FALSE(setup.busy());
  // No registration is made for services that are already enabled, yet the link is still
  // refreshed.
  EXPECT_THAT(services->calls, IsEmpty());
  EXPECT_EQ(readText(home.velmoBin()), readText(bundled()));

  // An older install is removed first: start does nothing meanwhile.
  const auto legacy = SetupModel::fixture({.phase = SetupPhase::legacyInstall});
  legacy->startSetup();
  EXPECT_EQ(legacy->error(), std::nullopt);
  EXPECT_FALSE(legacy->busy());
}

// Only an enabled hub is restarted through systemctl. One waiting for approval opens the login
// items settings, and one that is not registered or not found is registered instead, with no
// systemctl run.
TEST_F(SetupStartup, RestartHubActsOnTheHubsStatus) {
  struct Case {
    Status status;
    int exit;  // below 0: systemctl cannot be run
    std::function<void()> onRegister;
    std::optional<std::string> error;
    std::vector<std::string> serviceCalls;
  };
  const std::string restarting = "Restarting Velmo Dassik\u2026";
  const Case cases[] = {
      {Status::enabled, 0, nullptr, std::nullopt, {}},
      {Status::enabled, 3, nullptr, "Couldn\u2019t restart Velmo Dassik (systemctl restart (3)).", {}},
      {Status::enabled, -1, nullptr, "Couldn\u2019t restart Velmo Dassik (systemctl).", {}},
      {Status::requiresApproval, 0, nullptr, std::nullopt, {"open"}},
      {Status::notRegistered, 0, nullptr, std::nullopt, {"register hub"}},
      {Status::notFound, 0, [] { throw ClaudeHooksError::missingCLI("/x"); },
       "Couldn\u2019t restart Velmo Dassik (The velmo command is missing (/x).).", {"register hub"}},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(rawValue(c.status)) + " " + std::to_string(c.exit);
    services->statuses[AppService::hub] = c.status;
    services->calls.clear();
    services->onRegister.clear();
    if (c.onRegister) services->onRegister[AppService::hub] = c.onRegister;
    // The output must not leak into the error: exit 3 gives just "systemctl restart (3)".
    restartAnswer = {c.exit, "output nobody reads"};
    // The runner keeps its calls across cases, so only those from this index on belong to the
    // current one.
    const std::size_t runsBefore = runner->calls().size();
    SetupModel setup = model();
    setup.restartHub();
    EXPECT_EQ(setup.error(), c.error) << name;
    // Message and error exclude each other here, and the message also appears when the hub was
    // only registered or the settings were opened.
    EXPECT_EQ(setup.message(), c.error ? std::nullopt : std::optional(restarting)) << name;
    EXPECT_EQ(services->calls, c.serviceCalls) << name;
    const auto runs = runner->calls();
    const std::vector<std::string> restarts(runs.begin() + static_cast<std::ptrdiff_t>(runsBefore), runs.end());
    if (c.status == Status::enabled) {
      EXPECT_THAT(restarts, ElementsAre("/usr/bin/systemctl --user restart io.velmodassik.hub.service")) << name;
    } else {
      EXPECT_THAT(restarts, IsEmpty()) << name;
    }
    EXPECT_FALSE(setup.busy());
  }
}

TEST_F(SetupStartup, TheLaunchRepairRelinksOnlyOnceReadyAndClearsNothing) {
  writeText(home.velmoBin(), "#!/bin/sh\necho stale\n", fs::perms(0755));
  SetupModel setup = model();
  std::vector<Field> told;
  setup.observe(Field::busy, [&] { told.push_back(Field::busy); });
  // Neither service is enabled yet, so the stale tool has to stay in place.
  setup.refreshCLILinkIfReady();
  EXPECT_EQ(readText(home.velmoBin()), "#!/bin/sh\necho stale\n");

  ready();
  // Exit 3 leaves an error on the model, which the next repair must neither clear nor replace.
  restartAnswer = {3, {}};
  setup.restartHub();
  const auto restartError = setup.error();
  // Without this, two absent errors would compare equal below and prove nothing.
  ASSERT_TRUE(restartError);
  // The restart may have reported changes of `busy`; clearing them leaves only what the repair
  // reports, which must be nothing.
  told.clear();
  setup.refreshCLILinkIfReady();
  EXPECT_EQ(readText(home.velmoBin()), readText(bundled()));
  EXPECT_EQ(setup.error(), restartError);
  EXPECT_THAT(told, IsEmpty());

  writeText(home.velmoBin(), "#!/bin/sh\necho stale\n", fs::perms(0755));
  // With its source gone the repair fails, and that failure does replace the earlier restart
  // error.
  fs::remove(bundled());
  setup.refreshCLILinkIfReady();
  EXPECT_EQ(setup.error(), "Didn\u2019t work: The velmo command is missing (~/app/bin/velmo).");
}

// Claude Code connected, its listener edited.
void writeClaude(const SetupHome& home, const std::function<void(nlohmann::json&)>& editListener) {
  const fs::path file = home / ".claude/settings.json";
  // Removed so that each edit is applied to a fresh installation and not to the previous case's
  // file.
  fs::remove(file);
  ClaudeHooksInstaller(SetupPaths(home.home()), home.clock()).install();
  nlohmann::json settings = jsonAt(file);
  for (auto& group : settings["hooks"]["Stop"]) {
    for (auto& hook : group["hooks"]) {
      // The listener is the Stop hook with "async" set to true; a hook without that key counts as
      // not async and is left as installed.
      if (hook.value("async", false)) editListener(hook);
    }
  }
  writeText(file, settings.dump());
}

// An upgrade needs a ready setup and a listener that is still async and rewaking, with a timeout
// that is absent or too short. So 300 becomes 86400, while 90000 is already longer than a day and
// stays.
TEST_F(SetupStartup, AnOutdatedClaudeListenerIsUpgradedOnceReady) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    bool ready, upgraded;
  };
  const Case cases[] = {
      {"timeout 300", [](nlohmann::json& hook) { hook["timeout"] = 300; }, true, true},
      {"no timeout", [](nlohmann::json& hook) { hook.erase("timeout"); }, true, true},
      {"a day", [](nlohmann::json&) {}, true, false},
      {"more than a day", [](nlohmann::json& hook) { hook["timeout"] = 90000; }, true, false},
      {"not rewaking", [](nlohmann::json& hook) {
         hook["timeout"] = 300;
         hook["asyncRewake"] = false;
       }, true, false},
      {"not async", [](nlohmann::json& hook) {
         hook["timeout"] = 300;
         hook.erase("async");
       }, true, false},
      {"not ready", [](nlohmann::json& hook) { hook["timeout"] = 300; }, false, false},
  };
  for (const auto& c : cases) {
    // Old backups go first, so the count of one below can only come from this case's upgrade.
    fs::remove_all(home.backupDir());
    writeClaude(home, c.edit);
    const std::string before = readText(home / ".claude/settings.json");
    if (c.ready) ready();
    SetupModel setup = model();
    setup.refresh();
    setup.upgradeClaudeListener();
    // Undoes ready() for the next case; otherwise "not ready" would run with both services still
    // enabled.
    services->statuses = {{AppService::hub, Status::notRegistered}, {AppService::app, Status::notRegistered}};
    EXPECT_EQ(setup.error(), std::nullopt) << c.name;
    if (!c.upgraded) {
      EXPECT_EQ(readText(home / ".claude/settings.json"), before) << c.name;
      EXPECT_EQ(setup.message(), std::nullopt) << c.name;
      continue;
    }
    // 24 h × 3600 s = 86400 s, the same span the message states.
    EXPECT_EQ(AgentStatus::claudeListenerTimeout(readText(home / ".claude/settings.json")), 86400) << c.name;
    // Has to stop the test, because the next checks index the first backup.
    ASSERT_EQ(home.backups().size(), 1u) << c.name;
    EXPECT_EQ(setup.message(), "Claude Code now waits up to 24 h for messages from your iPhone or iPad. Backup saved "
                               "to ~/.velmo/backup/" + home.backups()[0].filename().string())
        << c.name;
    EXPECT_EQ(readText(home.backups()[0]), before) << c.name;
  }

  // Not connected: the file is not touched, whatever it holds.
  writeText(home / ".claude/settings.json", R"({"hooks":{"Stop":[]}})");
  // Setup is made ready so that only the absent listener can hold the upgrade back.
  ready();
  SetupModel setup = model();
  setup.refresh();
  setup.upgradeClaudeListener();
  EXPECT_EQ(readText(home / ".claude/settings.json"), R"({"hooks":{"Stop":[]}})");
}

TEST_F(SetupStartup, DetachedWorkRunsOffTheMainThread) {
  ready();
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<SetupModel::Task> mainQueue;
  // Written on the worker thread and read here only after nextOnMain has taken the task posted
  // under the mutex, which orders the two accesses.
  std::thread::id restartedOn;
  runner = std::make_shared<FakeRunner>([&](const std::vector<std::string>&) {
    restartedOn = std::this_thread::get_id();
    return CommandResult{};
  });
  SetupModel setup = model(SetupModel::Executors::detached([&](SetupModel::Task task) {
    std::lock_guard lock(mutex);
    mainQueue.push_back(std::move(task));
    arrived.notify_one();
  }));
  // Plays the main thread's queue. The predicate covers a task posted before the wait begins. The
  // task is handed back and not run here, because it may post more work, and the mutex must be
  // free by then.
  const auto nextOnMain = [&] {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return !mainQueue.empty(); });
    SetupModel::Task task = std::move(mainQueue.front());
    mainQueue.pop_front();
    return task;
  };
  setup.restartHub();
  EXPECT_TRUE(setup.busy());
  // Taking the task does not apply it: the model's state changes when the task is run on this
  // thread.
  SetupModel::Task result = nextOnMain();
  EXPECT_NE(restartedOn, std::this_thread::get_id());
  result();
  EXPECT_FALSE(setup.busy());
  EXPECT_EQ(setup.message(), "Restarting Velmo Dassik\u2026");
  // The refresh that follows reads off the main thread too, and shows what it read there.
  EXPECT_EQ(setup.phase(), SetupPhase::needsSetup);
  // Both services were enabled from the start, yet the phase moves only when the refresh's own
  // result is run here.
  nextOnMain()();
  EXPECT_EQ(setup.phase(), SetupPhase::ready);
}

}  // namespace
}  // namespace velmo::testing
