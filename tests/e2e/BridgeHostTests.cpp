// velmo-bridge beside the real velmod: what it writes to bridge.log while the hub is away,
// there, stopped, or its port held by another user, and how it ends on a signal.

#include "tests/Support/Ports.h"
#include "tests/Support/StrangersListener.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/BridgeProcess.h"
#include "tests/e2e/HubProcess.h"
#include "tests/e2e/RunningHub.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Home/Token.h"
#include "VelmoShared/Velmo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

std::string startLine() { return "VelmoBridge " + std::string(Velmo::version) + " started"; }
// The line after it: the database that startBridge() gives the bridge of this home.
std::string databaseLine(const std::filesystem::path& home) {
  if (!AlertSchema::containerIdentifier()) return "cloud database: none, the build has no container";
  return "cloud database: SQLite file " + (home / "cloud.sqlite").string();
}

TEST(BridgeHost, ItsCommandLineTakesOnlyTheVersionAndTouchesNoHomeFolder) {
  const std::string usage = "Usage: velmo-bridge [--version]\n";
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--version"}, 0, std::string(Velmo::version) + "\n", ""},
      {{"--version", "--bogus"}, 0, std::string(Velmo::version) + "\n", ""},
      {{"--help"}, 2, "", usage},
      {{"--bogus"}, 2, "", "velmo-bridge: unknown argument --bogus. " + usage},
      {{"run", "--version"}, 2, "", "velmo-bridge: unknown argument run. " + usage},
  };
  for (const auto& c : cases) {
    TemporaryHome home;
    HubProcess bridge(HubProcess::Program{bridgePath()}, c.arguments, home.home(),
                      {{"VELMO_PORT", std::to_string(freePort())}, {"VELMO_CLOUD_DB", (home / "cloud.sqlite").string()}});
    const std::string called = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(bridge.waitForExit().status, c.status) << called;
    EXPECT_EQ(bridge.standardOutput(), c.out) << called;
    EXPECT_EQ(bridge.standardError(), c.err) << called;
    EXPECT_FALSE(std::filesystem::exists(home.home())) << called;
    EXPECT_FALSE(std::filesystem::exists(home / "cloud.sqlite")) << called;
  }
}

TEST(BridgeHost, AnAbsentHubIsTriedOnTheLadderAndAStopDuringAWaitAddsNoLine) {
  TemporaryHome home;
  Token::loadOrCreate(home.home() / Token::fileName);
  auto bridge = startBridge(home.home(), freePort());
  const auto reconnects = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("reconnecting in "); });
  };
  // The first eight waits add up to 30.85 s; the ninth line comes right after them.
  const std::vector<std::string> lines =
      awaitMessages(home.home(), [&](const auto& now) { return reconnects(now) >= 9; }, 45s);
  ASSERT_GE(lines.size(), 20u);
  EXPECT_EQ(lines[0], startLine());
  EXPECT_EQ(lines[1], databaseLine(home.home()));
  const std::vector<std::string> delays = {"0.1 s", "0.25 s", "0.5 s", "1 s", "2 s", "4 s", "8 s", "15 s", "15 s"};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    // The refused connection as the URL session reports it.
    EXPECT_THAT(lines[2 + 2 * i], MatchesRegex("hub unreachable: curl [0-9]+"));
    EXPECT_EQ(lines[3 + 2 * i], "reconnecting in " + delays[i]);
  }

  EXPECT_EQ(bridge->stop().status, 0) << bridge->standardError();
  EXPECT_EQ(messages(home.home()), lines);
}

TEST(BridgeHost, AListenerOfAnotherUserOnTheHubsPortGetsNoTokenAndIsTriedOnTheLadder) {
  if (const std::string why = withoutStranger(); !why.empty()) GTEST_SKIP() << why;
  TemporaryHome home;
  const std::string token = Token::loadOrCreate(home.home() / Token::fileName);
  const std::uint16_t port = freePort();
  // It would stream forged events to whoever connects.
  StrangersListener stranger(port, {.answer = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
                                              "event: request.created\ndata: {}\n\n"});
  ASSERT_TRUE(stranger.ready());
  auto bridge = startBridge(home.home(), port);
  const std::string refused = "hub on 127.0.0.1:" + std::to_string(port) + " belongs to another user; not connecting";
  const std::vector<std::string> lines =
      awaitMessages(home.home(), [](const auto& now) { return now.size() >= 8; });
  EXPECT_EQ(bridge->stop().status, 0) << bridge->standardError();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 8),
              ElementsAre(startLine(), databaseLine(home.home()), refused, "reconnecting in 0.1 s", refused,
                          "reconnecting in 0.25 s", refused, "reconnecting in 0.5 s"));
  const std::string received = stranger.received();
  EXPECT_THAT(received, Not(HasSubstr(token)));
  EXPECT_EQ(received, "");
}

TEST(BridgeHost, FollowsTheHubAndWaitsTheFirstDelayOnceItsStreamEnds) {
  HubWithTestRequest pending;
  RunningHub& hub = pending.hub;

  auto bridge = startBridge(hub.home(), hub.port());
  // The connection's pass writes the test's record, or fails without the build's container.
  const std::string pass = AlertSchema::containerIdentifier() ? "sync: saved=1 deleted=0 published=1 left=0"
                                                             : "store list failed: CKErrorDomain 5";
  // With the container, the pass ends by asking the hub for its start settings and publishing
  // them: the hub stops only after that, else the question may find it gone.
  const auto publishedCaps = [](const std::string& line) { return line.starts_with("start settings published: "); };
  std::vector<std::string> lines = awaitMessages(hub.home(), [&](const std::vector<std::string>& now) {
    return has(pass)(now) && (!AlertSchema::containerIdentifier() || std::ranges::any_of(now, publishedCaps));
  });
  ASSERT_GE(lines.size(), 4u);
  ASSERT_THAT(std::vector(lines.begin(), lines.begin() + 4),
              ElementsAre(startLine(), databaseLine(hub.home()), "hub connected: pending=1", pass));

  EXPECT_EQ(hub.process().stop().status, 0);
  lines = awaitMessages(hub.home(), has("reconnecting in 0.25 s"));
  const auto ended = std::find(lines.begin(), lines.end(), "hub stream ended");
  ASSERT_NE(ended, lines.end());
  // Later passes write nothing new, or fail again without the container. With it, the
  // connection's pass also publishes the start capabilities for the paired phone, once.
  std::vector<std::string> passes(lines.begin() + 3, ended);
  const auto published = std::erase_if(
      passes, [](const std::string& line) { return line.starts_with("start settings published: enabled=false "); });
  EXPECT_EQ(published, AlertSchema::containerIdentifier() ? 1u : 0u);
  EXPECT_THAT(passes, Each(pass));
  EXPECT_THAT(std::vector(ended, lines.end()), ElementsAre("hub stream ended", "reconnecting in 0.1 s",
                                                           StartsWith("hub unreachable: "), "reconnecting in 0.25 s"));
  EXPECT_EQ(bridge->stop(SIGINT).status, 0);
}

TEST(BridgeHost, AStopWhileStreamingEndsTheStream) {
  std::string keyID;
  RunningHub hub{{}, [&keyID](const std::filesystem::path& home) { keyID = pairPhone(home, "Probe"); }};
  auto bridge = startBridge(hub.home(), hub.port());
  ASSERT_TRUE(has("hub connected: pending=0")(awaitMessages(hub.home(), has("hub connected: pending=0"))));
  // The connection's pass calls the cloud store off the loop; a request that comes over the
  // stream and is written shows the bridge streaming.
  const ParsedResponse created = hub.call(
      HTTPCall{"POST", "/v1/test", {hub.bearer(), "Content-Type: application/json"}, "{\"keyID\":\"" + keyID + "\"}"});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string pass = AlertSchema::containerIdentifier() ? "sync: saved=1 deleted=0 published=1 left=0"
                                                             : "store list failed: CKErrorDomain 5";
  ASSERT_TRUE(has(pass)(awaitMessages(hub.home(), has(pass))));
  EXPECT_EQ(bridge->stop().status, 0) << bridge->standardError();
  EXPECT_EQ(messages(hub.home()).back(), "hub stream ended");
}

TEST(BridgeHost, AStopEndsAHubCallThatHasNoAnswerYet) {
  // A port that takes connections into its backlog and never answers them.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  TemporaryHome home;
  Token::loadOrCreate(home.home() / Token::fileName);
  auto bridge = startBridge(home.home(), ntohs(address.sin_port));
  // The bridge's connection waits in the backlog: it is in a call that would wait 45 s for
  // the hub, past the patience of stop().
  pollfd pending{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&pending, 1, static_cast<int>(std::chrono::milliseconds(hubPatience).count())), 1);
  const HubProcess::Exit exit = bridge->stop();
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(messages(home.home()), (std::vector<std::string>{startLine(), databaseLine(home.home())}));
  ::close(listener);
}

TEST(BridgeHost, WithoutAMacIDItDoesNotStart) {
  TemporaryHome home;
  std::filesystem::create_directories(MacIdentity::macIDURL(home.home()) / "in-the-way");
  auto bridge = startBridge(home.home(), freePort());
  const HubProcess::Exit exit = bridge->waitForExit();
  EXPECT_EQ(exit.status, 1);
  EXPECT_THAT(bridge->standardError(), HasSubstr("bridge not started: cannot read or create mac-id"));
  EXPECT_THAT(messages(home.home()), ElementsAre(startLine(), "bridge not started: cannot read or create mac-id"));
}

// As velmod: a home that another user owns or may write is refused before anything is written
// into it, the log included; so are a cloud database and a folder of it that are not ours alone.
TEST(BridgeHost, AHomeOrCloudDatabaseThatIsNotOursAloneIsRefused) {
  constexpr uid_t stranger = 65534;  // nobody
  const bool root = ::geteuid() == 0;
  if (!root) GTEST_LOG_(INFO) << "not root: the cases of another user's home, folder and file are skipped";
  for (const auto& c : untrustedCases()) {
    if (c.otherOwner && !root) continue;
    SCOPED_TRACE(c.why);
    TemporaryHome home;
    std::filesystem::create_directory(home.home());
    ASSERT_EQ(::chmod(home.home().c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(home.home().c_str(), stranger, stranger), 0);
    }
    auto bridge = startBridge(home.home(), freePort(), {{"VELMO_CLOUD_DB", (home.path() / "cloud.sqlite").string()}});
    EXPECT_EQ(bridge->waitForExit().status, 1);
    EXPECT_EQ(bridge->standardError(),
              "velmo-bridge: the home folder " + home.home().string() + " cannot be used: " + c.why + "\n");
    EXPECT_FALSE(std::filesystem::exists(home.home() / "bridge.log"));
    EXPECT_FALSE(std::filesystem::exists(home.home() / "mac-id"));
  }

  // The same rule: a folder above the home that others may write lets them swap the home.
  {
    TemporaryHome home;
    const std::filesystem::path parent = home.path() / "shared";
    std::filesystem::create_directory(parent);
    ASSERT_EQ(::chmod(parent.c_str(), 0777), 0);
    auto bridge = startBridge(parent / "home", freePort(), {{"VELMO_CLOUD_DB", (home.path() / "cloud.sqlite").string()}});
    EXPECT_EQ(bridge->waitForExit().status, 1);
    EXPECT_EQ(bridge->standardError(), "velmo-bridge: the home folder " + (parent / "home").string() +
                                           " cannot be used: the folder " + parent.string() +
                                           " above it is writable by others\n");
  }

  if (!AlertSchema::containerIdentifier()) {
    GTEST_LOG_(INFO) << "the build has no cloud container: the cloud database cases are skipped";
    return;
  }
  for (const bool folder : {true, false}) {
    for (const auto& c : untrustedCases()) {
      if (c.otherOwner && !root) continue;
      SCOPED_TRACE((folder ? "folder: " : "file: ") + c.why);
      TemporaryHome home;
      const std::filesystem::path cloud = home.path() / "cloud";
      const std::filesystem::path file = cloud / "db.sqlite";
      std::filesystem::create_directory(cloud);
      ASSERT_EQ(::chmod(cloud.c_str(), 0700), 0);
      writeFile(file, "");
      const std::filesystem::path& target = folder ? cloud : file;
      ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
      if (c.otherOwner) {
        ASSERT_EQ(::chown(target.c_str(), stranger, stranger), 0);
      }
      auto bridge = startBridge(home.home(), freePort(), {{"VELMO_CLOUD_DB", file.string()}});
      EXPECT_EQ(bridge->waitForExit().status, 1);
      const std::string message = "bridge not started: the cloud database " + std::string(folder ? "folder " : "") +
                                  target.string() + " cannot be used: " + c.why;
      EXPECT_EQ(bridge->standardError(), "velmo-bridge: " + message + "\n");
      EXPECT_THAT(messages(home.home()), ElementsAre(startLine(), message));
      EXPECT_EQ(std::filesystem::file_size(file), 0u) << "the database was opened";
    }
  }
}

}  // namespace
}  // namespace velmo::testing
