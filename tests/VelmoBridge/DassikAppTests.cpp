// The tray app's object in this process beside the real velmod, offscreen (so with the label
// window, no tray): the icon follows a waiting hook, its answer and the hub's end.

#include "VelmoBridge/DassikApp.h"
#include "VelmoBridge/TrayPresence.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/RunningHub.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickWindow>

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

// Runs Qt's loop until `done` holds or the patience is used up.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds patience = hubPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(DassikApp, TheIconFollowsAWaitingHookItsAnswerAndTheHubsEnd) {
  application();
  RunningHub hub;
  TemporaryHome user;
  // Setup's model reads this process's environment: none of the user's files.
  ScopedEnvironment scoped({{"HOME", user.path().c_str()},
                            {"XDG_CONFIG_HOME", (user / "config").c_str()},
                            {"XDG_DATA_HOME", (user / "data").c_str()},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmo-test-bus"}});
  EnvironmentMap environment = processEnvironment();
  environment["VELMO_HOME"] = hub.home().string();
  environment["VELMO_PORT"] = std::to_string(hub.port());
  environment["VELMO_CLOUD_DB"] = (user / "cloud.sqlite").string();
  DassikApp app(environment);
  app.launch();
  TrayPresence& presence = *app.presence();
  ASSERT_FALSE(presence.inTray());
  ASSERT_NE(presence.labelWindow(), nullptr);
  EXPECT_TRUE(app.bridgeRunning());
  ASSERT_TRUE(pumpUntil([&] { return presence.frame() == MenuBarFrame::still(MenuBarGlyph::Kind::idle); }));

  const std::string push =
      R"({"hook_event_name":"PermissionRequest","session_id":"a1","cwd":"/tmp","tool_name":"Bash",)"
      R"("tool_input":{"command":"git push origin main"}})";
  Program held(velmoPath(), velmoInput({"hook", "claude"}, {{"VELMO_HOME", hub.home().string()},
                                                            {"VELMO_PORT", std::to_string(hub.port())}},
                                       push));
  ASSERT_TRUE(pumpUntil([&] { return app.model().pending().size() == 1; }));
  EXPECT_EQ(presence.labelWindow()->property("count").toString(), "1");
  EXPECT_EQ(presence.labelWindow()->property("accessibleName").toString(), "Velmo Dassik: 1");
  // The wave walks its four frames.
  std::set<int> steps;
  ASSERT_TRUE(pumpUntil([&] {
    if (presence.frame().type == MenuBarFrame::Type::wave) steps.insert(presence.frame().step);
    return steps.size() == 4;
  }));

  app.model().answer(app.model().pending()[0].id, VelmoAnswer::Decision::allow, std::nullopt, {});
  const ProgramRun hook = held.finish();
  EXPECT_EQ(hook.out, R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");
  EXPECT_TRUE(pumpUntil([&] { return presence.frame() == MenuBarFrame::still(MenuBarGlyph::Kind::idle); }));
  EXPECT_EQ(presence.labelWindow()->property("count").toString(), "");

  EXPECT_EQ(hub.process().stop().status, 0);
  EXPECT_TRUE(pumpUntil([&] { return presence.frame() == MenuBarFrame::still(MenuBarGlyph::Kind::hubDown); }));
  app.stop();
}

}  // namespace
}  // namespace velmo::testing
