// The cloud's web services end to end, against the fake of the service: `velmo cloud` signs in
// (pasted, or through the browser and the loopback callback), says so and signs out; then
// velmod, velmo-bridge and velmo-phone-sim answer a held hook through the user's private
// database, the token turning over with every call, and a token that the service forgot makes
// the bridge log a not-authenticated line and try again, with no token in any log.

#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "VelmoShared/Cloud/CloudContainer.h"
#include "VelmoShared/Cloud/WebAuthTokenFile.h"
#include "tests/Support/FakeCloudService.h"
#include "tests/Support/Ports.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/BridgeProcess.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string signInAgain = "signed out by the cloud: run velmo cloud sign-in again";

const std::string allowReply =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

// What points a program at the fake, on top of its home folder.
std::map<std::string, std::string> atFake(const FakeCloudService& service, const fs::path& home) {
  auto environment = service.programEnvironment(home);
  environment["VELMO_NO_OPEN"] = "1";
  return environment;
}

fs::path tokenFileOf(const fs::path& home) {
  return CloudContainer::webAuthTokenFile(*AlertSchema::containerIdentifier(), {{"VELMO_HOME", home.string()}});
}

std::optional<std::string> savedToken(const fs::path& home) { return WebAuthTokenFile(tokenFileOf(home)).load(); }

std::string signedInLine() {
  return "Signed in to " + *AlertSchema::containerIdentifier() + " (" + CloudContainer::webServices({}).environment +
         ").\n";
}

ProgramRun velmoCloud(const FakeCloudService& service, const fs::path& home, std::vector<std::string> words,
                      std::string input = "", std::map<std::string, std::string> extra = {}) {
  auto environment = atFake(service, home);
  for (auto& [name, value] : extra) environment[name] = value;
  words.insert(words.begin(), "cloud");
  return runVelmo(words, environment, input);
}

struct CloudSignInTest : ::testing::Test {
  void SetUp() override { VELMO_REQUIRE_CLOUD_CONTAINER(); }
  FakeCloudService service;
};

// The pasted token is checked with one call and the one its answer brings is saved; the pasted
// one is spent. No token is ever printed.
TEST_F(CloudSignInTest, APastedAddressOrTokenSignsInWithTheTokenTheCheckBrings) {
  const struct {
    const char* name;
    bool asArgument;
    std::function<std::string(const std::string&)> pasted;
  } cases[] = {
      {"a bare token", true, [](const std::string& token) { return token; }},
      {"the address the browser ended on", true,
       [](const std::string& token) {
         return "http://127.0.0.1:4752/ckauth?ckWebAuthToken=" + WebServicesCoding::percentEncoded(token) + "&x=1";
       }},
      {"a token on standard input", false, [](const std::string& token) { return "  " + token + "  \n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryHome home;
    const std::string token = service.issueToken();
    const ProgramRun run = c.asArgument ? velmoCloud(service, home.home(), {"sign-in", "--paste", c.pasted(token)})
                                        : velmoCloud(service, home.home(), {"sign-in", "--paste"}, c.pasted(token));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, signedInLine());
    EXPECT_EQ(run.err, "");
    const auto saved = savedToken(home.home());
    ASSERT_TRUE(saved);
    EXPECT_NE(*saved, token);
    EXPECT_EQ(mode(tokenFileOf(home.home())), 0600u);
    EXPECT_EQ(mode(tokenFileOf(home.home()).parent_path()), 0700u);

    const ProgramRun status = velmoCloud(service, home.home(), {"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, signedInLine() + "Cloud database: web services " + *AlertSchema::containerIdentifier() +
                              " (" + CloudContainer::webServices({}).environment + ")\n");
    for (const auto& out : {run.out, run.err, status.out}) {
      EXPECT_THAT(out, Not(HasSubstr(token)));
      EXPECT_THAT(out, Not(HasSubstr(*saved)));
    }
  }
  // The pasted tokens were spent by their checks: the same one again is refused.
  TemporaryHome home;
  const std::string token = service.issueToken();
  ASSERT_EQ(velmoCloud(service, home.home(), {"sign-in", "--paste", token}).status, 0);
  const ProgramRun again = velmoCloud(service, home.home(), {"sign-in", "--paste", token});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "velmo: the cloud did not take the sign-in; sign in again\n");
}

TEST_F(CloudSignInTest, WhatHoldsNoTokenSignsNothingIn) {
  for (const std::string pasted : {"", "not a token", "http://127.0.0.1:4752/ckauth?other=1", "https://x/?ckWebAuthToken="}) {
    SCOPED_TRACE(pasted);
    TemporaryHome home;
    const ProgramRun run = velmoCloud(service, home.home(), {"sign-in", "--paste", pasted});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "velmo: no sign-in token in what was pasted\n");
    EXPECT_FALSE(fs::exists(home.home() / "cloud"));
  }
  TemporaryHome home;
  const ProgramRun usage = velmoCloud(service, home.home(), {"sign-in", "--paste", "a", "b"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.err, HasSubstr("velmo cloud sign-out"));
}

TEST_F(CloudSignInTest, SigningOutForgetsTheTokenAndStatusSaysSo) {
  TemporaryHome home;
  ASSERT_EQ(velmoCloud(service, home.home(), {"sign-in", "--paste", service.issueToken()}).status, 0);
  const std::string named = *AlertSchema::containerIdentifier() + " (" + CloudContainer::webServices({}).environment + ")";
  EXPECT_EQ(velmoCloud(service, home.home(), {"sign-out"}).out, "Signed out of " + named + ".\n");
  EXPECT_FALSE(savedToken(home.home()));
  EXPECT_EQ(velmoCloud(service, home.home(), {"sign-out"}).out, "Not signed in to " + named + ".\n");
  const ProgramRun status = velmoCloud(service, home.home(), {"status"}, "", {{"VELMO_CLOUD_DB", "/tmp/x.sqlite"}});
  EXPECT_EQ(status.out, "Not signed in to " + named + ".\nCloud database: SQLite file /tmp/x.sqlite\n");

  // After the cloud ended the sign-in, signing out is what lets the web services go.
  WebAuthTokenFile(tokenFileOf(home.home())).signOutByService();
  EXPECT_THAT(velmoCloud(service, home.home(), {"status"}).out, HasSubstr("Cloud database: web services"));
  EXPECT_EQ(velmoCloud(service, home.home(), {"sign-out"}).out, "Signed out of " + named + ".\n");
  EXPECT_THAT(velmoCloud(service, home.home(), {"status"}).out, HasSubstr("Cloud database: SQLite file"));
}

// The browser signs in and comes back to the loopback callback with the token: a stand-in of
// xdg-open on PATH follows the sign-in page's redirect, as a browser would, in the background.
TEST_F(CloudSignInTest, TheBrowserBringsTheTokenBackToTheLoopbackCallback) {
  const std::uint16_t port = freePort();
  FakeCloudService withCallback({"--callback", "http://127.0.0.1:" + std::to_string(port) + "/ckauth"});
  TemporaryHome home;
  const fs::path bin = home.path() / "bin";
  writeFile(bin / "xdg-open",
            "#!/bin/sh\n"
            "python3 -c 'import ssl, sys, urllib.request; "
            "urllib.request.urlopen(sys.argv[1], context=ssl.create_default_context(cafile=sys.argv[2])).read()' "
            "\"$1\" '" + FakeCloudService::certificate().string() + "' &\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const ProgramRun run = velmoCloud(withCallback, home.home(), {"sign-in"}, "",
                                    {{"VELMO_NO_OPEN", "0"},
                                     {"VELMO_CLOUD_SIGN_IN_PORT", std::to_string(port)},
                                     {"PATH", bin.string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(withCallback.baseURL() + "/_fake/signin\n"));
  EXPECT_THAT(run.out, HasSubstr(signedInLine()));
  EXPECT_TRUE(savedToken(home.home()));

  // The port taken: the sign-in says to paste instead.
  TemporaryHome other;
  {
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;  // past the callback's connection, which may linger in TIME_WAIT
    ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    const ProgramRun blocked = velmoCloud(withCallback, other.home(), {"sign-in"}, "",
                                          {{"VELMO_CLOUD_SIGN_IN_PORT", std::to_string(port)}});
    ::close(taken);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_THAT(blocked.err, HasSubstr("Sign in with velmo cloud sign-in --paste instead."));
  }
}

// The phone's stand-in waits out a wait the service asks for, and sends nothing inside it.
TEST_F(CloudSignInTest, ThePhonesStandInWaitsOutTheServicesWait) {
  TemporaryHome home;
  ASSERT_EQ(velmoCloud(service, home.home(), {"sign-in", "--paste", service.issueToken()}).status, 0);
  service.failNext("records/changes", 429, {{"serverErrorCode", "THROTTLED"}, {"reason", "slow down"}, {"retryAfter", 1}});
  const PhoneSim phone{home.home(), "", atFake(service, home.home())};
  const ProgramRun zone = phone.run({"zone"});
  EXPECT_EQ(zone.status, 0) << zone.err;
  const auto stats = service.stats();
  EXPECT_EQ(std::count(stats.at("requests").begin(), stats.at("requests").end(),
                       nlohmann::json{{"operation", "records/changes"}, {"operations", 0}}),
            2);
}

// velmod, the bridge and the phone over the fake, signed in with a pasted token; the fake is
// strict about field types, with the schema of our record types declared as the phone app
// makes it.
struct BridgeWebServicesTest : ::testing::Test {
  explicit BridgeWebServicesTest(std::vector<std::string> flags = {"--declared-schema"}) : service(flags) {}

  void SetUp() override {
    VELMO_REQUIRE_CLOUD_CONTAINER();
    hub = std::make_unique<RunningHub>(std::vector<std::string>{}, [this](const fs::path& home) {
      keyID = pairPhone(home, "Probe");
      writeFile(home / "relay.json", R"({"awayAfterSeconds":120,"relayWhen":"always"})");
    });
    environment = atFake(service, hub->home());
    firstToken = service.issueToken();
    const ProgramRun signedIn = velmoCloud(service, hub->home(), {"sign-in", "--paste", firstToken});
    ASSERT_EQ(signedIn.status, 0) << signedIn.err;
    phone = PhoneSim{hub->home(), "", environment};
    bridge = startBridge(hub->home(), hub->port(), environment);
    ASSERT_TRUE(has("hub connected: pending=0")(awaitMessages(hub->home(), has("hub connected: pending=0"))));
  }
  void TearDown() override {
    if (bridge) {
      EXPECT_EQ(bridge->stop().status, 0) << bridge->standardError();
      // No token in the log, whichever it was.
      const std::string log = contents(hub->home() / "bridge.log");
      EXPECT_THAT(log, Not(HasSubstr(firstToken)));
      for (const auto& token : tokensSeen) EXPECT_THAT(log, Not(HasSubstr(token)));
      EXPECT_THAT(log, Not(HasSubstr("ckWebAuthToken")));
      EXPECT_THAT(log, Not(HasSubstr(FakeCloudService::apiToken)));
    }
  }

  std::unique_ptr<Program> heldHook() const {
    return std::make_unique<Program>(
        velmoPath(), velmoInput({"hook", "claude", "--wait", "60"},
                                {{"VELMO_HOME", hub->home().string()}, {"VELMO_PORT", std::to_string(hub->port())}},
                                permissionHook));
  }
  // The one pending request's id, once the phone sees its record.
  std::string awaitPublished() {
    const std::string macID = contents(hub->home() / "mac-id").substr(0, 8);
    std::string id;
    phone.await({"zone"}, [&](const std::vector<std::string>& zone) {
      for (const auto& line : zone) {
        if (line.starts_with("req." + macID + ".")) {
          id = line.substr(13, line.find(' ') - 13);
          return true;
        }
      }
      return false;
    });
    if (auto token = savedToken(hub->home())) tokensSeen.push_back(*token);
    return id;
  }

  FakeCloudService service;
  std::unique_ptr<RunningHub> hub;
  std::map<std::string, std::string> environment;
  std::string keyID, firstToken;
  std::vector<std::string> tokensSeen;
  PhoneSim phone;
  std::unique_ptr<HubProcess> bridge;
};

TEST_F(BridgeWebServicesTest, APhonesAnswerReachesAHeldHookThroughTheUsersPrivateDatabase) {
  const auto started = messages(hub->home());
  EXPECT_THAT(started, ::testing::Contains("cloud database: web services " + *AlertSchema::containerIdentifier() + " (" +
                                           CloudContainer::webServices({}).environment + ")"));
  auto hook = heldHook();
  const std::string id = awaitPublished();
  ASSERT_FALSE(id.empty());
  const ProgramRun answered = phone.run({"answer", id, "allow"});
  ASSERT_EQ(answered.status, 0) << answered.err;
  const ProgramRun run = hook->finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, allowReply);
  awaitMessages(hub->home(), has("sync: saved=0 deleted=1 published=0 left=0"));

  // Every call turned the token over, the bridge's and the phone's in turn, and none was sent
  // twice.
  const auto now = savedToken(hub->home());
  ASSERT_TRUE(now);
  tokensSeen.push_back(*now);
  EXPECT_NE(*now, firstToken);
  const auto stats = service.stats();
  EXPECT_EQ(stats.at("refused"), 0);
  EXPECT_GT(stats.at("issued").get<int>(), 5);
}

// The zone deleted and made again, empty, while two requests are held: the bridge finds its
// reply token refused at its next reply pass and writes both again in that pass.
TEST_F(BridgeWebServicesTest, AfterTheZoneIsMadeAgainEmptyTheHeldRequestsAreWrittenAgain) {
  auto first = heldHook();
  auto second = heldHook();
  const std::string prefix = "req." + contents(hub->home() / "mac-id").substr(0, 8) + ".";
  // The ids of the requests the zone holds.
  const auto requests = [&](const std::vector<std::string>& zone) {
    std::vector<std::string> ids;
    for (const auto& line : zone) {
      if (line.starts_with(prefix)) ids.push_back(line.substr(prefix.size(), line.find(' ') - prefix.size()));
    }
    return ids;
  };
  phone.await({"zone"}, [&](const std::vector<std::string>& zone) { return requests(zone).size() == 2; });
  service.steer("POST", "reset-zone", {{"zone", "velmo"}});
  ASSERT_TRUE(requests(phone.lines({"zone"})).empty());
  // The pass that finds the token refused writes both again before it ends.
  const auto log = awaitMessages(hub->home(), [](const std::vector<std::string>& lines) {
    const auto expired = std::find(lines.begin(), lines.end(), "replies token expired");
    return std::find_if(expired, lines.end(), [](const std::string& line) { return line.starts_with("sync: "); }) != lines.end();
  });
  const auto synced = std::find_if(std::find(log.begin(), log.end(), "replies token expired"), log.end(),
                                   [](const std::string& line) { return line.starts_with("sync: "); });
  ASSERT_NE(synced, log.end());
  EXPECT_EQ(*synced, "sync: saved=2 deleted=0 published=2 left=0");
  const std::vector<std::string> ids = requests(phone.lines({"zone"}));
  ASSERT_EQ(ids.size(), 2u);
  for (const auto& id : ids) ASSERT_EQ(phone.run({"answer", id, "allow"}).status, 0);
  EXPECT_EQ(first->finish().out, allowReply);
  EXPECT_EQ(second->finish().out, allowReply);
}

TEST_F(BridgeWebServicesTest, AForgottenTokenIsANotAuthenticatedLineAndTheBridgeTriesAgainAfterASignIn) {
  service.revokeTokens();
  auto hook = heldHook();
  const auto failed = awaitMessages(hub->home(), [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
             return line.ends_with("CKErrorDomain 9");
           }) >= 2;
  });
  // Which of the pass's calls meets the forgotten token first depends on timing.
  EXPECT_THAT(failed, ::testing::Contains(::testing::EndsWith(" failed: CKErrorDomain 9")));
  EXPECT_FALSE(savedToken(hub->home()));
  EXPECT_EQ(count(failed, signInAgain), 1);
  const std::string named = *AlertSchema::containerIdentifier() + " (" + CloudContainer::webServices({}).environment + ")";
  EXPECT_EQ(velmoCloud(service, hub->home(), {"status"}).out,
            "Signed out of " + named + " by the cloud: run velmo cloud sign-in again.\n"
            "Cloud database: web services " + named + "\n");

  // Started again, the bridge stays on the web services and says what to do.
  ASSERT_EQ(bridge->stop().status, 0);
  std::filesystem::remove(hub->home() / "bridge.log");
  bridge = startBridge(hub->home(), hub->port(), environment);
  const auto restarted = awaitMessages(hub->home(), has(signInAgain));
  EXPECT_THAT(restarted, ::testing::Contains("cloud database: web services " + named));

  // Signed in again, the next pass writes the request.
  const ProgramRun signedIn = velmoCloud(service, hub->home(), {"sign-in", "--paste", service.issueToken()});
  ASSERT_EQ(signedIn.status, 0) << signedIn.err;
  const std::string id = awaitPublished();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(phone.run({"answer", id, "allow"}).status, 0);
  EXPECT_EQ(hook->finish().out, allowReply);
}

// A service that throttles one request in three, asking for a second's wait each time: every
// answer reaches its hook, and the bridge logs no more than one line for each wait.
struct ThrottledBridgeTest : BridgeWebServicesTest {
  ThrottledBridgeTest() : BridgeWebServicesTest({"--declared-schema", "--throttle-every", "3", "--retry-after", "1"}) {}
};

TEST_F(ThrottledBridgeTest, EveryAnswerArrivesWithNoMoreThanALineForEachWait) {
  std::vector<std::unique_ptr<Program>> hooks;
  for (int i = 0; i < 4; ++i) hooks.push_back(heldHook());
  const std::string prefix = "req." + contents(hub->home() / "mac-id").substr(0, 8) + ".";
  std::string answers;
  phone.await({"zone"}, [&](const std::vector<std::string>& zone) {
    answers.clear();
    for (const auto& line : zone) {
      if (line.starts_with(prefix)) answers += "answer " + line.substr(prefix.size(), line.find(' ') - prefix.size()) + " allow\n";
    }
    return std::count(answers.begin(), answers.end(), '\n') == 4;
  });
  const ProgramRun answered = phone.run({"lines"}, answers);
  ASSERT_EQ(answered.status, 0) << answered.err;
  for (auto& hook : hooks) EXPECT_EQ(hook->finish().out, allowReply);
  const auto lines = messages(hub->home());
  const auto waits = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.ends_with("failed: CKErrorDomain 23");
  });
  EXPECT_LE(static_cast<std::size_t>(waits), service.stats().at("throttled").size());
}

// Signing out while the bridge runs: the bridge keeps the web services until it starts again,
// and status says so.
TEST_F(BridgeWebServicesTest, ASignOutWhileTheBridgeRunsIsToldApartFromTheNextStart) {
  ASSERT_EQ(velmoCloud(service, hub->home(), {"sign-out"}).status, 0);
  const std::string named = *AlertSchema::containerIdentifier() + " (" + CloudContainer::webServices({}).environment + ")";
  const auto fake = atFake(service, hub->home());
  CloudContainer::Environment chosen(fake.begin(), fake.end());
  if (const char* home = std::getenv("HOME")) chosen["HOME"] = home;
  const std::string database = CloudContainer::choose(*AlertSchema::containerIdentifier(), chosen).description;
  ASSERT_THAT(database, ::testing::StartsWith("SQLite file "));
  EXPECT_EQ(velmoCloud(service, hub->home(), {"status"}).out,
            "Not signed in to " + named + ".\nCloud database: web services " + named + " for the bridge that runs now; " +
                database + " once it starts again\n");
  ASSERT_EQ(bridge->stop().status, 0);
  bridge.reset();
  EXPECT_EQ(velmoCloud(service, hub->home(), {"status"}).out,
            "Not signed in to " + named + ".\nCloud database: " + database + "\n");
}

}  // namespace
}  // namespace velmo::testing
