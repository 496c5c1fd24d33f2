// The settings pages on an X display (run under xvfb-run) over the app's models, built as
// velmo-windows builds them, against the real velmod with two pairings made by `velmo pair`,
// in a home folder of their own and with a systemctl that only logs: forgetting a device,
// the diagnostics on the clipboard, when requests go to the phone, the hub's restart, and the
// "Not installed" disclosure kept across runs.

#include "Platform/Desktop/AppearanceSettings.h"
#include "Platform/Desktop/UserDefaults.h"
#include "Platform/Desktop/Workspace.h"
#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Kit/UIKit.h"
#include "VelmoMacUI/Qt/Settings/SettingsPages.h"
#include "VelmoMacUI/Qt/Settings/SettingsWindowController.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "tests/VelmoMacUIQt/Support/WindowTesting.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/RunningHub.h"
#include "tests/e2e/SetupTool.h"
#include "tests/tools/SystemctlSetup.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>

#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// The two names share no word, so a title or a diagnostics text that contains one cannot match the
// other by accident.
const std::string firstDevice = "Lumen Phone";
const std::string secondDevice = "Tessa iPad";

// Sends a real mouse press and release to the middle of the item, through its window, so an item
// covered by another would not get the click. ASSERT_NE returns from this helper only: the failure
// is recorded, but the calling test goes on.
void click(QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  QQuickWindow* window = item->window();
  ASSERT_NE(window, nullptr);
  // The item's centre is in its own coordinates and the window wants its own, hence mapToScene: a
  // button 80 by 24 is hit at its (40, 12), wherever the page has put it.
  QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

bool shows(const QQuickItem* item) { return item && item->isVisible(); }

// A null item gives an empty string, so a comparison with an expected text fails instead of
// dereferencing null.
std::string textOf(const QQuickItem* item) { return item ? item->property("text").toString().toStdString() : ""; }

std::vector<std::string> deviceNames(const std::vector<Pairing>& pairings) {
  std::vector<std::string> out;
  for (const Pairing& pairing : pairings) out.push_back(pairing.name);
  return out;
}

// The clipboard as another program reads it; the loop turns meanwhile, since this process owns it.
std::string clipboard() {
  // xclip asks the owner of the selection for the text, and that owner is this process. Waiting
  // with waitForFinished would block the event loop that has to answer, so the wait below turns
  // the loop until xclip ends.
  QProcess xclip;
  xclip.start("xclip", {"-o", "-selection", "clipboard"});
  if (!xclip.waitForStarted(5000)) return "<xclip did not start>";
  turnUntil([&] { return xclip.state() == QProcess::NotRunning; });
  return xclip.readAllStandardOutput().toStdString();
}

// The executor both models get: it queues the task on the application's thread, so a task runs
// only when the event loop turns. That is why the tests wait with turnUntil or qWait rather than
// checking a result straight after a click.
void main(MacModel::Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); }

// One run of velmo-windows' settings window: the app's models over the process environment,
// refreshed as the app refreshes them before it shows the window, and the pages wired the
// app's way.
struct SettingsRun {
  // The process environment is read here, so the fixture must have set its variables before a run
  // is constructed.
  SettingsRun(const fs::path& prefix, const fs::path& systemctl)
      : mac(MacModel::live(processEnvironment(), main)),
        setup(std::make_unique<SetupModel>(systemctlDependencies(prefix, systemctl), SetupModel::Executors::detached(main))) {
    // The engine gets the kit, the appearance and the logos before SettingsPages::content builds
    // pages on it.
    UIKit::install(engine, appearance, AgentLogos::shared());
    mac->start();
    mac->refreshLocalState();
    setup->refresh();
    const auto workspace = std::make_shared<const Workspace>(Workspace::live());
    const SettingsActions actions = SettingsPages::actions(*mac, *setup, {}, workspace);
    // The pages are built over references to the two models, so the controller comes last here and
    // goes first in the destructor.
    controller = std::make_unique<SettingsWindowController>(
        engine, *mac->defaults(), SettingsPages::content(engine, *mac, *setup, *mac->defaults(), actions, workspace));
  }
  ~SettingsRun() {
    // Resetting the controller by hand takes the window and pages down before the model is
    // stopped; otherwise they would still be there while mac->stop() runs.
    controller.reset();
    mac->stop();
  }

  // Must be called before item, items or shownItem, which use the controller's window without a
  // null check. A failure here ends the whole program through qFatal, since a function that
  // returns a reference cannot use ASSERT.
  QQuickWindow& shown(SettingsSection section) {
    controller->show(section);
    QQuickWindow* window = controller->window();
    if (!window || !QTest::qWaitForWindowExposed(window)) qFatal("the settings window did not show");
    return *window;
  }
  QQuickItem* item(const char* name) { return itemNamed(controller->window()->contentItem(), name); }
  std::vector<QQuickItem*> items(const char* name) { return itemsNamed(controller->window()->contentItem(), name); }
  // Waits for the item to show.
  QQuickItem* shownItem(const char* name) {
    QQuickItem* found = nullptr;
    // The item is looked up again on each turn, because a page may create it only after the first
    // look. A timeout gives null even if the item exists but is hidden.
    turnUntil([&] { return shows(found = item(name)); });
    return shows(found) ? found : nullptr;
  }

  FixedAppearanceSettings appearance;
  // Members are destroyed in reverse order, so the engine and the appearance outlive the models
  // and the controller that use them.
  QQmlEngine engine;
  std::unique_ptr<MacModel> mac;
  std::unique_ptr<SetupModel> setup;
  std::unique_ptr<SettingsWindowController> controller;
};

class SettingsPagesHubTest : public ::testing::Test {
 protected:
  // The order matters: the hub comes first because environment() takes its home and port from it,
  // then the variables, then the pairings made through the command line tool.
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run -a";
    hub.emplace();
    // The final 1 overwrites what the previous test left, so each test's models see its own hub
    // and home folder.
    for (const auto& [name, value] : environment()) ::setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : {firstDevice, secondDevice}) {
      const ProgramRun paired = runProgram(velmoPath(), velmoInput({"pair", "--name", name}, environment()));
      ASSERT_EQ(paired.status, 0) << paired.err;
    }
    ASSERT_EQ(deviceNames(PairingStore(hub->home()).all()), (std::vector{firstDevice, secondDevice}));
    // An installed hub unit that the fake systemctl reports enabled.
    writeFile(prefix() / "lib/systemd/user/io.velmodassik.hub.service", "[Unit]\n");
    // This script is only a file for the setup to find under the prefix; the hub that answers the
    // tests is the RunningHub.
    writeFile(prefix() / "bin/velmod", "#!/bin/sh\n");
    fs::permissions(prefix() / "bin/velmod", fs::perms(0755));
    writeFile(fakes() / "io.velmodassik.hub.service.show", "enabled\n");
  }

  // Needs a started hub. The hub's files are in VELMO_HOME, while relay.json is read and written
  // under HOME, a separate folder.
  std::map<std::string, std::string> environment() const {
    return {{"VELMO_HOME", hub->home().string()},
            {"VELMO_PORT", std::to_string(hub->port())},
            {"VELMO_NO_OPEN", "1"},
            {"HOME", (user.path() / "user").string()},
            {"XDG_CONFIG_HOME", (user.path() / "user/.config").string()},
            {"XDG_DATA_HOME", (user.path() / "user/.local/share").string()}};
  }
  fs::path userHome() const { return user.path() / "user"; }
  fs::path prefix() const { return user.path() / "prefix"; }
  fs::path fakes() const { return user.path() / "fakes"; }
  std::unique_ptr<SettingsRun> run() { return std::make_unique<SettingsRun>(prefix(), systemctl.path()); }

  TemporaryHome user;
  // Declared after user, whose path its initializer needs. It works in the same folder as fakes(),
  // where SetUp leaves the unit's answer.
  FakeSystemctl systemctl{user.path() / "fakes"};
  std::optional<RunningHub> hub;
};

// The Forget button of the device row with that name.
QQuickItem* forgetButtonOf(SettingsRun& settings, const std::string& name) {
  // Names and buttons are matched by position. If the counts differ, as with two names but one
  // button while rows are changing, the result is null, and callers that poll simply try again.
  const std::vector<QQuickItem*> names = settings.items("deviceName");
  const std::vector<QQuickItem*> buttons = settings.items("deviceForget");
  if (names.size() != buttons.size()) return nullptr;
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (textOf(names[at]) == name) return buttons[at];
  }
  return nullptr;
}

TEST_F(SettingsPagesHubTest, ForgetAsksFirstAndForgetsOnlyTheDeviceAskedFor) {
  const auto settings = run();
  settings->shown(SettingsSection::devices);
  ASSERT_TRUE(turnUntil([&] { return forgetButtonOf(*settings, secondDevice) && forgetButtonOf(*settings, firstDevice); }));

  // Cancel keeps both.
  click(forgetButtonOf(*settings, secondDevice));
  // The alert is a popup, not an item: its title shows while it does.
  ASSERT_NE(settings->shownItem("forgetTitle"), nullptr);
  EXPECT_THAT(textOf(settings->item("forgetTitle")), ::testing::HasSubstr(secondDevice));
  click(settings->item("forgetCancel"));
  ASSERT_TRUE(turnUntil([&] { return !shows(settings->item("forgetTitle")); }));
  // Nothing signals that a device was not forgotten, so the test gives a wrongly sent request time
  // to take effect before it looks.
  QTest::qWait(300);
  EXPECT_EQ(deviceNames(PairingStore(hub->home()).all()), (std::vector{firstDevice, secondDevice}));
  EXPECT_EQ(settings->mac->pairings().size(), 2u);

  // Forget lets go of the second only, in the hub's file and on the page.
  click(forgetButtonOf(*settings, secondDevice));
  ASSERT_NE(settings->shownItem("forgetTitle"), nullptr);
  EXPECT_THAT(textOf(settings->item("forgetTitle")), ::testing::HasSubstr(secondDevice));
  click(settings->item("forgetConfirm"));
  // A new PairingStore is made on each turn so that the hub's file is read afresh; the hub writes
  // it in another process.
  EXPECT_TRUE(turnUntil([&] { return deviceNames(PairingStore(hub->home()).all()) == std::vector{firstDevice}; }))
      << ::testing::PrintToString(deviceNames(PairingStore(hub->home()).all()));
  EXPECT_TRUE(turnUntil([&] { return !shows(settings->item("forgetTitle")); }));
  EXPECT_TRUE(turnUntil([&] { return !forgetButtonOf(*settings, secondDevice) && forgetButtonOf(*settings, firstDevice); }));
}

TEST_F(SettingsPagesHubTest, CopyDiagnosticsPutsTheStatesOnTheClipboardWithoutADevicesName) {
  if (runProgram("/bin/sh", velmoInput({"-c", "command -v xclip"})).status != 0) GTEST_SKIP() << "xclip is not installed";
  // Written before run(), since the setup reads it in its first refresh.
  writeFile(userHome() / ".velmo/relay.json", R"({"relayWhen":"away","awayAfterSeconds":120})");
  const auto settings = run();
  settings->shown(SettingsSection::advanced);
  QQuickItem* copy = settings->shownItem("copyDiagnostics");
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(shows(settings->item("copied")));
  // The setup's first refresh has read relay.json.
  ASSERT_TRUE(turnUntil([&] { return !settings->setup->busy(); }));
  click(copy);
  ASSERT_NE(settings->shownItem("copied"), nullptr);

  const std::string text = clipboard();
  EXPECT_TRUE(text.starts_with("Velmo Dassik ")) << text;
  EXPECT_TRUE(text.ends_with("\n")) << text;
  // The 120 in the first line comes from awayAfterSeconds in the file above, so this also shows
  // that the setting was read.
  for (const char* line : {"send requests: away after 120 s\n", "start from iPhone: off\n", "agents:\n"}) {
    EXPECT_THAT(text, ::testing::HasSubstr(line));
  }
  // The first words are checked as well, since a shortened name such as "Tessa" would pass a check
  // for "Tessa iPad" alone.
  for (const std::string& name : {firstDevice, secondDevice, std::string("Lumen"), std::string("Tessa")}) {
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(name)));
  }
}

TEST_F(SettingsPagesHubTest, AlwaysWritesRelayKeepingTheAwayTime) {
  writeFile(userHome() / ".velmo/relay.json", R"({"relayWhen":"away","awayAfterSeconds":120})");
  const auto settings = run();
  settings->shown(SettingsSection::devices);
  ASSERT_TRUE(turnUntil([&] { return !settings->setup->busy() && shows(settings->item("relayHint")); }));
  click(settings->shownItem("relay-always"));
  const fs::path file = userHome() / ".velmo/relay.json";
  nlohmann::json written;
  EXPECT_TRUE(turnUntil([&] {
    // With exceptions off, a missing or half-written file parses to a discarded value, is_object()
    // is false, and the loop tries again.
    written = nlohmann::json::parse(contents(file), nullptr, false);
    return written.is_object() && written.value("relayWhen", "") == "always";
  })) << contents(file);
  // Uses the same parse that satisfied the wait: changing relayWhen must not drop or reset the 120
  // seconds.
  EXPECT_EQ(written.value("awayAfterSeconds", 0), 120) << contents(file);
  EXPECT_TRUE(turnUntil([&] { return !shows(settings->item("relayHint")); }));
}

TEST_F(SettingsPagesHubTest, RestartRestartsTheEnabledHubAndTheAgentsPageSaysSo) {
  const auto settings = run();
  settings->shown(SettingsSection::advanced);
  QQuickItem* restart = settings->shownItem("restartHub");
  ASSERT_NE(restart, nullptr);
  // The click waits for the status as well as the button, since the restart expected below is that
  // of an enabled unit.
  ASSERT_TRUE(turnUntil([&] { return restart->isEnabled() && settings->setup->hubStatus() == ServiceStatus::enabled; }));
  click(restart);
  ASSERT_TRUE(turnUntil([&] { return settings->setup->message().has_value(); })) << settings->setup->error().value_or("");
  EXPECT_EQ(settings->setup->error(), std::nullopt);
  EXPECT_THAT(systemctl.calls(), ::testing::Contains("--user restart io.velmodassik.hub.service"));

  // The same window changes section, so the message set by the restart has to be shown by a
  // different page.
  settings->shown(SettingsSection::agents);
  QQuickItem* messages = settings->shownItem("setupMessages");
  ASSERT_NE(messages, nullptr);
  EXPECT_EQ(textOf(messages), "Restarting Velmo Dassik…");
}

TEST_F(SettingsPagesHubTest, NotInstalledStartsCollapsedAndStaysExpandedAcrossRuns) {
  // Counts the agent rows inside the section only, not those elsewhere on the page. A section that
  // is missing also counts as zero.
  const auto agentsUnder = [](SettingsRun& settings) {
    QQuickItem* section = settings.item("notInstalledSection");
    return section ? itemsNamed(section, "agentName").size() : std::size_t{0};
  };
  {
    const auto settings = run();
    settings->shown(SettingsSection::agents);
    QQuickItem* disclosure = settings->shownItem("notInstalledDisclosure");
    ASSERT_NE(disclosure, nullptr);
    // Rows that appeared late would slip past an immediate check for zero.
    QTest::qWait(200);
    EXPECT_EQ(agentsUnder(*settings), 0u) << "expanded for a new user";
    click(disclosure);
    ASSERT_TRUE(turnUntil([&] { return agentsUnder(*settings) > 0; }));
    // The window is closed and the block then destroys the whole run, so the second run can know
    // of the expansion only from what was saved in the shared home folder.
    settings->controller->window()->close();
  }
  const auto again = run();
  again->shown(SettingsSection::agents);
  ASSERT_NE(again->shownItem("notInstalledDisclosure"), nullptr);
  EXPECT_TRUE(turnUntil([&] { return agentsUnder(*again) > 0; })) << "collapsed again in the next run";
}

}  // namespace
}  // namespace velmo::testing

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Tests close and destroy windows while later ones still need the event loop; without this, the
  // last window to close would ask the one shared application to quit.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
