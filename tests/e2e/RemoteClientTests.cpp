// The phone-side client against the real velmod --lan, paired by `velmo pair`, with silent
// servers standing for addresses of the computer that take a connection and never answer.

#include "tests/Support/Eventually.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/RunningHub.h"

#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/VelmoRemoteClient/VelmoRemoteClient.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>

namespace velmo::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock_ = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

// One operation started on the test's loop: whether it ended, with what, and when.
template <typename T>
struct Started {
  // Stays empty while the operation runs and after it fails.
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  // `at` is set when the object is made, just before the task is spawned. `endedAt` remains at the
  // clock's epoch until the end, so took() means something only once `done` is true.
  Clock_::time_point at = Clock_::now(), endedAt;
  // Emitting on this signal cancels the operation, as start() binds its slot to the completion
  // handler.
  asio::cancellation_signal signal;

  ms took() const { return std::chrono::duration_cast<ms>(endedAt - at); }
  // What it ended with: "result", "aborted", or the client error's text.
  std::string ending() const {
    if (!done) return "running";
    if (!error) return "result";
    // An exception_ptr can only be examined by throwing it again. The std::exception handler has
    // to come last, because system_error derives from it and a cancellation would otherwise never
    // read "aborted".
    try {
      std::rethrow_exception(error);
    } catch (const VelmoRemoteClient::ClientError& e) {
      return e.what();
    } catch (const boost::system::system_error& e) {
      return e.code() == asio::error::operation_aborted ? "aborted" : e.what();
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

// Nothing runs yet when this returns: the task advances only while the test drives `io`. The
// completion handler holds its own shared_ptr, so the record and its signal last until the
// operation ends.
template <typename T>
std::shared_ptr<Started<T>> start(asio::io_context& io, asio::awaitable<T> task) {
  auto started = std::make_shared<Started<T>>();
  asio::co_spawn(io, std::move(task),
                 asio::bind_cancellation_slot(started->signal.slot(), [started](std::exception_ptr error, T value) {
                   started->done = true;
                   started->endedAt = Clock_::now();
                   started->error = error;
                   // After an error the value is just a default-constructed T, so it is not kept.
                   if (!error) started->value = std::move(value);
                 }));
  return started;
}

// One hub with --lan and one pairing serve the whole suite, while each test has its own loop for
// its clients and silent servers. A test follows the same path each time: start() an operation,
// drive the loop until it is done, then read ending(), took() or the value. The servers make
// progress only while the loop is driven, so their connections are also checked through runUntil.
class RemoteClientWithHub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Chosen before the hub starts, because the hub, the links and the silent servers must all use
    // the same port.
    lanPort = freePort();
    hub = new RunningHub(
        {"--lan"},
        [](const std::filesystem::path& home) {
          const auto run = runVelmo({"pair", "--name", "Probe"}, {{"VELMO_HOME", home.string()}, {"VELMO_NO_OPEN", "1"}});
          ASSERT_EQ(run.status, 0) << run.err;
          // The id is the 16 characters after "(id ", which is itself four long.
          const auto id = run.out.substr(run.out.find("(id ") + 4, 16);
          // A key that is not found becomes an empty vector, which SetUp rejects by its size.
          key = PairingStore(home).key(id).value_or(std::vector<std::uint8_t>{});
        },
        {{"VELMO_LAN_PORT", std::to_string(lanPort)}, {"VELMO_LAN_BIND", "127.0.0.1"}});
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(hub->process().stop().status, 0);
    delete hub;
    hub = nullptr;
  }
  void SetUp() override {
    ASSERT_THAT(hub->process().line(1).value_or(""), ::testing::HasSubstr("sealed requests only"));
    ASSERT_EQ(key.size(), 32u);
  }

  // The default key is read at each call, so it is the one stored by the suite's set-up. The
  // result of make is dereferenced unchecked, so the arguments must be ones it accepts.
  static PairingLink link(const std::string& host, std::vector<std::string> addresses = {},
                          const std::vector<std::uint8_t>& pairingKey = key) {
    return *PairingLink::make(host, std::move(addresses), lanPort, pairingKey, "Desk", std::nullopt);
  }
  VelmoRemoteClient client(PairingLink pairing) { return VelmoRemoteClient(io.get_executor(), std::move(pairing)); }
  // A server on this address at the hub's LAN port that takes connections and never answers.
  std::unique_ptr<LoopbackServer> silentAt(const std::string& address) {
    // The hub binds a single loopback address, which leaves the others free for servers on the
    // same port.
    return std::make_unique<LoopbackServer>(io, address, lanPort);
  }
  template <typename T>
  void awaitEnd(const Started<T>& started, std::chrono::seconds patience = 15s) {
    // A fatal failure leaves only this function, so the test goes on after a time-out and ending()
    // then says "running".
    ASSERT_TRUE(runUntil(io, [&] { return started.done; }, patience));
  }

  static inline RunningHub* hub = nullptr;
  static inline std::uint16_t lanPort = 0;
  static inline std::vector<std::uint8_t> key;
  asio::io_context io;
};

TEST_F(RemoteClientWithHub, HelloRacesPastASilentHostAndClosesItsConnection) {
  const auto silent = silentAt("127.0.0.2");
  VelmoRemoteClient remote = client(link("127.0.0.2", {"127.0.0.1"}));
  const auto hello = start(io, remote.hello());
  awaitEnd(*hello);
  ASSERT_EQ(hello->ending(), "result");
  EXPECT_EQ(hello->value->mac, MacIdentity::name());
  EXPECT_EQ(hello->value->version, "0.1.0");
  EXPECT_EQ(hello->value->macID, MacIdentity::macID(hub->home()));
  // The silent host comes first in the link. At least 300 ms shows that the second address is not
  // tried at once, and at most 600 ms that the first one's time-out is not waited for.
  EXPECT_GE(hello->took(), 300ms);
  EXPECT_LE(hello->took(), 600ms);
  ASSERT_EQ(silent->connections(), 1u);
  // `remote` still exists here, so it is the end of the race that closes the losing connection,
  // not the client's destruction.
  EXPECT_TRUE(runUntil(io, [&] { return silent->connection(0).closedByPeer; }, 100ms)) << "the silent connection is open";
}

// Outside the race hosts are asked in turn: a silent one costs a whole time-out, and the next
// call starts with the host that answered.
TEST_F(RemoteClientWithHub, SilentHostsCostOneTimeOutEach) {
  const auto silent = silentAt("127.0.0.2"), alsoSilent = silentAt("127.0.0.4");
  VelmoRemoteClient fresh = client(link("127.0.0.2", {"127.0.0.1"}));
  VelmoRemoteClient lost = client(link("127.0.0.2", {"127.0.0.4"}));
  // Both operations start before either is awaited, so their time-outs run side by side on the one
  // loop.
  const auto listed = start(io, fresh.list());
  const auto unreachable = start(io, lost.hello());
  awaitEnd(*listed);
  awaitEnd(*unreachable);
  ASSERT_EQ(listed->ending(), "result");
  EXPECT_TRUE(listed->value->empty());
  // One silent host costs 5 seconds, and the remaining 600 ms are for the host that answers.
  EXPECT_GE(listed->took(), 5000ms);
  EXPECT_LE(listed->took(), 5600ms);
  EXPECT_EQ(unreachable->ending(), "unreachable");

  VelmoRemoteClient raced = client(link("127.0.0.2", {"127.0.0.1"}));
  const auto began = Clock_::now();
  const auto hello = start(io, raced.hello());
  awaitEnd(*hello);
  ASSERT_EQ(hello->ending(), "result");
  const auto list = start(io, raced.list());
  awaitEnd(*list);
  EXPECT_EQ(list->ending(), "result");
  // Covers both calls. Had list() begun with the silent host again, it alone would have taken 5
  // seconds.
  EXPECT_LT(Clock_::now() - began, 1s);
}

TEST_F(RemoteClientWithHub, AHostWhereNothingListensIsPassedAtOnce) {
  VelmoRemoteClient remote = client(link("127.0.0.3", {"127.0.0.1"}));
  const auto listed = start(io, remote.list());
  awaitEnd(*listed);
  EXPECT_EQ(listed->ending(), "result");
  // A refused connection fails immediately, so the 5 seconds of a silent host do not apply.
  EXPECT_LT(listed->took(), 500ms);
}

TEST_F(RemoteClientWithHub, TheHubsRefusalsComeBackAsTheyAre) {
  VelmoRemoteClient remote = client(link("127.0.0.1"));
  const auto polled = start(io, remote.poll(0, 1));
  awaitEnd(*polled);
  EXPECT_EQ(polled->ending(), "remote cursor_too_old");

  // A key of the right length that belongs to no pairing. It ends as "rejected", without the
  // "remote" and code that a paired phone gets above.
  VelmoRemoteClient stranger = client(link("127.0.0.1", {}, SecureRandom::bytes(32)));
  const auto refused = start(io, stranger.list());
  awaitEnd(*refused);
  EXPECT_EQ(refused->ending(), "rejected");
}

TEST_F(RemoteClientWithHub, LiveTokensReachThePusherForThePairedPhone) {
  VelmoRemoteClient remote = client(link("127.0.0.1"));
  const auto sent = start(io, remote.sendLiveTokens(LiveTokens{.start = "00112233445566778899aabbccddeeff", .updatedAt = 5}));
  awaitEnd(*sent);
  ASSERT_EQ(sent->ending(), "result");
  // This hub has no APNs key, so it stores the tokens and says it cannot push.
  EXPECT_EQ(sent->value->toJSON(), nlohmann::json::parse(R"({"push":false,"stored":true})"));
}

TEST_F(RemoteClientWithHub, AStartReachesTheStarterWhichThisHubHasSwitchedOff) {
  VelmoRemoteClient remote = client(link("127.0.0.1"));
  const auto hello = start(io, remote.hello());
  awaitEnd(*hello);
  ASSERT_EQ(hello->ending(), "result");
  // `start` may be absent, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(hello->value->start);
  EXPECT_FALSE(hello->value->start->enabled);
  // Sent although hello has just reported starting as disabled: the client does not hold the call
  // back, and the refusal carries the hub's code.
  const auto started = start(io, remote.startConversation("claude", "/tmp", "go", "start-0001"));
  awaitEnd(*started);
  EXPECT_EQ(started->ending(), "remote start_disabled");
}

TEST_F(RemoteClientWithHub, NoProxyIsUsedAndACancelledRaceEndsAtOnce) {
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  // Made while the variable is set, which stays so until hello has ended. A client that obeyed it
  // would go to another port than the hub's.
  VelmoRemoteClient remote = client(link("127.0.0.1"));
  const auto hello = start(io, remote.hello());
  awaitEnd(*hello);
  ::unsetenv("http_proxy");
  EXPECT_EQ(hello->ending(), "result");

  const auto silent = silentAt("127.0.0.2"), alsoSilent = silentAt("127.0.0.4");
  VelmoRemoteClient lost = client(link("127.0.0.2", {"127.0.0.4"}));
  const auto racing = start(io, lost.hello());
  // Waits for both connections, so that the cancellation meets two attempts under way.
  ASSERT_TRUE(runUntil(io, [&] { return silent->connections() == 1 && alsoSilent->connections() == 1; }));
  const auto cancelledAt = Clock_::now();
  // Terminal is the kind of cancellation that coroutines started with co_spawn accept by default.
  racing->signal.emit(asio::cancellation_type::terminal);
  awaitEnd(*racing);
  EXPECT_EQ(racing->ending(), "aborted");
  EXPECT_LT(racing->endedAt - cancelledAt, 50ms);
  // Cancelling has to close both sockets as well as end the call; each server has a connection 0
  // because of the wait above.
  EXPECT_TRUE(runUntil(io, [&] { return silent->connection(0).closedByPeer && alsoSilent->connection(0).closedByPeer; }, 100ms));
}

}  // namespace
}  // namespace velmo::testing
