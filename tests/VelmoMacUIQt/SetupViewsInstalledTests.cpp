// The confirmation card over the installed app in a home folder of its own, as the menu panel
// places it: it shows what `velmo-setup plan` prints, and its confirm writes the agent's file
// and takes the card away.

#include "VelmoMacUI/Qt/Kit/Theme.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"
#include "tests/e2e/InstalledApp.h"
#include "tests/e2e/SetupTool.h"
#include "tests/tools/SystemctlSetup.h"

#include <QtTest/QTest>
#include <gmock/gmock.h>

#include <QQmlContext>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// A closing newline adds no empty line: "a\nb\n" gives a and b. The test below relies on this when
// it takes the last line as the button's label.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> texts(const QList<QQuickItem*>& items) {
  std::vector<std::string> out;
  for (const QQuickItem* item : items) out.push_back(item->property("text").toString().toStdString());
  return out;
}

TEST(SetupViewsInstalled, PanelCardOfConnectCodexShowsItsPlanAndConfirmWritesTheHooks) {
  SetupTool tool;
  fs::create_directories(tool / ".codex");
  const fs::path prefix = installedApp();
  // The tool is run on the same home and install as the model further down. Its output is the
  // reference for the card: the title on the first line, the confirm label on the last, and the
  // plan's lines between.
  const auto printed = tool.run({"--bundle", prefix.string(), "plan", "connectCodex"});
  ASSERT_EQ(printed.status, 0) << printed.out << printed.err;
  const auto plan = linesOf(printed.out);
  // Three lines are the least that hold a title, one plan line and a label. With fewer, the range
  // from begin() + 1 to end() - 1 below would be empty or run backwards.
  ASSERT_GE(plan.size(), 3u) << printed.out;

  // The app's model over the same home and install, its work on a thread of its own.
  EnvironmentMap environment = processEnvironment();
  environment["HOME"] = tool.home().string();
  // A CODEX_HOME set where the test runs would otherwise be passed on to the model beside the
  // test's own HOME.
  environment.erase("CODEX_HOME");
  // Hands a finished task to the main thread through the application's event queue. It runs only
  // when the loop turns, so each result below is awaited with qWaitFor.
  const auto main = [](SetupModel::Task task) {
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
  };
  SetupModel model(SetupDependencies::live(prefix, environment), SetupModel::Executors::detached(main));
  bool refreshed = false;
  model.refresh([&] { refreshed = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, 10000));
  ASSERT_TRUE(model.agent("codex").installed);
  SetupFace face(model);

  PngStage stage("setup-installed");
  // The QML below looks up `fixture` by name, so it is set before the view is shown.
  stage.engine().rootContext()->setContextProperty("fixture", &face);
  // Asking first makes confirming non-empty, so the Loader makes the card as soon as it is shown.
  // The same binding removes the card once confirming is empty again.
  model.ask(SetupAction::with(SetupAction::Kind::connectAgent, "codex"));
  stage.show("Loader { width: 344; active: fixture.confirming !== \"\"\n"
             " sourceComponent: ConfirmationCard { setup: fixture; action: fixture.confirming; chrome: \"panel\" } }");
  stage.shoot("connect-codex");

  ASSERT_NE(stage.find("planTitle"), nullptr);
  EXPECT_EQ(stage.find("planTitle")->property("text").toString().toStdString(), plan.front());
  EXPECT_EQ(texts(stage.findAll("bulletLine")), std::vector<std::string>(plan.begin() + 1, plan.end() - 1));
  QQuickItem* confirm = stage.find("pillConfirm");
  EXPECT_EQ(confirm->property("text").toString().toStdString(), plan.back());
  EXPECT_EQ(testing::enumKey<Theme::Pill>(confirm->property("kind")), "primary");

  stage.click(confirm);
  // Checked right after the click: the action is no longer waiting for confirmation, though its
  // work is still running.
  EXPECT_TRUE(face.busy());
  EXPECT_EQ(face.confirming(), "");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !face.busy(); }, 10000));
  // The card is gone, not just hidden, once the Loader is inactive, so the title can no longer be
  // found.
  EXPECT_TRUE(QTest::qWaitFor([&] { return stage.find("planTitle") == nullptr; }, 10000));
  EXPECT_EQ(face.error(), "");
  ASSERT_TRUE(fs::exists(tool / ".codex/hooks.json"));
  // The hook must call the velmo of this test's home.
  EXPECT_THAT(contents(tool / ".codex/hooks.json"), ::testing::HasSubstr(tool.velmoBin().string()));
  // The refresh after it reads off the main thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { return model.agent("codex").link == AgentLink::connected; }, 10000));
}

// A user manager of its own: `enable` enables the hub, `is-enabled` then says so; every call
// logged.
struct StatefulSystemctl {
  explicit StatefulSystemctl(const fs::path& folder) : folder(folder) {
    const std::string at = "'" + folder.string() + "'";
    writeFile(path(), "#!/bin/sh\necho \"$*\" >> " + at +
                          "/calls\n"
                          "case \"$2\" in\n"
                          "  is-enabled) [ -f " +
                          at +
                          "/enabled ] && { echo enabled; exit 0; }; echo disabled; exit 1 ;;\n"
                          "  enable) touch " +
                          at +
                          "/enabled ;;\n"
                          "esac\nexit 0\n");
    fs::permissions(path(), fs::perms(0755));
  }
  fs::path path() const { return folder / "systemctl"; }
  // Before the first call there is no log, which counts as empty.
  std::string calls() const { return fs::exists(folder / "calls") ? contents(folder / "calls") : ""; }
  fs::path folder;
};

// The setup card's Start, from the build tree and from an installed copy, with XDG_CONFIG_HOME
// naming a folder of its own: the build tree is not registered, and the card says to install
// and what to run; the installed copy's unit and autostart entry go under XDG_CONFIG_HOME, not
// ~/.config, and setup reaches ready.
TEST(SetupViewsInstalled, StartNeedsAnInstalledCopyAndWritesUnderTheConfigHome) {
  struct Case {
    const char* name;
    fs::path prefix;
    bool installed;
  };
  const Case cases[] = {{"build-tree", VELMO_BINARY_DIR, false}, {"installed", installedApp(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so nothing the first one left can make the second pass.
    SetupTool tool;
    // The config folder lies beside the home, not in it, so a file written under ~/.config can't
    // be mistaken for one that followed XDG_CONFIG_HOME.
    const fs::path config = tool.home().parent_path() / "config";
    const StatefulSystemctl systemctl(tool.home().parent_path());
    EnvironmentMap environment = processEnvironment();
    environment["HOME"] = tool.home().string();
    environment["XDG_CONFIG_HOME"] = config.string();
    const auto main = [](SetupModel::Task task) {
      QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    };
    SetupModel model(systemctlDependencies(c.prefix, systemctl.path(), environment),
                     SetupModel::Executors::detached(main));
    bool refreshed = false;
    model.refresh([&] { refreshed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, 10000));
    SetupFace face(model);

    PngStage stage("setup-installed");
    stage.engine().rootContext()->setContextProperty("fixture", &face);
    stage.show(
        "Column { width: 344; spacing: 8\n SetupCard { width: parent.width; setup: fixture }\n"
        " SetupMessages { width: parent.width; setup: fixture } }");
    ASSERT_NE(stage.find("setupButton"), nullptr);
    stage.click(stage.find("setupButton"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !face.busy(); }, 10000));

    if (!c.installed) {
      // The message shows the path as the setup code shortens it, with ~ for the home, so the
      // expected text is built with the same function.
      const std::string prefix = SetupPaths(tool.home()).tilde(c.prefix);
      EXPECT_EQ(model.error(), "Setup needs an installed copy of Velmo Dassik, and " + prefix +
                                   " isn\u2019t one. Install it with \u201ccmake --install " + prefix +
                                   " --prefix ~/.local\u201d, then start ~/.local/bin/velmo-dassik.");
      stage.shoot("start-from-the-build-tree");
      // Refusing must leave no trace: neither the config folder nor ~/.velmo is made.
      EXPECT_FALSE(fs::exists(config));
      EXPECT_FALSE(fs::exists(tool / ".velmo"));
      // "is-enabled" contains "enable" as well, so this rules out asking about the unit as well as
      // enabling it.
      EXPECT_EQ(systemctl.calls().find("enable"), std::string::npos) << systemctl.calls();
      continue;
    }
    // The phase comes from a refresh that may end after busy does, so it is awaited on its own. On
    // a timeout the model's error is printed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.phase() == SetupPhase::ready; }, 10000))
        << model.error().value_or("no error");
    EXPECT_EQ(model.error(), std::nullopt);
    // The unit and the autostart entry must start the programs of the installed prefix, with the
    // path in double quotes.
    EXPECT_THAT(contents(config / "systemd/user/io.velmodassik.hub.service"),
                ::testing::HasSubstr("ExecStart=\"" + (c.prefix / "bin/velmod").string() + "\""));
    EXPECT_THAT(contents(config / "autostart/io.velmodassik.mac.desktop"),
                ::testing::HasSubstr("Exec=\"" + (c.prefix / "bin/velmo-dassik").string() + "\""));
    EXPECT_FALSE(fs::exists(tool / ".config"));
    EXPECT_THAT(systemctl.calls(), ::testing::HasSubstr("--user enable --now io.velmodassik.hub.service"));
  }
}

}  // namespace
}  // namespace velmo::testing

VELMO_PNG_GTEST_MAIN()
