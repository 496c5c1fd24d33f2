// velmod ends on SIGTERM and SIGINT with status 0 within three seconds, also while hook calls
// wait for an answer, and it gets there by its orderly stop: the watchdog, which says so on
// standard error, never has to end it. When it does, the exit status says the stop failed.

#include "tests/Support/Eventually.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// True once nothing listens on the port any more: the hub's stop has begun.
bool refusesConnections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

// Holds the process's main thread, its loop, stopped under ptrace from a child of the test, so
// that only its other threads run; the watchdog's among them. Released when the process ends.
class HeldLoop {
 public:
  explicit HeldLoop(pid_t process) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    tracer_ = ::fork();
    if (tracer_ == 0) {
      ::close(ready[0]);
      if (::ptrace(PTRACE_SEIZE, process, nullptr, nullptr) != 0) ::_exit(1);
      if (::ptrace(PTRACE_INTERRUPT, process, nullptr, nullptr) != 0) ::_exit(1);
      int status = 0;
      if (::waitpid(process, &status, __WALL) != process || !WIFSTOPPED(status)) ::_exit(1);
      const char held = 1;
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      // Left stopped: the next report is the end of the process.
      while (::waitpid(process, &status, __WALL) == process && !WIFEXITED(status) && !WIFSIGNALED(status)) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    held_ = tracer_ > 0 && ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
  }
  ~HeldLoop() {
    if (tracer_ <= 0) return;
    ::kill(tracer_, SIGKILL);
    ::waitpid(tracer_, nullptr, 0);
  }
  HeldLoop(const HeldLoop&) = delete;
  HeldLoop& operator=(const HeldLoop&) = delete;

  bool held() const { return held_; }

 private:
  pid_t tracer_ = -1;
  bool held_ = false;
};

TEST(HubShutdown, AStopThatTakesTooLongIsEndedByTheWatchdogAsAFailure) {
  auto hub = relayingHub();
  ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
  // A waiting hook keeps the orderly stop going for a while, so the loop is caught within it.
  Client waiting(hub->port());
  ASSERT_TRUE(waiting.send(hub->hook("claude", claudePermission, "?wait=600").bytes()));
  ASSERT_TRUE(isHeld(waiting));

  ::kill(hub->process().pid(), SIGTERM);
  ASSERT_TRUE(eventually([&] { return refusesConnections(hub->port()); }, std::chrono::seconds(2)));
  const HeldLoop loop(hub->process().pid());
  if (!loop.held()) GTEST_SKIP() << "this system does not let the test trace velmod";

  const auto exit = hub->process().waitForExit();
  EXPECT_EQ(exit.status, 1);
  EXPECT_THAT(hub->process().standardError(), ::testing::HasSubstr(watchdogLine));
}

}  // namespace
}  // namespace velmo::testing
