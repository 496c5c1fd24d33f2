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

#include <QtTest/QTest>
#include <gmock/gmock.h>

#include <QQmlContext>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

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
  const auto printed = tool.run({"--bundle", prefix.string(), "plan", "connectCodex"});
  ASSERT_EQ(printed.status, 0) << printed.out << printed.err;
  const auto plan = linesOf(printed.out);
  ASSERT_GE(plan.size(), 3u) << printed.out;

  // The app's model over the same home and install, its work on a thread of its own.
  EnvironmentMap environment = processEnvironment();
  environment["HOME"] = tool.home().string();
  environment.erase("CODEX_HOME");
  const auto main = [](SetupModel::Task task) {
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
  };
  SetupModel model(SetupDependencies::live(prefix, environment), SetupModel::Executors::detached(main));
  model.refresh();
  ASSERT_TRUE(model.codexInstalled());
  SetupFace face(model);

  PngStage stage("setup-installed");
  stage.engine().rootContext()->setContextProperty("fixture", &face);
  model.ask(SetupAction::of(SetupAction::Kind::connectCodex));
  stage.show(
      "Loader { width: 344; active: fixture.confirming !== \"\"\n"
      " sourceComponent: ConfirmationCard { setup: fixture; action: fixture.confirming; chrome: \"panel\" } }");
  stage.shoot("connect-codex");

  ASSERT_NE(stage.find("planTitle"), nullptr);
  EXPECT_EQ(stage.find("planTitle")->property("text").toString().toStdString(), plan.front());
  EXPECT_EQ(texts(stage.findAll("bulletLine")), std::vector<std::string>(plan.begin() + 1, plan.end() - 1));
  QQuickItem* confirm = stage.find("pillConfirm");
  EXPECT_EQ(confirm->property("text").toString().toStdString(), plan.back());
  EXPECT_EQ(testing::enumKey<Theme::Pill>(confirm->property("kind")), "primary");

  stage.click(confirm);
  EXPECT_TRUE(face.busy());
  EXPECT_EQ(face.confirming(), "");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !face.busy(); }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return stage.find("planTitle") == nullptr; }, 10000));
  EXPECT_EQ(face.error(), "");
  ASSERT_TRUE(fs::exists(tool / ".codex/hooks.json"));
  EXPECT_THAT(contents(tool / ".codex/hooks.json"), ::testing::HasSubstr(tool.velmoBin().string()));
  EXPECT_EQ(model.codex(), AgentLink::connected);
}

}  // namespace
}  // namespace velmo::testing

VELMO_PNG_GTEST_MAIN()
