// velmo-dassik on a virtual display beside the real velmod: what its launch writes (the bridge
// log, the Mac id, the onboarding for a new user), its label window where no tray host runs and its tray icon where one
// does, the bridge left out when the Mac id cannot be made, one stop sequence for every signal, and the panel a click
// opens, as the display's own windows tell it, with a window manager and without.

#include "VelmoMacUI/Updater/CodeSealVerifier.h"
#include "VelmoShared/Velmo.h"
#include "tests/Support/DesktopServers.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/BridgeProcess.h"
#include "tests/e2e/HubProcess.h"
#include "tests/e2e/InstalledApp.h"
#include "tests/e2e/RunningHub.h"
#include "tests/e2e/SetupTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <sstream>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

std::filesystem::path appPath() { return std::filesystem::path(VELMO_BINARY_DIR) / "VelmoBridge" / "velmo-dassik"; }

// The app over the hub's home, on the display, with a home folder, settings and caches of the
// test's own and no session bus, so that nothing of the user's is read or changed.
std::unique_ptr<HubProcess> startApp(RunningHub& hub, const VirtualDisplay& display, const TemporaryHome& user,
                                     const std::filesystem::path& program = appPath(),
                                     std::vector<std::string> arguments = {}) {
  return std::make_unique<HubProcess>(
      HubProcess::Program{program}, std::move(arguments), hub.home(),
      std::map<std::string, std::string>{{"VELMO_PORT", std::to_string(hub.port())},
                                         {"VELMO_CLOUD_DB", (user / "cloud.sqlite").string()},
                                         {"DISPLAY", display.name()},
                                         {"QT_QPA_PLATFORM", "xcb"},
                                         {"HOME", user.path().string()},
                                         {"XDG_CONFIG_HOME", (user / "config").string()},
                                         {"XDG_CACHE_HOME", (user / "cache").string()},
                                         {"XDG_DATA_HOME", (user / "data").string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmo-test-bus"},
                                         {"VELMO_NO_OPEN", "1"}});
}

std::string xdotool(const VirtualDisplay& display, std::vector<std::string> arguments) {
  ProgramInput in;
  in.arguments = std::move(arguments);
  in.environment = {{"DISPLAY", display.name()}};
  return runProgram("/usr/bin/xdotool", in).out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The ids of the display's windows of that exact name.
std::vector<std::string> windowsNamed(const VirtualDisplay& display, const std::string& name) {
  return lines(xdotool(display, {"search", "--name", "^" + name + "$"}));
}

// A window's place and size as the display has them.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  int centreX() const { return x + width / 2; }
  int centreY() const { return y + height / 2; }
};

std::optional<Geometry> geometryOf(const VirtualDisplay& display, const std::string& id) {
  const std::string text = xdotool(display, {"getwindowgeometry", id});
  Geometry out;
  const auto at = text.find("Position: "), size = text.find("Geometry: ");
  if (at == std::string::npos || size == std::string::npos) return std::nullopt;
  if (std::sscanf(text.c_str() + at, "Position: %d,%d", &out.x, &out.y) != 2) return std::nullopt;
  if (std::sscanf(text.c_str() + size, "Geometry: %dx%d", &out.width, &out.height) != 2) return std::nullopt;
  return out;
}

// The app's tray icon: a window of the app's class that is neither the label window nor the
// 1 × 1 group leader Qt makes beside every window.
std::optional<std::string> trayIcon(const VirtualDisplay& display) {
  for (const auto& id : lines(xdotool(display, {"search", "--classname", "^velmo-dassik$"}))) {
    if (xdotool(display, {"getwindowname", id}) == "Velmo Dassik\n") continue;
    const auto geometry = geometryOf(display, id);
    if (geometry && geometry->width > 1 && geometry->height > 1) return id;
  }
  return std::nullopt;
}

bool hasTrayIcon(const VirtualDisplay& display) { return trayIcon(display).has_value(); }

class TrayApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (display.name().empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
  }
  VirtualDisplay display;
  TemporaryHome user;
};

TEST_F(TrayApp, ItsLaunchWritesTheLogAndTheMacIDAndShowsTheLabelWindowWithoutATray) {
  RunningHub hub;
  auto app = startApp(hub, display, user);
  const auto lines = awaitMessages(hub.home(), has("hub connected: pending=0"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "VelmoBridge " + std::string(Velmo::version) + " started");
  EXPECT_THAT(contents(hub.home() / "bridge.log"),
              MatchesRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z VelmoBridge 0\\.1\\.0 started\n.*"));
  EXPECT_EQ(mode(hub.home() / "bridge.log"), 0600u);
  EXPECT_THAT(contents(hub.home() / "mac-id"), MatchesRegex("^[0-9a-f]{8}\n$"));
  EXPECT_TRUE(eventually([&] { return windowsNamed(display, "Velmo Dassik").size() == 1; }, hubPatience));
  EXPECT_FALSE(hasTrayIcon(display));
  // Nothing paired and onboarding never finished: it opens at launch.
  EXPECT_TRUE(eventually([&] { return windowsNamed(display, "Set up Velmo Dassik").size() == 1; }, hubPatience));

  EXPECT_EQ(app->stop(SIGTERM).status, 0);
  EXPECT_EQ(app->standardError().find("velmo-dassik:"), std::string::npos) << app->standardError();
}

TEST_F(TrayApp, WithoutAMacIDThereIsNoBridgeAndTheAppGoesOn) {
  RunningHub hub({}, [](const std::filesystem::path& home) { std::filesystem::create_directories(home / "mac-id"); });
  auto app = startApp(hub, display, user);
  const auto lines = awaitMessages(hub.home(), [](const auto& now) { return now.size() >= 2; });
  EXPECT_THAT(lines, ElementsAre("VelmoBridge " + std::string(Velmo::version) + " started",
                                 "bridge not started: cannot read or create mac-id"));
  EXPECT_TRUE(eventually([&] { return windowsNamed(display, "Velmo Dassik").size() == 1; }, hubPatience));
  EXPECT_EQ(messages(hub.home()).size(), 2u) << "nothing retries the bridge";
  EXPECT_EQ(app->stop(SIGINT).status, 0);
}

// As with velmod: a second app on the same home names the first one's process and leaves before
// it shows anything, and one that was killed leaves the home to the next.
TEST_F(TrayApp, ASecondAppOnTheSameHomeNamesTheFirstAndLeaves) {
  RunningHub hub;
  auto first = startApp(hub, display, user);
  ASSERT_TRUE(eventually([&] { return windowsNamed(display, "Velmo Dassik").size() == 1; }, hubPatience));
  const auto logged = awaitMessages(hub.home(), has("hub connected: pending=0")).size();
  const std::string inUse = "velmo-dassik: another velmo-dassik is using " + hub.home().string() + " (pid ";
  EXPECT_EQ(contents(hub.home() / ".velmo-dassik.lock"), std::to_string(first->pid()) + "\n");

  auto second = startApp(hub, display, user);
  EXPECT_EQ(second->waitForExit().status, 1);
  EXPECT_EQ(second->standardError(), inUse + std::to_string(first->pid()) + ")\n");
  EXPECT_EQ(windowsNamed(display, "Velmo Dassik").size(), 1u);
  EXPECT_EQ(messages(hub.home()).size(), logged) << "no second bridge";

  ASSERT_EQ(first->stop(SIGKILL).status, -1);
  auto next = startApp(hub, display, user);
  EXPECT_TRUE(eventually([&] { return windowsNamed(display, "Velmo Dassik").size() == 1; }, hubPatience));
  EXPECT_TRUE(eventually(
      [&] { return contents(hub.home() / ".velmo-dassik.lock") == std::to_string(next->pid()) + "\n"; }, hubPatience));
  EXPECT_EQ(next->stop(SIGTERM).status, 0);
}

TEST_F(TrayApp, WithATrayHostItSitsInTheTrayAndShowsNoLabelWindow) {
  if (!std::filesystem::exists("/usr/bin/trayer")) GTEST_SKIP() << "trayer is not installed";
  HubProcess tray(HubProcess::Program{"/usr/bin/trayer"}, {"--edge", "top", "--align", "right"}, {},
                  {{"DISPLAY", display.name()}});
  ASSERT_TRUE(eventually([&] { return !windowsNamed(display, "panel").empty(); }, hubPatience)) << "trayer did not start";
  RunningHub hub;
  auto app = startApp(hub, display, user);
  awaitMessages(hub.home(), has("hub connected: pending=0"));
  EXPECT_TRUE(eventually([&] { return hasTrayIcon(display); }, hubPatience));
  EXPECT_TRUE(windowsNamed(display, "Velmo Dassik").empty()) << "no label window beside the tray icon";
  EXPECT_EQ(app->stop(SIGTERM).status, 0);
}

// The updater's lines at launch: the hand-over an installation left, then why it stays off, from
// the build tree as from an installed copy that this build cannot verify.
TEST_F(TrayApp, ItsLaunchHandsTheHubOverAndSaysWhyItsUpdaterIsOff) {
  RunningHub hub;
  const auto log = user / ".velmo/updater.log", marker = user / "cache/io.velmodassik.mac/hub-handover.json";
  writeFile(marker, R"({"hubWasEnabled":false})");
  auto app = startApp(hub, display, user);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(log) && testing::lines(log).size() == 2; }, hubPatience));
  std::vector<std::string> texts;
  for (const auto& line : testing::lines(log)) texts.push_back(line.substr(line.find(' ') + 1));
  EXPECT_THAT(texts, ElementsAre("hub not enabled; left alone", "updater off: not an installed app"));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(app->stop(SIGTERM).status, 0);

  const auto copy = user / "T/VelmoDassik.app";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy(installedApp(), copy,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  // A build without a build number installs none: the maker's build names one.
  writeFile(copy / "share/velmo-dassik/Info.json",
            R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleShortVersionString":"1.3.0","CFBundleVersion":"138"})");
  auto installed = startApp(hub, display, user, copy / "bin/velmo-dassik");
  ASSERT_TRUE(eventually([&] { return testing::lines(log).size() == 3; }, hubPatience));
  const std::string reason = CodeSealVerifier::configuredKey() ? "not a code bundle" : "bad requirement";
  EXPECT_THAT(testing::lines(log).back(),
              ::testing::EndsWith(" updater off: running app fails verification (" + reason + ")"));
  EXPECT_EQ(installed->stop(SIGTERM).status, 0);
}

// Where the panel is shown: with a window manager or without, below the label window or the tray
// icon.
struct Desktop {
  const char* name;
  bool openbox;
  bool trayer;
};

class TrayPanel : public TrayApp, public ::testing::WithParamInterface<Desktop> {
 protected:
  void SetUp() override {
    TrayApp::SetUp();
    if (IsSkipped()) return;
    for (const auto& [wanted, program] :
         {std::pair{GetParam().openbox, "/usr/bin/openbox"}, std::pair{GetParam().trayer, "/usr/bin/trayer"}}) {
      if (wanted && !std::filesystem::exists(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (GetParam().openbox) {
      // Its own settings are the system's defaults; it runs its start-up command once it manages
      // the screen.
      const auto started = user / "openbox-started";
      windowManager = std::make_unique<HubProcess>(
          HubProcess::Program{"/usr/bin/openbox"},
          std::vector<std::string>{"--startup", "/bin/touch " + started.string()}, std::filesystem::path{},
          std::map<std::string, std::string>{{"DISPLAY", display.name()},
                                             {"HOME", user.path().string()},
                                             {"XDG_CONFIG_HOME", (user / "config").string()}});
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }, hubPatience)) << "openbox did not start";
    }
    if (GetParam().trayer) {
      tray = std::make_unique<HubProcess>(
          HubProcess::Program{"/usr/bin/trayer"}, std::vector<std::string>{"--edge", "top", "--align", "right"},
          std::filesystem::path{}, std::map<std::string, std::string>{{"DISPLAY", display.name()}});
      ASSERT_TRUE(eventually([&] { return !windowsNamed(display, "panel").empty(); }, hubPatience))
          << "trayer did not start";
    }
  }

  // The label window or the tray icon, once the app shows it.
  std::optional<Geometry> presence() {
    std::optional<Geometry> out;
    eventually(
        [&] {
          if (GetParam().trayer) {
            if (const auto icon = trayIcon(display)) out = geometryOf(display, *icon);
          } else if (const auto label = windowsNamed(display, "Velmo Dassik"); label.size() == 1) {
            out = geometryOf(display, label[0]);
          }
          return out.has_value();
        },
        hubPatience);
    return out;
  }

  // The panel's window while it shows: the app's visible window as wide as the panel.
  std::optional<Geometry> shownPanel() {
    for (const auto& id : lines(xdotool(display, {"search", "--onlyvisible", "--name", "^Velmo Dassik$"}))) {
      if (const auto geometry = geometryOf(display, id); geometry && geometry->width == 360) return geometry;
    }
    return std::nullopt;
  }

  void click(int x, int y) { xdotool(display, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

  std::unique_ptr<HubProcess> windowManager, tray;
};

// A click opens the panel as tall as its header, setup card and footer (never the one pixel it
// had where no window manager polished it), inside the screen below the click; hidden and shown
// again, it is as tall.
TEST_P(TrayPanel, AClickOpensThePanelAsTallAsItsContentInsideTheScreen) {
  RunningHub hub({}, [](const std::filesystem::path& home) {
    writeFile(home / "onboarding.json", R"({"done":true,"at":"2026-01-01T00:00:00Z"})");
  });
  auto app = startApp(hub, display, user);
  awaitMessages(hub.home(), has("hub connected: pending=0"));
  const auto at = presence();
  ASSERT_TRUE(at) << "no label window or tray icon";

  click(at->centreX(), at->centreY());
  std::optional<Geometry> panel;
  ASSERT_TRUE(eventually([&] { return (panel = shownPanel()).has_value(); }, hubPatience)) << "no panel";
  // Header, the setup card and footer: each well over a hundred points, whatever the fonts.
  EXPECT_GT(panel->height, 250);
  EXPECT_GE(panel->x, 0);
  EXPECT_LE(panel->x + panel->width, 640);
  EXPECT_GE(panel->y, at->y + at->height);
  EXPECT_LE(panel->y + panel->height, 480);
  const int opened = panel->height;

  // Away from the panel: a window manager moves the focus, which hides it; without one the
  // click on the label does.
  if (GetParam().openbox) {
    click(5, 475);
  } else {
    click(at->centreX(), at->centreY());
  }
  ASSERT_TRUE(eventually([&] { return !shownPanel(); }, hubPatience)) << "the panel did not hide";
  click(at->centreX(), at->centreY());
  ASSERT_TRUE(eventually([&] { return (panel = shownPanel()).has_value(); }, hubPatience)) << "no panel again";
  EXPECT_EQ(panel->height, opened);
  // The press on the label or icon must not take the focus first, which would hide the panel
  // and let the click open it again.
  click(at->centreX(), at->centreY());
  EXPECT_TRUE(eventually([&] { return !shownPanel(); }, hubPatience)) << "a click on it did not close the panel";

  EXPECT_EQ(app->stop(SIGTERM).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, TrayPanel,
                         ::testing::Values(Desktop{"LabelWithoutWindowManager", false, false},
                                           Desktop{"TrayWithoutWindowManager", false, true},
                                           Desktop{"LabelUnderOpenbox", true, false},
                                           Desktop{"TrayUnderOpenbox", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The installed app with setup done, as a user has it: the hub's unit enabled, the autostart
// entry and Claude Code's hooks written by setup. The app's systemctl is one of the test's own,
// put over the system's in a mount namespace of the app's alone, since no user manager runs
// here. A request that arrives while the panel shows keeps it inside the screen, and
// Ctrl+Return on its card makes the waiting hook print allow.
TEST_F(TrayApp, InstalledWithSetupDoneCtrlReturnOnTheCardAllowsTheWaitingHook) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/unshare") ||
      !std::filesystem::exists("/usr/bin/systemctl")) {
    GTEST_SKIP() << "needs root, unshare and a systemctl to stand in for";
  }
  const std::filesystem::path prefix = installedApp();
  const std::filesystem::path systemctl = user / "systemctl";
  writeFile(systemctl, "#!/bin/sh\ncase \" $* \" in *\" is-enabled \"*) echo enabled ;; esac\nexit 0\n");
  std::filesystem::permissions(systemctl, std::filesystem::perms(0755));
  const std::map<std::string, std::string> userFolders{{"HOME", user.path().string()},
                                                       {"XDG_CONFIG_HOME", (user / "config").string()}};
  for (const std::vector<std::string>& step : {std::vector<std::string>{"link"},
                                               {"service", "hub", "register"},
                                               {"service", "app", "register"},
                                               {"hooks", "claude", "install"}}) {
    std::vector<std::string> arguments{"--bundle", prefix.string(), "--systemctl", systemctl.string()};
    arguments.insert(arguments.end(), step.begin(), step.end());
    ProgramInput in;
    in.arguments = arguments;
    in.environment = userFolders;
    const ProgramRun run = runProgram(velmoSetupPath(), in);
    ASSERT_EQ(run.status, 0) << step.front() << ": " << run.out << run.err;
  }

  RunningHub hub({}, [](const std::filesystem::path& home) {
    writeFile(home / "onboarding.json", R"({"done":true,"at":"2026-01-01T00:00:00Z"})");
    writeFile(home / "relay.json", R"({"relayWhen":"always"})");
  });
  auto app = startApp(
      hub, display, user, "/usr/bin/unshare",
      {"--mount", "--propagation", "private", "/bin/sh", "-c", "mount --bind \"$0\" /usr/bin/systemctl && exec \"$1\"",
       systemctl.string(), (prefix / "bin/velmo-dassik").string()});
  awaitMessages(hub.home(), has("hub connected: pending=0"));
  std::vector<std::string> label;
  ASSERT_TRUE(eventually([&] { return (label = windowsNamed(display, "Velmo Dassik")).size() == 1; }, hubPatience));
  const auto at = geometryOf(display, label[0]);
  ASSERT_TRUE(at);
  xdotool(display, {"mousemove", std::to_string(at->centreX()), std::to_string(at->centreY()), "click", "1"});

  // The panel's window: the visible one as wide as the panel.
  const auto shownPanel = [&]() -> std::optional<std::pair<std::string, Geometry>> {
    for (const auto& id : lines(xdotool(display, {"search", "--onlyvisible", "--name", "^Velmo Dassik$"}))) {
      if (const auto geometry = geometryOf(display, id); geometry && geometry->width == 360) {
        return std::pair{id, *geometry};
      }
    }
    return std::nullopt;
  };
  std::optional<std::pair<std::string, Geometry>> panel;
  ASSERT_TRUE(eventually([&] { return (panel = shownPanel()).has_value(); }, hubPatience)) << "no panel";
  const int opened = panel->second.height;

  // Through the link setup made, as Claude Code's hook runs it.
  const std::string push =
      R"({"hook_event_name":"PermissionRequest","session_id":"i1","cwd":"/tmp","tool_name":"Bash",)"
      R"("tool_input":{"command":"git push origin main"}})";
  Program hook(user / ".velmo/bin/velmo",
               velmoInput({"hook", "claude"},
                          {{"VELMO_HOME", hub.home().string()}, {"VELMO_PORT", std::to_string(hub.port())}}, push));
  ASSERT_TRUE(eventually([&] { return (panel = shownPanel()) && panel->second.height > opened; }, hubPatience))
      << "the card did not show in the panel";
  EXPECT_GE(panel->second.y, 0);
  EXPECT_LE(panel->second.y + panel->second.height, 480) << "the grown panel runs past the screen";

  xdotool(display, {"windowfocus", "--sync", panel->first});
  xdotool(display, {"key", "ctrl+Return"});
  const ProgramRun answered = hook.finish();
  EXPECT_EQ(answered.out,
            R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");
  EXPECT_EQ(app->stop(SIGTERM).status, 0);
}

}  // namespace
}  // namespace velmo::testing
