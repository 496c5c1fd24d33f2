// A device row over the app's live model against the real velmod (its own home, a free
// port): Test sends a test request for the phone's key id, the row follows it through waiting
// and the phone's acknowledgement over iCloud, and says so once the hub is gone.

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Settings/DeviceRowFace.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlContext>
#include <QThread>
#include <chrono>
#include <functional>

namespace velmo::testing {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// Turns the Qt loop until the condition holds, for at most `seconds`.
bool until(const std::function<bool()>& holds, int seconds = 15) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (holds()) return true;
    QThread::msleep(10);
  }
  return holds();
}

std::string textOf(const QQuickItem* item) { return item ? item->property("text").toString().toStdString() : ""; }

TEST(DeviceRowHub, ATestIsSentFollowedAndItsHubMissed) {
  RunningHub hub;
  ASSERT_NE(hub.banner().find("listening"), std::string::npos) << hub.banner();
  const std::string kid = PairingStore(hub.home()).add("Work iPad", std::chrono::system_clock::now()).id;
  TemporaryHome config;
  const EnvironmentMap environment{{"VELMO_HOME", hub.home().string()},
                                   {"VELMO_PORT", std::to_string(hub.port())},
                                   {"XDG_CONFIG_HOME", config.path().string()},
                                   {"HOME", config.path().string()}};
  auto model = MacModel::live(
      environment, [](MacModel::Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
  model->start();
  ASSERT_TRUE(until([&] { return model->hub() == HubStatus::online && !model->pairings().empty(); }));

  DeviceRowFace face(*model);
  face.setPairingId(QString::fromStdString(kid));
  PngStage stage("settings-device-row-hub");
  stage.engine().rootContext()->setContextProperty("device", &face);
  stage.show("DeviceRow { width: 440; face: device }");
  const auto status = [&] {
    face.setNow(QDateTime::currentDateTimeUtc());
    return textOf(stage.find("deviceStatusText"));
  };
  QQuickItem* test = stage.find("deviceTest");
  ASSERT_TRUE(test->isEnabled());
  stage.click(test);

  std::string id;
  ASSERT_TRUE(until([&] {
    for (const auto& request : hub.pending()) {
      if (request.value("kind", "") == "test" && request.value("target", "") == kid) id = request.at("id");
    }
    return !id.empty() && status().starts_with("Sent at ");
  })) << status();
  EXPECT_THAT(status(), EndsWith(", waiting\u2026"));
  EXPECT_FALSE(test->isEnabled());

  const ParsedResponse acked = hub.call({"POST",
                                         "/v1/requests/" + id + "/answer?via=icloud",
                                         {hub.bearer(), "Content-Type: application/json"},
                                         R"({"decision":"ack"})"});
  ASSERT_EQ(acked.status, 200) << acked.body;
  ASSERT_TRUE(until([&] { return status().starts_with("Received at "); })) << status();
  EXPECT_THAT(status(), EndsWith(" \u00b7 iCloud"));
  EXPECT_EQ(face.statusColour(), DeviceRowFace::Colour::green);
  EXPECT_TRUE(test->isEnabled());
  stage.shoot("received-icloud");

  EXPECT_EQ(hub.process().stop().status, 0);
  stage.click(test);
  ASSERT_TRUE(until([&] { return status() == "Not sent: is the hub running?"; })) << status();
  EXPECT_EQ(face.statusColour(), DeviceRowFace::Colour::orange);
  EXPECT_TRUE(test->isEnabled());
  model->stop();
}

}  // namespace
}  // namespace velmo::testing

VELMO_PNG_GTEST_MAIN()
