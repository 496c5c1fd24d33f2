// The tray panel over the app's live model and a real velmod in a home folder of its own: the
// notices that agents' hooks leave show under Recent, and a phone paired with `velmo pair`
// shows once the panel opens again.

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Model/ModelFace.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/RunningHub.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtTest/QTest>

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

// Items keep the order findAll gives them. An item without a text property yields an empty string,
// so it shows up as a mismatch in the comparison.
std::vector<std::string> texts(const QList<QQuickItem*>& items) {
  std::vector<std::string> out;
  for (const QQuickItem* item : items) out.push_back(item->property("text").toString().toStdString());
  return out;
}

TEST(MenuViewHub, RecentShowsTheHooksNoticesAndAPairingShowsOnReopening) {
  TemporaryHome config;
  RunningHub hub;
  ASSERT_NE(hub.banner().find("listening"), std::string::npos) << hub.banner();
  // The model and every velmo command below share these values; with another home or port, a
  // command would not reach the hub the model watches.
  const std::map<std::string, std::string> environment{{"VELMO_HOME", hub.home().string()},
                                                       {"VELMO_PORT", std::to_string(hub.port())},
                                                       {"XDG_CONFIG_HOME", config.path().string()},
                                                       {"VELMO_NO_OPEN", "1"}};
  EnvironmentMap live = processEnvironment();
  for (const auto& [name, value] : environment) live[name] = value;
  // Tasks are queued on the application's event loop, so the model's updates arrive only while
  // something spins it, as qWaitFor does.
  const auto main = [](MacModel::Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); };
  auto model = MacModel::live(live, main);
  model->start();
  ModelFace face(*model);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->hub() == HubStatus::online; }, 10000));

  for (const char* event : {R"({"hook_event_name":"Notification","session_id":"p1","cwd":"/tmp","message":"Waiting"})",
                            R"({"hook_event_name":"Stop","session_id":"p1","cwd":"/tmp"})"}) {
    EXPECT_EQ(runVelmo({"hook", "claude"}, environment, event).status, 0);
  }
  // A hook's exit status says nothing about the model having heard of it. Waiting for both notices
  // here lets the texts below be compared at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->notices().size() == 2; }, 10000));

  PngStage stage("menu-panel-hub");
  // The context keeps a bare pointer: face is declared before stage, so it is destroyed after the
  // engine that uses it. The name must be set before the QML that reads panelModel loads.
  stage.engine().rootContext()->setContextProperty("panelModel", &face);
  stage.window().show();
  stage.show("MenuView { model: panelModel; menuScreenHeight: 1000 }", MacSurface::opaque, 0);
  // Newest first: Stop was sent second and is listed first.
  EXPECT_EQ(texts(stage.findAll("recentLine")),
            (std::vector<std::string>{"Claude Code · Stop", "Claude Code · Notification"}));
  EXPECT_EQ(texts(stage.findAll("recentAge")), (std::vector<std::string>{"just now", "just now"}));
  EXPECT_EQ(stage.find("devicesLine")->property("text").toString().toStdString(), "0 devices paired");
  EXPECT_TRUE(stage.find("pairButton")->isVisible());

  // Pairing happens in a separate process, while the open panel still holds the count of 0 it read
  // earlier.
  const auto paired = runVelmo({"pair", "--name", "Phone"}, environment);
  ASSERT_EQ(paired.status, 0) << paired.err;
  // Opening the panel again reads the pairings again.
  stage.window().hide();
  // Showing a window that is already visible changes nothing, hence the hide before it. The new
  // count may come later, so the line is looked up afresh on each poll for up to 5 seconds.
  stage.window().show();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return stage.find("devicesLine")->property("text").toString() == QLatin1String("1 devices paired"); },
      5000));
  EXPECT_FALSE(stage.find("pairButton")->isVisible());
  stage.shoot("recent-and-paired");
  // Stopped while the hub still runs: locals go in reverse order, so the hub outlives the model.
  model->stop();
}

}  // namespace
}  // namespace velmo::testing

VELMO_PNG_GTEST_MAIN()
