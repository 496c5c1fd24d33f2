// velmod ends on SIGTERM and SIGINT with status 0 within three seconds, also while hook calls
// wait for an answer, and it gets there by its orderly stop: the watchdog, which says so on
// standard error, never has to end it.

#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <sys/socket.h>

namespace velmo::testing {
namespace {

const std::string claudePermission =
    R"({"hook_event_name":"PermissionRequest","session_id":"s1","cwd":"/work","tool_name":"Bash","tool_input":{"command":"make"}})";

// A hub that relays every request, whoever sits at the computer.
std::unique_ptr<RunningHub> relayingHub() {
  return std::make_unique<RunningHub>(std::vector<std::string>{}, [](const std::filesystem::path& home) {
    writeFile(home / "relay.json", R"({"relayWhen":"always","awayAfterSeconds":120})");
  });
}

// The line the watchdog leaves when the orderly stop did not finish in time.
constexpr std::string_view watchdogLine = "velmod: the stop took longer than 3 seconds; exiting";

// True when nothing arrives on the client's connection for a little while: the hub holds it.
bool isHeld(Client& client) { return client.quietFor(std::chrono::milliseconds(300)); }

TEST(HubShutdown, AHookWaitsForItsAnswerUntilItsWaitIsOver) {
  auto hub = relayingHub();
  ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
  Client client(hub->port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.send(hub->hook("claude", claudePermission, "?wait=1").bytes()));
  const auto response = client.readResponse();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{}");
}

TEST(HubShutdown, ASignalEndsTheHubWithinThreeSecondsWhileHooksWait) {
  for (const int signal : {SIGTERM, SIGINT}) {
    auto hub = relayingHub();
    ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
    Client waiting(hub->port());
    ASSERT_TRUE(waiting.send(hub->hook("claude", claudePermission, "?wait=600").bytes()));
    ASSERT_TRUE(isHeld(waiting));
    Client idle(hub->port());  // a kept-alive connection between requests
    ASSERT_TRUE(idle.send(HTTPCall{}.bytes()));
    EXPECT_EQ(idle.readResponse().status, 200);

    const auto exit = hub->process().stop(signal);
    EXPECT_EQ(exit.status, 0) << signal;
    EXPECT_LT(exit.after, std::chrono::seconds(3)) << signal;
    EXPECT_THAT(hub->process().standardError(), ::testing::Not(::testing::HasSubstr(watchdogLine))) << signal;
    EXPECT_TRUE(idle.endsWithoutMore());
  }
}

TEST(HubShutdown, AnIdleHubStopsInOrderNotByTheWatchdog) {
  auto hub = relayingHub();
  ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
  const auto exit = hub->process().stop(SIGTERM);
  EXPECT_EQ(exit.status, 0);
  EXPECT_THAT(hub->process().standardError(), ::testing::Not(::testing::HasSubstr(watchdogLine)));
}

}  // namespace
}  // namespace velmo::testing
