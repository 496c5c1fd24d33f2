// The tray app's object in this process beside the real velmod, offscreen (so with the label
// window, no tray): the icon follows a waiting hook; a click on the label opens the panel with its
// card, Ctrl+Return answers it once setup is done; the icon follows the hub's end; Ctrl+, opens
// Settings from any window; requests arriving while the panel shows keep it inside the screen.

#include "VelmoBridge/DassikApp.h"
#include "VelmoBridge/TrayPresence.h"
#include "VelmoMacUI/MenuBar/HubStatus.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Pairing/PairingWindow.h"
#include "VelmoMacUI/Qt/Settings/SettingsWindowController.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"
#include "tests/VelmoMacUIQt/Support/WindowTesting.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/RunningHub.h"
#include "tests/tools/SystemctlSetup.h"

#include <QtTest/QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

QApplication& application() {
  static int argc = 1;
  static char name[] = "DassikAppTests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: at exit Qt's own statics are gone before ours would be.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The hub's service and the app's login item both enabled: agent setup is done.
DassikApp::SetupMaker setupDone() {
  return [] {
    SetupDependencies dependencies = SetupDependencies::live("/nonexistent", processEnvironment());
    dependencies.services = std::make_shared<FixedLoginServices>(ServiceStatus::enabled);
    return std::make_unique<SetupModel>(std::move(dependencies), SetupModel::Executors::detached(&DassikApp::onMain));
  };
}

// The app over a real velmod, with a home folder, settings and data of the test's own. The
// live model is made once per process: ctest runs each case in a process of its own.
class DassikAppTest : public ::testing::Test {
 protected:
  DassikAppTest() {
    application();
    environment = processEnvironment();
    environment["VELMO_HOME"] = hub.home().string();
    environment["VELMO_PORT"] = std::to_string(hub.port());
    environment["VELMO_CLOUD_DB"] = (user / "cloud.sqlite").string();
  }
  std::map<std::string, std::string> velmoEnvironment() const {
    return {{"VELMO_HOME", hub.home().string()}, {"VELMO_PORT", std::to_string(hub.port())}, {"VELMO_NO_OPEN", "1"}};
  }

  RunningHub hub;
  TemporaryHome user;
  // Setup's model reads this process's environment: none of the user's files.
  ScopedEnvironment scoped{{"HOME", user.path().c_str()},
                           {"XDG_CONFIG_HOME", (user / "config").c_str()},
                           {"XDG_DATA_HOME", (user / "data").c_str()},
                           {"XDG_CACHE_HOME", (user / "cache").c_str()},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmo-test-bus"}};
  EnvironmentMap environment;
};

TEST_F(DassikAppTest, TheIconFollowsAWaitingHookItsAnswerAndTheHubsEnd) {
  DassikApp app(environment);
  app.launch();
  TrayPresence& presence = *app.presence();
  ASSERT_FALSE(presence.inTray());
  ASSERT_NE(presence.labelWindow(), nullptr);
  EXPECT_TRUE(app.bridgeRunning());
  ASSERT_TRUE(turnUntil([&] { return presence.frame() == MenuBarFrame::still(MenuBarGlyph::Kind::idle); }));

  const std::string push =
      R"({"hook_event_name":"PermissionRequest","session_id":"a1","cwd":"/tmp","tool_name":"Bash",)"
      R"("tool_input":{"command":"git push origin main"}})";
  Program held(velmoPath(), velmoInput({"hook", "claude"}, velmoEnvironment(), push));
  ASSERT_TRUE(turnUntil([&] { return app.model().pending().size() == 1; }));
  EXPECT_EQ(presence.labelWindow()->property("count").toString(), "1");
  EXPECT_EQ(presence.labelWindow()->property("accessibleName").toString(), "Velmo Dassik: 1");
  // The wave walks its four frames.
  std::set<int> steps;
  ASSERT_TRUE(turnUntil([&] {
    if (presence.frame().type == MenuBarFrame::Type::wave) steps.insert(presence.frame().step);
    return steps.size() == 4;
  }));

  // A click on the label opens the panel. Agent setup is not finished in this home, so only the
  // setup card shows: the request's card is there but hidden, and Ctrl+Return answers nothing.
  ASSERT_NE(app.panel(), nullptr);
  EXPECT_FALSE(app.panel()->isVisible()) << "made hidden at launch";
  QMetaObject::invokeMethod(presence.labelWindow(), "clicked");
  ASSERT_TRUE(turnUntil([&] { return app.panel()->isVisible() && app.panel()->isExposed(); }));
  ASSERT_TRUE(turnUntil([&] { return itemNamed(app.panel()->contentItem(), "requestCard") != nullptr; }));
  turnUntil([&] { return QGuiApplication::focusWindow() == app.panel(); }, 2s);
  // As the app draws it, to look at.
  QDir().mkpath(VELMO_BINARY_DIR "/tests/png/tray-app");
  app.panel()->grabWindow().save(VELMO_BINARY_DIR "/tests/png/tray-app/panel-with-card.png");
  QTest::keyClick(app.panel(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(turnUntil([&] { return app.model().pending().size() != 1; }, 1s)) << "a hidden card took the keys";
  ASSERT_EQ(app.model().pending().size(), 1u);
  EXPECT_FALSE(itemNamed(app.panel()->contentItem(), "requestCard")->isVisible());

  app.model().answer(app.model().pending()[0].id, VelmoAnswer::Decision::allow, std::nullopt, {});
  const ProgramRun hook = held.finish();
  EXPECT_EQ(hook.out, R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");
  EXPECT_TRUE(turnUntil([&] { return presence.frame() == MenuBarFrame::still(MenuBarGlyph::Kind::idle); }));
  EXPECT_EQ(presence.labelWindow()->property("count").toString(), "");

  EXPECT_EQ(hub.process().stop().status, 0);
  EXPECT_TRUE(turnUntil([&] { return presence.frame() == MenuBarFrame::still(MenuBarGlyph::Kind::hubDown); }));
  // Why, in the bridge log beside the bridge's own lines: the stream ended, then nobody listens.
  EXPECT_TRUE(turnUntil([&] {
    const std::string log = contents(hub.home() / "bridge.log");
    return log.find(" app: hub stream ended") != std::string::npos &&
           log.find(" app: hub unreachable: curl 7\n") != std::string::npos;
  })) << contents(hub.home() / "bridge.log");
  app.stop();
}

TEST_F(DassikAppTest, APairingMadeOutsideShowsWithinARefreshAndPairTwiceIsOneWindow) {
  DassikApp app(environment);
  app.launch();
  ASSERT_TRUE(turnUntil([&] { return app.model().hub() == HubStatus::online; }));
  EXPECT_TRUE(app.model().pairings().empty());
  const ProgramRun paired = runProgram(velmoPath(), velmoInput({"pair", "--name", "Probe"}, velmoEnvironment()));
  ASSERT_EQ(paired.status, 0) << paired.err;
  // Read again by the refresh every 15 s.
  EXPECT_TRUE(turnUntil([&] { return app.model().pairings().size() == 1; }, 20s));

  app.showPairing();
  ASSERT_TRUE(turnUntil([&] { return app.pairing().isOpen(); }));
  QQuickWindow* first = app.pairing().window();
  app.showPairing();
  turnUntil([] { return false; }, 200ms);
  EXPECT_EQ(app.pairing().window(), first) << "Pair… again brings the same window";
  app.stop();
}

TEST_F(DassikAppTest, OnceSetupIsDoneTheCardTakesCtrlReturnAndCtrlCommaOpensSettingsAnywhere) {
  DassikApp app(environment, setupDone());
  app.launch();
  ASSERT_TRUE(turnUntil([&] { return app.model().hub() == HubStatus::online; }));
  ASSERT_TRUE(turnUntil([&] { return app.setup().phase() == SetupPhase::ready; }));

  const std::string push =
      R"({"hook_event_name":"PermissionRequest","session_id":"a2","cwd":"/tmp","tool_name":"Bash",)"
      R"("tool_input":{"command":"git push origin main"}})";
  Program held(velmoPath(), velmoInput({"hook", "claude"}, velmoEnvironment(), push));
  ASSERT_TRUE(turnUntil([&] { return app.model().pending().size() == 1; }));
  QMetaObject::invokeMethod(app.presence()->labelWindow(), "clicked");
  ASSERT_TRUE(turnUntil([&] {
    const QQuickItem* card = itemNamed(app.panel()->contentItem(), "requestCard");
    return app.panel()->isExposed() && card && card->isVisible();
  }));
  QDir().mkpath(VELMO_BINARY_DIR "/tests/png/tray-app");
  app.panel()->grabWindow().save(VELMO_BINARY_DIR "/tests/png/tray-app/panel-ready-card.png");
  QTest::keyClick(app.panel(), Qt::Key_Return, Qt::ControlModifier);
  const ProgramRun hook = held.finish();
  EXPECT_EQ(hook.out, R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");
  EXPECT_TRUE(turnUntil([&] { return app.model().pending().empty(); }));

  // From the pairing window, with the panel hidden: Ctrl+, belongs to the whole app.
  app.showPairing();
  ASSERT_TRUE(turnUntil([&] { return app.pairing().isOpen() && app.pairing().window()->isExposed(); }));
  EXPECT_FALSE(app.panel()->isVisible());
  QTest::keyClick(app.pairing().window(), Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(turnUntil([&] { return app.settings().window() && app.settings().window()->isVisible(); }));

  // From the panel, once: not two shortcuts of the same keys that cancel each other out.
  app.settings().window()->close();
  ASSERT_TRUE(turnUntil([&] { return !app.settings().window() || !app.settings().window()->isVisible(); }));
  app.togglePanel();
  ASSERT_TRUE(turnUntil([&] { return app.panel()->isExposed(); }));
  QTest::keyClick(app.panel(), Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(turnUntil([&] { return app.settings().window() && app.settings().window()->isVisible(); }));
  EXPECT_TRUE(turnUntil([&] { return !app.panel()->isVisible(); })) << "the panel closes for Settings";
  app.stop();
}

// The tray icon's ink follows the desktop's look: light where it prefers dark, else dark; the
// edge of the other tone is there either way.
TEST_F(DassikAppTest, TheTrayIconsInkFollowsTheDesktopsPreference) {
  DassikApp app(environment);
  app.launch();
  TrayPresence& presence = *app.presence();
  const QPoint body(16, 38), edge(4, 28);  // the body below the grille, and two pixels left of it
  struct Case {
    const char* what;
    AppearanceSettings::Values look;
    bool lightInk;
  };
  const Case cases[] = {{"prefers dark", {.dark = true}, true},
                        {"prefers light", {.prefersLight = true}, false},
                        {"says nothing", {}, false}};
  for (const Case& c : cases) {
    presence.show(MenuBarIcon{}, c.look);
    const QImage icon = presence.trayImage();
    EXPECT_EQ(icon.pixelColor(body).lightness() > 128, c.lightInk) << c.what;
    EXPECT_EQ(icon.pixelColor(edge).lightness() > 128, !c.lightInk) << c.what;
  }
  app.stop();
}

// The panel opens below the label; cards that arrive while it shows make it taller than the
// room left below, so it moves up and stays inside the screen's usable area, footer and all.
TEST_F(DassikAppTest, RequestsArrivingWhileThePanelShowsKeepItInsideTheScreen) {
  DassikApp app(environment, setupDone());
  app.launch();
  ASSERT_TRUE(turnUntil([&] { return app.model().hub() == HubStatus::online; }));
  ASSERT_TRUE(turnUntil([&] { return app.setup().phase() == SetupPhase::ready; }));
  QMetaObject::invokeMethod(app.presence()->labelWindow(), "clicked");
  QQuickWindow& panel = *app.panel();
  ASSERT_TRUE(turnUntil([&] { return panel.isExposed(); }));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QQuickWindow& label = *app.presence()->labelWindow();
  EXPECT_EQ(panel.y(), label.y() + label.height() + 4) << "below the label";

  // Cards until the panel is taller than the room below the label (the screen's size is the
  // platform's); every request held, whoever sits at the display.
  writeFile(hub.home() / "relay.json", R"({"relayWhen":"always"})");
  const int below = label.y() + label.height() + 4;
  std::vector<std::unique_ptr<Program>> held;
  while (below + panel.height() <= area.y() + area.height()) {
    ASSERT_LT(held.size(), 8u) << "the panel does not grow";
    const std::string hook = R"({"hook_event_name":"PermissionRequest","session_id":"g)" + std::to_string(held.size()) +
                             R"(","cwd":"/tmp","tool_name":"Bash","tool_input":{"command":"rm -rf build"}})";
    held.push_back(std::make_unique<Program>(velmoPath(), velmoInput({"hook", "claude"}, velmoEnvironment(), hook)));
    const int before = panel.height();
    ASSERT_TRUE(turnUntil([&] { return app.model().pending().size() == held.size() && panel.height() > before; }));
  }
  ASSERT_TRUE(turnUntil([&] { return area.contains(panel.geometry()); }))
      << "at " << panel.y() << ", " << panel.height() << " high, in an area " << area.height() << " high";
  EXPECT_TRUE(panel.isVisible());
  app.stop();
}

// The app stopped while the bridge's call to the cloud database is under way, many times: the
// database is held by another connection for a moment, as another process may hold it. The stop
// waits for the call, and nothing the call's end reaches is gone by then, nor what the bridge
// logs on its way out.
TEST_F(DassikAppTest, StoppingWhileACloudCallIsUnderWayFreesNothingItUses) {
  const std::filesystem::path database = environment.at("VELMO_CLOUD_DB");
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(holder);
    {
      DassikApp app(environment);
      app.launch();
      ASSERT_TRUE(app.bridgeRunning());
      // Once connected the bridge reads the database's records: that call now waits.
      const std::size_t connections = run + 1;
      ASSERT_TRUE(turnUntil([&] {
        const std::string log = contents(hub.home() / "bridge.log");
        std::size_t seen = 0;
        for (std::size_t at = 0; (at = log.find("hub connected", at)) != std::string::npos; ++at) ++seen;
        return seen >= connections;
      }));
      std::thread letGo([holder] {
        std::this_thread::sleep_for(100ms);
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
      });
      app.stop();
      letGo.join();
    }
    // What the stop left for the main loop, the bridge's last lines among it, finds nothing gone.
    QCoreApplication::sendPostedEvents();
    sqlite3_close(holder);
  }
}

// A systemctl that a slow user bus holds: each run waits for `release` (five seconds at most,
// after which it says so in `ranOut`), and answers as a manager that has the hub enabled and
// stopped.
class HeldSystemctl {
 public:
  explicit HeldSystemctl(const std::filesystem::path& folder) : folder_(folder) {
    const std::string at = "'" + folder.string() + "'";
    writeFile(path(),
              "#!/bin/sh\n"
              "echo \"$*\" >> " +
                  at +
                  "/calls\n"
                  "i=0\n"
                  "while [ ! -f " +
                  at +
                  "/release ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done\n"
                  "[ -f " +
                  at + "/release ] || touch " + at +
                  "/ranOut\n"
                  "case \"$2\" in is-enabled) echo enabled ;; is-active) echo inactive; exit 3 ;; esac\n"
                  "exit 0\n");
    std::filesystem::permissions(path(), std::filesystem::perms(0755));
  }
  std::filesystem::path path() const { return folder_ / "systemctl"; }
  bool called() const { return std::filesystem::exists(folder_ / "calls"); }
  bool ranOut() const { return std::filesystem::exists(folder_ / "ranOut"); }
  void release() const { writeFile(folder_ / "release", ""); }

 private:
  std::filesystem::path folder_;
};

// systemctl runs off the Qt thread: the setup model's reading of the hub's service, and the
// hub's hand-over after an update. While a slow systemctl holds both, the launch is over, the
// icon and the panel answer, and the model follows the hub.
TEST_F(DassikAppTest, ASlowSystemctlHoldsNeitherTheLaunchNorThePanel) {
  const HeldSystemctl systemctl(user / "systemctl");
  // An installed app's prefix, whose hub the held systemctl reports enabled.
  const std::filesystem::path prefix = user / "prefix";
  for (const char* program : {"bin/velmo", "bin/velmod", "bin/velmo-dassik"}) {
    writeFile(prefix / program, "#!/bin/sh\n");
    std::filesystem::permissions(prefix / program, std::filesystem::perms(0755));
  }
  writeFile(prefix / "lib/systemd/user/io.velmodassik.hub.service", "[Service]\nExecStart=x\n");
  // An update's hand-over left for this start: it asks systemctl whether the hub runs.
  writeFile(user / "cache/io.velmodassik.mac/hub-handover.json", R"({"hubWasEnabled":true})");
  const auto makeSetup = [&] {
    return std::make_unique<SetupModel>(systemctlDependencies(prefix, systemctl.path()),
                                        SetupModel::Executors::detached(&DassikApp::onMain));
  };

  DassikApp app(environment, makeSetup, systemctl.path());
  app.launch();
  ASSERT_TRUE(turnUntil([&] { return systemctl.called(); }));
  ASSERT_NE(app.presence(), nullptr);
  ASSERT_TRUE(turnUntil([&] { return app.model().hub() == HubStatus::online; }));
  QMetaObject::invokeMethod(app.presence()->labelWindow(), "clicked");
  ASSERT_TRUE(turnUntil([&] { return app.panel()->isVisible() && app.panel()->isExposed(); }));
  EXPECT_EQ(app.setup().hubStatus(), ServiceStatus::notRegistered) << "still being read";
  EXPECT_FALSE(systemctl.ranOut()) << "the Qt thread waited for systemctl";

  systemctl.release();
  EXPECT_TRUE(turnUntil([&] { return app.setup().hubStatus() == ServiceStatus::enabled; }));
  const auto log = user / ".velmo/updater.log";
  EXPECT_TRUE(turnUntil([&] { return lines(log).size() >= 4; })) << contents(log);
  std::vector<std::string> texts;
  for (const auto& line : lines(log)) texts.push_back(line.substr(line.find(' ') + 1));
  // This test's program runs from the build tree, which has no hub unit to register.
  EXPECT_THAT(texts, ::testing::ElementsAre(::testing::StartsWith("hub agent registration failed (filesystem error: "
                                                                  "cannot read file: No such file or directory ["),
                                            "hub kept (velmod unchanged)", "hub was stopped; started",
                                            "updater off: not an installed app"));
  EXPECT_FALSE(systemctl.ranOut());
  app.stop();
}

}  // namespace
}  // namespace velmo::testing
