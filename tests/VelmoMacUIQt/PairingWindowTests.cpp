// The pairing and onboarding windows on an X display (run under xvfb-run) over the app's
// models and the real velmod on the LAN, in a home folder of its own: Show QR Code stores one
// pairing whose code zbarimg reads off the window and whose key the hub takes; asking again
// raises the same window; closing ends the offer and the next window starts at the form; a
// pairings file that cannot be written shows the error and no code. The onboarding pairs a
// phone that says hello on the LAN, shares its code with the pairing window, and shows the
// answer to its demo, or that the demo could not be sent once the hub is gone.

#include "Platform/Desktop/AppearanceSettings.h"
#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Kit/UIKit.h"
#include "VelmoMacUI/Onboarding/OnboardingModel.h"
#include "VelmoMacUI/Qt/Onboarding/OnboardingWindow.h"
#include "VelmoMacUI/Qt/Pairing/PairingWindow.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/PairedPhone.h"
#include "tests/e2e/RunningHub.h"
#include "tests/VelmoMacUIQt/Support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>

#include <regex>

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <csignal>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

void click(QQuickWindow* window, const char* name) {
  QQuickItem* item = itemNamed(window->contentItem(), name);
  ASSERT_NE(item, nullptr) << name;
  QTest::mouseClick(window, Qt::LeftButton, {},
                    item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

bool shows(QQuickWindow* window, const char* name) {
  const QQuickItem* item = itemNamed(window->contentItem(), name);
  return item && item->isVisible();
}

class PairingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run -a";
    hub.emplace(std::vector<std::string>{"--lan"}, prepare,
                std::map<std::string, std::string>{{"VELMO_LAN_PORT", std::to_string(lanPort)},
                                                   {"VELMO_LAN_BIND", "127.0.0.1"}});
    for (const auto& [name, value] : environment()) ::setenv(name.c_str(), value.c_str(), 1);
    UIKit::install(engine, appearance, AgentLogos::shared());
    mac = MacModel::live(processEnvironment(), main);
    mac->start();
    window = std::make_unique<PairingWindow>(engine, *mac);
    QObject::connect(window.get(), &PairingWindow::closed, [this] { ++closes; });
  }
  void TearDown() override {
    window.reset();
    if (mac) mac->stop();
  }
  static void main(MacModel::Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); }

  std::map<std::string, std::string> environment() const {
    return {{"VELMO_HOME", hub->home().string()},
            {"VELMO_PORT", std::to_string(hub->port())},
            {"VELMO_LAN_PORT", std::to_string(lanPort)},
            {"VELMO_LAN_BIND", "127.0.0.1"},
            {"HOME", user.path().string()},
            {"XDG_CONFIG_HOME", (user.path() / ".config").string()}};
  }
  QQuickWindow* shown() {
    window->show();
    QQuickWindow* out = window->window();
    EXPECT_NE(out, nullptr);
    if (out) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(out));
    }
    return out;
  }

  std::function<void(const fs::path&)> prepare;
  std::uint16_t lanPort = freePort();
  TemporaryHome user;
  std::optional<RunningHub> hub;
  FixedAppearanceSettings appearance;
  QQmlEngine engine;
  std::unique_ptr<MacModel> mac;
  std::unique_ptr<PairingWindow> window;
  int closes = 0;
};

TEST_F(PairingWindowTest, ShowQRCodeStoresAPairingTheHubTakesAndClosingEndsTheOffer) {
  QQuickWindow* form = shown();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->title(), "Pair an iPhone or iPad");
  EXPECT_EQ(form->width(), 340);
  click(form, "showQRCode");
  ASSERT_TRUE(turnUntil([&] { return mac->pairingImage().has_value(); }));
  ASSERT_TRUE(turnUntil([&] { return shows(form, "codeTile"); }));

  const std::vector<Pairing> stored = PairingStore(hub->home()).all();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "iPhone");

  // The code as drawn in the window reads back as the offer's link.
  QTest::qWait(100);
  const fs::path png = user.path() / "pairing.png";
  ASSERT_TRUE(form->grabWindow().save(QString::fromStdString(png.string())));
  const ProgramRun read = runProgram("/usr/bin/zbarimg", velmoInput({"-q", "--raw", png.string()}));
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out.rfind("velmo://pair?v=1&", 0), 0u) << read.out;
  EXPECT_EQ(read.out.substr(0, read.out.find_last_not_of("\n") + 1), mac->pairingOffer()->link.string());

  // The hub takes the new key on the LAN.
  PairedPhone phone(stored[0], lanPort);
  EXPECT_FALSE(phone.call(RemoteOp::hello, "r-hello").is_null());

  // Asked again: the same window, still showing the code.
  EXPECT_EQ(shown(), form);
  EXPECT_TRUE(shows(form, "codeTile"));

  form->close();
  ASSERT_TRUE(turnUntil([&] { return closes == 1; }));
  EXPECT_FALSE(mac->pairingImage());
  EXPECT_FALSE(mac->pairingOffer());
  QQuickWindow* again = shown();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(shows(again, "showQRCode"));
  EXPECT_FALSE(shows(again, "codeTile"));
  EXPECT_EQ(itemNamed(again->contentItem(), "name")->property("text").toString(), "iPhone");
}

std::string textOf(QQuickWindow* window, const char* name) {
  const QQuickItem* item = itemNamed(window->contentItem(), name);
  return item ? item->property("text").toString().toStdString() : std::string();
}

TEST_F(PairingWindowTest, OnboardingPairsAPhoneAndShowsTheAnswerToItsDemo) {
  auto setup = SetupModel::live(SetupModel::Executors::detached(main));
  OnboardingWindow onboarding(engine, [&] { return OnboardingModel::live(*mac, *setup, processEnvironment()); });
  onboarding.show();
  QQuickWindow* shownOnboarding = onboarding.window();
  ASSERT_NE(shownOnboarding, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shownOnboarding));
  onboarding.model()->go(OnboardingModel::Step::pair);
  ASSERT_TRUE(turnUntil([&] { return shows(shownOnboarding, "showQRCode"); }));
  click(shownOnboarding, "showQRCode");
  ASSERT_TRUE(turnUntil([&] { return shows(shownOnboarding, "codeTile"); }));
  const std::vector<Pairing> stored = PairingStore(hub->home()).all();
  ASSERT_EQ(stored.size(), 1u);

  // The pairing window shows the same code.
  QQuickWindow* pairing = shown();
  ASSERT_NE(pairing, nullptr);
  EXPECT_TRUE(shows(pairing, "codeTile"));
  EXPECT_FALSE(itemNamed(pairing->contentItem(), "code")->property("source").toString().isEmpty());

  // The phone says hello with the new key: within two seconds the page shows it connected.
  const ProgramRun hello = runProgram(fs::path(VELMO_BINARY_DIR) / "tests" / "tools" / "velmo-phone-sim",
                                      velmoInput({"--key", stored[0].id, "lan", "hello"}, environment()));
  ASSERT_EQ(hello.status, 0) << hello.err;
  EXPECT_TRUE(turnUntil([&] { return shows(shownOnboarding, "phoneConnected"); }, std::chrono::milliseconds(2000)));
  EXPECT_EQ(textOf(shownOnboarding, "connectedLine"), "Connected to iPhone");
  EXPECT_EQ(itemNamed(shownOnboarding->contentItem(), "codeTile")->opacity(), 0.25);

  // The test page's demo reaches the hub for that key, and its denial shows.
  onboarding.model()->go(OnboardingModel::Step::test);
  ASSERT_TRUE(turnUntil([&] { return shows(shownOnboarding, "send"); }));
  click(shownOnboarding, "send");
  std::string id;
  ASSERT_TRUE(turnUntil([&] {
    const ParsedResponse listed = hub->call(HTTPCall{"GET", "/v1/requests?state=pending", {hub->bearer()}, ""});
    const nlohmann::json body = nlohmann::json::parse(listed.body, nullptr, false);
    const nlohmann::json& requests = body.is_array() ? body : body.value("requests", nlohmann::json::array());
    for (const nlohmann::json& request : requests) {
      if (request.value("kind", "") == "test" && request.contains("demo") && request["demo"].value("agent", "") == "claude") {
        id = request.value("id", "");
      }
    }
    return !id.empty();
  }));
  QTest::qWait(1100);
  const ParsedResponse answered = hub->call(
      HTTPCall{"POST", "/v1/requests/" + id + "/answer?via=lan", {hub->bearer()}, R"({"decision":"demo_deny"})"});
  EXPECT_EQ(answered.status, 200) << answered.body;
  ASSERT_TRUE(turnUntil([&] { return textOf(shownOnboarding, "demoLine").starts_with("You denied it"); }))
      << textOf(shownOnboarding, "demoLine");
  const std::string line = textOf(shownOnboarding, "demoLine");
  EXPECT_TRUE(std::regex_match(line, std::regex("You denied it from your iPhone or iPad in [1-9][0-9]* s"))) << line;

  // With the hub gone, Send tells so and offers itself again.
  ::kill(hub->process().pid(), SIGTERM);
  ::waitpid(hub->process().pid(), nullptr, 0);
  onboarding.model()->go(OnboardingModel::Step::pair);
  onboarding.model()->go(OnboardingModel::Step::test);
  QQuickItem* send = nullptr;
  ASSERT_TRUE(turnUntil([&] { return (send = itemNamed(shownOnboarding->contentItem(), "send")) != nullptr; }));
  onboarding.model()->sendDemo();
  ASSERT_TRUE(turnUntil([&] { return textOf(shownOnboarding, "demoLine") == "Couldn’t send it. Is Velmo Dassik running?"; }))
      << textOf(shownOnboarding, "demoLine");
  EXPECT_TRUE(shows(shownOnboarding, "send"));

  // Closing the onboarding clears the code the pairing window shows too.
  shownOnboarding->close();
  ASSERT_TRUE(turnUntil([&] { return !mac->pairingImage().has_value(); }));
  EXPECT_TRUE(turnUntil([&] { return !shows(pairing, "code") || itemNamed(pairing->contentItem(), "code")->property("source").toString().isEmpty(); }));
}

class UnwritablePairings : public PairingWindowTest {
 protected:
  // A folder, since root writes through mode 000.
  UnwritablePairings() {
    prepare = [](const fs::path& home) { fs::create_directories(home / "pairings.json" / "taken"); };
  }
};

TEST_F(UnwritablePairings, ShowTheErrorAndNoCode) {
  QQuickWindow* form = shown();
  ASSERT_NE(form, nullptr);
  click(form, "showQRCode");
  ASSERT_TRUE(turnUntil([&] { return mac->pairingError().has_value(); }));
  ASSERT_TRUE(turnUntil([&] { return shows(form, "error"); }));
  EXPECT_EQ(itemNamed(form->contentItem(), "error")->property("text").toString(),
            QString::fromUtf8("Couldn’t create the pairing. Check the ~/.velmo folder."));
  EXPECT_FALSE(shows(form, "codeTile"));
  EXPECT_TRUE(shows(form, "showQRCode"));
}

}  // namespace
}  // namespace velmo::testing

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
