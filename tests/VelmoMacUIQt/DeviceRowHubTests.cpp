// A device row over the app's live model against the real velmod (its own home, a free
// port): Test sends a test request for the phone's key id, the row follows it through waiting
// and the phone's acknowledgement over iCloud, and says so once the hub is gone.

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Settings/DeviceRowFace.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"
#include "tests/VelmoMacUIQt/Support/WindowTesting.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlContext>
#include <chrono>

namespace velmo::testing {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// As long as the row may take to follow a test to the phone and back.
constexpr std::chrono::seconds rowPatience{15};

// A null item reads as empty text, so a poll for a label that is not there yet fails its
// comparison and tries again.
std::string textOf(const QQuickItem* item) { return item ? item->property("text").toString().toStdString() : ""; }

TEST(DeviceRowHub, ATestIsSentFollowedAndItsHubMissed) {
  RunningHub hub;
  ASSERT_NE(hub.banner().find("listening"), std::string::npos) << hub.banner();
  // The phone is paired straight in the hub's own home before the model starts. The returned id is
  // what the row shows and what the test request must target.
  const std::string kid = PairingStore(hub.home()).add("Work iPad", std::chrono::system_clock::now()).id;
  TemporaryHome config;
  const EnvironmentMap environment{{"VELMO_HOME", hub.home().string()},
                                   {"VELMO_PORT", std::to_string(hub.port())},
                                   {"XDG_CONFIG_HOME", config.path().string()},
                                   {"HOME", config.path().string()}};
  // Tasks from the model are queued to the application's thread and run when its event loop turns,
  // so nothing below changes until the loop is turned.
  auto model = MacModel::live(
      environment, [](MacModel::Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
  model->start();
  ASSERT_TRUE(turnUntil([&] { return model->hub() == HubStatus::online && !model->pairings().empty(); }, rowPatience));

  DeviceRowFace face(*model);
  face.setPairingId(QString::fromStdString(kid));
  PngStage stage("settings-device-row-hub");
  // The context property is a bare pointer to `face`. The stage is declared after it and so is
  // destroyed first, and `face` likewise goes before the model it refers to.
  stage.engine().rootContext()->setContextProperty("device", &face);
  stage.show("DeviceRow { width: 440; face: device }");
  // Each reading first moves the face's clock to the present, so the polls below judge the status
  // as of now.
  const auto status = [&] {
    face.setNow(QDateTime::currentDateTimeUtc());
    return textOf(stage.find("deviceStatusText"));
  };
  QQuickItem* test = stage.find("deviceTest");
  ASSERT_TRUE(test->isEnabled());
  stage.click(test);

  std::string id;
  // Both sides must agree: the hub holds a test request for this phone, and the row says it was
  // sent. The id found here is needed to answer the request.
  ASSERT_TRUE(turnUntil(
      [&] {
        for (const auto& request : hub.pending()) {
          if (request.value("kind", "") == "test" && request.value("target", "") == kid) id = request.at("id");
        }
        return !id.empty() && status().starts_with("Sent at ");
      },
      rowPatience))
      << status();
  EXPECT_THAT(status(), EndsWith(", waiting\u2026"));
  EXPECT_FALSE(test->isEnabled());

  // The test plays the phone here. The `via=icloud` in the query is what the row later shows as
  // its iCloud ending.
  const ParsedResponse acked = hub.call({"POST",
                                         "/v1/requests/" + id + "/answer?via=icloud",
                                         {hub.bearer(), "Content-Type: application/json"},
                                         R"({"decision":"ack"})"});
  ASSERT_EQ(acked.status, 200) << acked.body;
  ASSERT_TRUE(turnUntil([&] { return status().starts_with("Received at "); }, rowPatience)) << status();
  EXPECT_THAT(status(), EndsWith(" \u00b7 iCloud"));
  EXPECT_EQ(face.statusColour(), DeviceRowFace::Colour::green);
  EXPECT_TRUE(test->isEnabled());
  stage.shoot("received-icloud");

  // The hub must have exited before the second click, so that this send has nothing to reach.
  EXPECT_EQ(hub.process().stop().status, 0);
  stage.click(test);
  ASSERT_TRUE(turnUntil([&] { return status() == "Not sent: is the hub running?"; }, rowPatience)) << status();
  EXPECT_EQ(face.statusColour(), DeviceRowFace::Colour::orange);
  EXPECT_TRUE(test->isEnabled());
  model->stop();
}

}  // namespace
}  // namespace velmo::testing

VELMO_PNG_GTEST_MAIN()
