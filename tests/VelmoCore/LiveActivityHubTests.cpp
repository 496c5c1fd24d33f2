/*
 * Checks how the push set-up is chosen from the files in the home directory and how a started
 * pusher behaves. LiveActivityHub::transport reads apns.json and the key file, and returns a
 * transport together with a status, logging one line about the choice. The fixture passes in a log
 * and an HTTP factory that record what they are given, so no test touches the network. The last
 * test starts a pusher on a hand-driven loop and clock and follows it through pairings, tokens and
 * store changes.
 */
#include "VelmoCore/LiveActivity/LiveActivityHub.h"

#include "Platform/Time/ManualClock.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "tests/Support/APNsTestSupport.h"
#include "tests/Support/AsyncTestSupport.h"

#include "tests/Support/TemporaryHome.h"

#include "Printers.h"

#include <gtest/gtest.h>

namespace velmo {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = LivePushStatus::State;
using testing::writeFile;

// The key path is relative and is resolved against the home directory, where the tests put k.p8.
const std::string goodConfig = R"({"keyPath":"k.p8","keyID":"ABCDEFGHIJ","teamID":"0123456789"})";

class LiveActivityHubTest : public ::testing::Test {
 protected:
  testing::TemporaryHome temporary;
  // Initialized from temporary, so it has to stay declared after it.
  fs::path home = temporary.home();
  std::vector<std::string> log;
  std::vector<APNsEndpoint> endpoints;

  LiveActivityHub::Log logger() {
    // The view is copied into a string, because the text it points to need not outlive the call.
    return [this](std::string_view line) { log.emplace_back(line); };
  }
  LiveActivityHub::MakeHTTP http() {
    // The factory notes each endpoint it is asked for and returns a client that answers 200 at
    // once. An empty endpoints list therefore proves that no client was made.
    return [this](const APNsEndpoint& endpoint) -> DirectAPNsTransport::HTTP {
      endpoints.push_back(endpoint);
      return [](URLRequest) -> boost::asio::awaitable<DirectAPNsTransport::Answer> {
        co_return DirectAPNsTransport::Answer{{}, 200};
      };
    };
  }
  LiveActivityHub::Choice choose(bool sandbox = false, const EnvironmentMap& environment = {}) {
    return LiveActivityHub::transport(home, sandbox, environment, http(), logger());
  }
};

TEST_F(LiveActivityHubTest, PushingIsOffWithoutAUsableFileOrKey) {
  fs::create_directories(home);
  // The cases get further one by one: no file, a key ID that is refused, a good file without its
  // key, and a key file of the wrong kind. The word in brackets in the log line is also the one in
  // the status: keyFile for a missing file, key for an RSA key.
  const struct {
    std::optional<std::string> config;
    std::optional<fs::path> key;
    std::string line;
    LivePushStatus status;
  } cases[] = {
      {std::nullopt, std::nullopt, "live activity push: not configured (no apns.json)",
       {State::notConfigured, std::nullopt, std::nullopt, 0}},
      {R"({"keyPath":"k.p8","keyID":"abc","teamID":"ABCDEFGHIJ"})", std::nullopt,
       "live activity push: off, apns.json invalid (keyID)", {State::invalid, std::nullopt, "keyID", 0}},
      {goodConfig, std::nullopt, "live activity push: off, the key file cannot be used (keyFile)",
       {State::invalid, std::nullopt, "keyFile", 0}},
      {goodConfig, testing::apnsKey("apns-rsa.p8"), "live activity push: off, the key file cannot be used (key)",
       {State::invalid, std::nullopt, "key", 0}},
  };
  for (const auto& c : cases) {
    // Files of the previous case are cleared first; removing one that does not exist is no error.
    fs::remove(home / "apns.json");
    fs::remove(home / "k.p8");
    if (c.config) writeFile(home / "apns.json", *c.config);
    if (c.key) fs::copy_file(*c.key, home / "k.p8");
    log.clear();
    const auto choice = choose();
    EXPECT_EQ(log, std::vector<std::string>{c.line});
    EXPECT_FALSE(choice.transport->isAvailable()) << c.line;
    EXPECT_EQ(choice.status, c.status);
  }
  // With no usable key, no HTTP client is even made.
  EXPECT_TRUE(endpoints.empty());
}

TEST_F(LiveActivityHubTest, AUsableKeyTurnsPushingOnTowardsTheEndpointOfTheEnvironment) {
  writeFile(home / "apns.json", goodConfig);
  fs::copy_file(testing::apnsKey("apns-p256.p8"), home / "k.p8");

  auto choice = choose();
  EXPECT_EQ(log.back(), "live activity push: on (production, key ABCDEFGHIJ)");
  EXPECT_TRUE(choice.transport->isAvailable());
  EXPECT_EQ(choice.status, (LivePushStatus{State::on, std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(endpoints.back(), (APNsEndpoint{"api.push.apple.com", 443, std::nullopt}));

  choice = choose(true);
  EXPECT_EQ(log.back(), "live activity push: on (sandbox, key ABCDEFGHIJ)");
  EXPECT_EQ(endpoints.back(), (APNsEndpoint{"api.sandbox.push.apple.com", 443, std::nullopt}));
  // The environment is visible only on the concrete transport. The cast gives null for any other
  // kind, and the assertion stops the test before it is used.
  const auto* direct = dynamic_cast<const DirectAPNsTransport*>(choice.transport.get());
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->config().environment, APNsConfig::Environment::sandbox);

  // A host from the environment replaces Apple's even when sandbox is asked for. "localhost:8443"
  // is split into host and port, and the CA path becomes the endpoint's third field.
  choose(true, {{"VELMO_APNS_HOST", "localhost:8443"}, {"VELMO_APNS_CA", "/t/ca.pem"}});
  EXPECT_EQ(endpoints.back(), (APNsEndpoint{"localhost", 8443, fs::path("/t/ca.pem")}));
}

TEST_F(LiveActivityHubTest, TheStartedPusherReadsThePairingsAfreshAndTheMacIDOnlyWhenNoneIsGiven) {
  ManualClock clock;
  testing::Loop loop;
  RequestStore store(loop.executor(), clock, 500, 500);
  ConversationStore conversations(loop.executor(), clock);
  const auto settings = [&](std::optional<std::string> macID) {
    LiveActivityHub::Settings out;
    out.home = home;
    out.macID = std::move(macID);
    out.macName = "Desk";
    out.log = logger();
    out.makeHTTP = http();
    return out;
  };

  // With a Mac ID passed in, start must not create the ID file.
  auto pusher = LiveActivityHub::start(loop.executor(), clock, store, conversations, settings("abcdef01"));
  loop.settle();
  EXPECT_FALSE(fs::exists(MacIdentity::macIDURL(home)));
  EXPECT_EQ(LivePushStatus::load(home), (LivePushStatus{State::notConfigured, std::nullopt, std::nullopt, 0}));

  // The phone is paired after the start and through another PairingStore, so the pusher can know
  // it only by reading the file again.
  const Pairing pairing = PairingStore(home).add("Phone", clock.date());
  std::optional<RemoteLiveTokensAck> ack;
  const LiveTokens tokens{.start = "00112233445566778899aabbccddeeff", .updatedAt = 5};
  // The coroutine uses the lambda's captures after it has been suspended, so the lambda has to be
  // a named local that outlives it.
  const auto accept = [&](const std::string& keyID) -> boost::asio::awaitable<void> {
    ack = co_await pusher->accept(keyID, tokens);
  };
  loop.start(accept(pairing.id));
  EXPECT_EQ(ack, (RemoteLiveTokensAck{true, false}));
  // Accepting tokens also rewrites the saved status, which now counts one phone.
  EXPECT_EQ(LivePushStatus::load(home)->phones, 1);

  // A pairings file that cannot be read pairs nobody new.
  writeFile(home / "pairings.json", "[{");
  loop.start(accept(pairing.id));
  EXPECT_EQ(ack, (RemoteLiveTokensAck{false, false}));

  // After the first flush, a change reaches the pusher through the stores' streams.
  clock.advance(1s);
  // The second that has passed lets the first flush run. Nothing is arranged after it, so the
  // flush seen below can come only from the notice.
  loop.settle();
  EXPECT_FALSE(pusher->flushArranged());
  store.notify("claude", HookPayload{.title = "Done", .detail = ""});
  loop.settle();
  EXPECT_TRUE(pusher->flushArranged());

  // The first pusher is gone before the second starts, so just one follows the stores. Given no
  // Mac ID, the second creates the file.
  pusher.reset();
  auto second = LiveActivityHub::start(loop.executor(), clock, store, conversations, settings(std::nullopt));
  EXPECT_TRUE(fs::exists(MacIdentity::macIDURL(home)));
}

}  // namespace
}  // namespace velmo
