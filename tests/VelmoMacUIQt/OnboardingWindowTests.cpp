// The onboarding window on an X display (run under xvfb-run) against the real velmod, in a home
// folder of its own with nothing paired: velmo-windows opens it at launch only for a new user,
// a click on Skip Setup records completion, and closing it records nothing.

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Onboarding/OnboardingModel.h"
#include "VelmoMacUI/Qt/Kit/UIKit.h"
#include "VelmoMacUI/Qt/Onboarding/OnboardingWindow.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoAgentLogos/AgentLogos.h"
#include "Platform/Desktop/AppearanceSettings.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/RunningHub.h"
#include "tests/VelmoMacUIQt/Support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

fs::path velmoWindowsPath() { return fs::path(VELMO_BINARY_DIR) / "tests" / "tools" / "velmo-windows"; }

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class OnboardingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run -a";
  }

  // The environment of the app's models and of velmo-windows: the hub's home and port, and a
  // user home of the test's own.
  std::map<std::string, std::string> environment() const {
    return {{"VELMO_HOME", hub.home().string()},
            {"VELMO_PORT", std::to_string(hub.port())},
            {"HOME", user.path().string()},
            {"XDG_CONFIG_HOME", (user.path() / ".config").string()}};
  }
  ProgramInput windows(std::vector<std::string> arguments) const {
    return velmoInput(std::move(arguments), environment());
  }
  fs::path file() const { return hub.home() / "onboarding.json"; }

  // The app's models over this process's environment, set to the test's, and the window.
  struct InProcess {
    explicit InProcess(const std::map<std::string, std::string>& environment) {
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      const EnvironmentMap map = processEnvironment();
      UIKit::install(engine, appearance, AgentLogos::shared());
      mac = MacModel::live(map, main);
      setup = SetupModel::live(SetupModel::Executors::detached(main));
      mac->start();
      window = std::make_unique<OnboardingWindow>(engine, [this, map] { return OnboardingModel::live(*mac, *setup, map); });
      QObject::connect(window.get(), &OnboardingWindow::closed, [this] { closed = true; });
    }
    ~InProcess() {
      window.reset();
      mac->stop();
    }
    static void main(MacModel::Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); }

    FixedAppearanceSettings appearance;
    QQmlEngine engine;
    std::unique_ptr<MacModel> mac;
    std::unique_ptr<SetupModel> setup;
    std::unique_ptr<OnboardingWindow> window;
    bool closed = false;
  };

  RunningHub hub;
  TemporaryHome user;
};

TEST_F(OnboardingWindowTest, OpensAtLaunchOnlyForAUserWithNothingDoneOrPaired) {
  {
    Program shown(velmoWindowsPath(), windows({"onboarding", "--launch"}));
    const ProgramRun found =
        runProgram("/usr/bin/xdotool", velmoInput({"search", "--sync", "--onlyvisible", "--name", "Set up Velmo Dassik"}));
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_FALSE(found.out.empty());
  }
  EXPECT_FALSE(fs::exists(file())) << "a window that was only looked at records nothing";

  // Done: the launch opens nothing and the tool ends at once.
  PrivateFile::write(file(), R"({"at":"2025-03-01T09:30:00Z","done":true})");
  ProgramRun done = runProgram(velmoWindowsPath(), windows({"onboarding", "--launch"}));
  EXPECT_EQ(done.status, 0) << done.err;

  // Not done, but a phone paired from the command line: nothing either.
  fs::remove(file());
  std::map<std::string, std::string> pairing = environment();
  pairing["VELMO_NO_OPEN"] = "1";
  const ProgramRun paired = runVelmo({"pair", "--name", "Probe"}, pairing);
  ASSERT_EQ(paired.status, 0) << paired.err;
  ProgramRun withPhone = runProgram(velmoWindowsPath(), windows({"onboarding", "--launch"}));
  EXPECT_EQ(withPhone.status, 0) << withPhone.err;
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(OnboardingWindowTest, SkipSetupRecordsCompletionPrivately) {
  InProcess app(environment());
  app.window->show();
  QQuickWindow* window = app.window->window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(window->title(), "Set up Velmo Dassik");
  EXPECT_EQ(window->size(), QSize(600, 620));
  QQuickItem* skip = itemNamed(window->contentItem(), "skip");
  ASSERT_NE(skip, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {}, skip->mapToScene(QPointF(skip->width() / 2, skip->height() / 2)).toPoint());
  ASSERT_TRUE(turnUntil([&] { return app.closed; }));
  EXPECT_FALSE(app.window->isOpen());
  const std::regex saved(R"(^\{"at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","done":true\}$)");
  EXPECT_TRUE(std::regex_match(contentsOf(file()), saved)) << contentsOf(file());
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(hub.home()), 0700u);
  // The offer of a code shown would be gone too; none was made here, so nothing is paired.
  EXPECT_TRUE(app.mac->pairings().empty());
}

TEST_F(OnboardingWindowTest, ClosingInAFreshHomeWritesNothing) {
  InProcess app(environment());
  app.window->show();
  QQuickWindow* window = app.window->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->close();
  ASSERT_TRUE(turnUntil([&] { return app.closed; }));
  EXPECT_FALSE(fs::exists(file()));
  // Shown again: a fresh model at the welcome step.
  app.closed = false;
  app.window->show();
  ASSERT_NE(app.window->model(), nullptr);
  EXPECT_EQ(app.window->model()->step(), OnboardingModel::Step::welcome);
}

}  // namespace
}  // namespace velmo::testing

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
