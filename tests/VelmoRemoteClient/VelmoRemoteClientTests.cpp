/*
 * Drives a VelmoRemoteClient against a FakeHub on a manual clock and checks which hosts are asked,
 * when, with what, and how the call ends. A test scripts the hosts, starts a call on the loop,
 * moves time forward if an answer is delayed, and compares the ending as a short text. Ordinary
 * calls go through the hosts in turn, while hello staggers them in a race. Client, hub and timers
 * share one clock and one loop, so the expected times are exact and no test really waits.
 */
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/SampleRequest.h"
#include "tests/VelmoRemoteClient/FakeHub.h"

#include <boost/asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace velmo {
namespace {

using testing::sampleRequest;

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Act;
using testing::FakeHub;
using testing::helloResult;
using testing::Loop;
using testing::Spawned;
using ::testing::ElementsAre;
using Kind = VelmoRemoteClient::ClientError::Kind;
using ms = std::chrono::milliseconds;

// The pairing links and the hub use the same key; with different ones the hub could not open the
// requests.
const std::vector<std::uint8_t> key(32, 7);

// The result of make is dereferenced without a check, so a test must pass values that make
// accepts.
PairingLink link(const std::string& host, std::vector<std::string> addresses = {}) {
  return *PairingLink::make(host, std::move(addresses), 4751, key, "Desk", std::nullopt);
}

const nlohmann::json listResult = {{"requests", nlohmann::json::array()}};

// What an operation ended with: "result", "aborted", or the error's kind and code.
template <typename T>
std::string ending(const Spawned<T>& call) {
  // A call that hangs shows up as the text "running" in a failed comparison and does not block the
  // test.
  if (!call.done()) return "running";
  try {
    // Rethrows whatever the operation ended with; the handlers below turn that into text.
    call.value();
    return "result";
  } catch (const VelmoRemoteClient::ClientError& error) {
    return error.what();
  } catch (const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted ? "aborted" : error.what();
  }
}

// The members are in order of need: the hub's initializer uses the loop and the clock, so both
// must be declared before it, and they are also destroyed after it.
struct RemoteClientTest : ::testing::Test {
  ManualClock clock;
  Loop loop;
  FakeHub hub{loop.executor(), clock, key};

  VelmoRemoteClient client(PairingLink pairing) {
    return VelmoRemoteClient(loop.executor(), std::move(pairing), hub.transport(), clock);
  }
  // Moves the clock in steps of 10 ms, turning the loop after each, until the call is done or
  // `limit` has passed.
  template <typename T>
  void runFor(const Spawned<T>& call, ms limit = 60s) {
    // Small steps matter: a timer that fires may start another one, and that one must count from
    // the time it was started. One large jump would shift the later starts. A call already done
    // leaves the clock alone, and one that reaches the limit stays "running".
    for (ms passed{0}; !call.done() && passed < limit; passed += 10ms) {
      clock.advance(10ms);
      loop.settle();
    }
  }
  std::vector<ms> beginnings() const {
    std::vector<ms> out;
    for (const auto& e : hub.exchanges()) out.push_back(e.began);
    return out;
  }
};

// In the first case the empty address and the repeated "H" and "A" drop out and the first
// occurrences keep their order: H, A, B. The comparison is by exact text, so "mac.local" and
// "MAC.local" are two candidates.
TEST_F(RemoteClientTest, CandidatesAreTheHostThenTheAddressesEachOnceExactly) {
  struct Case {
    PairingLink pairing;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {link("H", {"A", "", "H", "A", "B"}), {"H", "A", "B"}},
      {link("", {"A"}), {"A"}},
      {link("mac.local", {"MAC.local"}), {"mac.local", "MAC.local"}},
  };
  for (const Case& c : cases) {
    // The hub is shared by the cases, so the exchanges of the one before must go first. No host
    // has a script, hence each fails and the client has to go through its whole list.
    hub.forget();
    VelmoRemoteClient remote = client(c.pairing);
    auto call = loop.start(remote.list());
    runFor(call);
    EXPECT_EQ(ending(call), "unreachable");
    EXPECT_EQ(hub.hostsAsked(), c.asked);
  }
}

TEST_F(RemoteClientTest, EachAttemptIsOneSealedPostWithItsOwnRidAndTheWholeSecond) {
  clock.advance(1750ms);  // a date with a fraction of a second
  hub.on("mac.local", Act::ok(listResult));
  VelmoRemoteClient remote = client(link("mac.local"));
  // Two calls on one client, to show that the rid is new for each call and not for each client.
  for (int i = 0; i < 2; ++i) {
    auto call = loop.start(remote.list());
    // The reply has no delay, so the call is complete when start returns and the clock need not
    // move.
    EXPECT_EQ(ending(call), "result");
  }
  ASSERT_EQ(hub.exchanges().size(), 2u);
  const std::regex upperUUID("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  for (const auto& exchange : hub.exchanges()) {
    const URLRequest& request = exchange.request;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "http://mac.local:4751/p/v1");
    EXPECT_THAT(request.headers, ElementsAre(std::pair<std::string, std::string>{"X-Velmo-Key", PairingLink::keyID(key)},
                                             std::pair<std::string, std::string>{"Content-Type", "application/octet-stream"}));
    EXPECT_EQ(request.timeout, 5s);
    EXPECT_EQ(exchange.opened.op, "list");
    // The clock starts at 1735689600, as the size test below also relies on; 1.75 s later the
    // fraction is cut off, not rounded up, which gives 1735689601.
    EXPECT_EQ(exchange.opened.ts, 1735689601);
    EXPECT_TRUE(std::regex_match(exchange.opened.rid, upperUUID)) << exchange.opened.rid;
  }
  EXPECT_NE(hub.exchanges()[0].opened.rid, hub.exchanges()[1].opened.rid);
}

// Hosts are asked one after another from the one that answered last; the table of outcomes.
TEST_F(RemoteClientTest, CallsAskTheHostsInTurnAndReduceTheirOutcomes) {
  // A case first sets the preferred host, then gives the hosts new acts and checks the call's
  // ending, the hosts asked and where the following call begins.
  struct Case {
    const char* name;
    std::size_t preferred;  // made so by a first call that only this host answers
    std::vector<Act> acts;  // for A, B, C
    std::vector<std::string> asked;
    std::string ending;
    std::string nextFirst;  // the host the next call asks first
  };
  const Act result = Act::ok(listResult);
  const std::vector<Case> cases = {
      {"preferred 1", 1, {Act::fail(), Act::fail(), Act::fail()}, {"B", "C", "A"}, "unreachable", "B"},
      {"preferred 2", 2, {Act::fail(), Act::fail(), Act::fail()}, {"C", "A", "B"}, "unreachable", "C"},
      {"rejected wins over unreachable", 0, {Act::fail(), Act::empty(404), Act::fail()}, {"A", "B", "C"}, "rejected", "A"},
      {"a result after a refusal", 0, {Act::empty(404), result, Act::fail()}, {"A", "B"}, "result", "B"},
      {"malformed ends at once", 0, {Act::envelopeOnly({{"ok", true}}), result, result}, {"A"}, "rejected", "A"},
      {"the hub's code ends at once", 1, {result, Act::refuse("not_found"), result}, {"B"}, "remote not_found", "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> hosts = {"A", "B", "C"};
    VelmoRemoteClient remote = client(link("A", {"B", "C"}));
    // For this first call one host answers and the other two fail, so the client settles on that
    // host. With preferred 1, A fails and B answers.
    for (std::size_t i = 0; i < 3; ++i) hub.on(hosts[i], i == c.preferred ? result : Act::fail());
    auto first = loop.start(remote.list());
    ASSERT_EQ(ending(first), "result");

    // The scripts change only now, after the preference is set, and the exchanges of the first
    // call are dropped so that hostsAsked shows the second one alone.
    for (std::size_t i = 0; i < 3; ++i) hub.on(hosts[i], c.acts[i]);
    hub.forget();
    auto call = loop.start(remote.list());
    // A failure or an empty 404 moves on to the next host, and from C the order wraps to A. If no
    // host gives a result, one rejection among them makes the ending "rejected". A sealed envelope
    // that is malformed or carries the hub's code ends the call without asking further.
    EXPECT_EQ(ending(call), c.ending);
    EXPECT_EQ(hub.hostsAsked(), c.asked);

    hub.forget();
    // Shows the preference through behaviour: only the first host asked counts, so this call may
    // itself fail. After A's 404 and B's result it begins at B.
    auto next = loop.start(remote.list());
    ASSERT_FALSE(hub.hostsAsked().empty());
    EXPECT_EQ(hub.hostsAsked().front(), c.nextFirst);
  }
}

TEST_F(RemoteClientTest, RepliesThatAreNotTheHubsForThisRequestLeaveThePreferredHost) {
  struct Case {
    const char* name;
    Act act;
    std::string ending;
    // Whether B becomes the preferred host although the call failed.
    bool moves;
  };
  Act otherRid = Act::ok(listResult);
  // The reply is sealed with the right key but for this other rid, so it must not count as an
  // answer to the request.
  otherRid.sealedForRid = "00000000-0000-4000-8000-000000000000";
  // A well-formed envelope whose result does not have the shape of a list.
  Act notARecord = Act::ok({{"requests", "none"}});
  const std::vector<Case> cases = {
      {"sealed for another rid", otherRid, "rejected", false},
      {"empty 404", Act::empty(404), "rejected", false},
      {"200 without a body", Act::empty(200), "rejected", false},
      {"not the expected record", notARecord, "rejected", false},
      {"no ok", Act::envelopeOnly({{"result", listResult}}), "rejected", false},
      {"ok without a result", Act::envelopeOnly({{"ok", true}}), "rejected", true},
      {"not ok without a code", Act::envelopeOnly({{"ok", false}}), "rejected", true},
      {"a code of any kind", Act::refuse("unknown_op"), "remote unknown_op", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmoRemoteClient remote = client(link("A", {"B"}));
    // A fails so that the call goes on to B, whose act is under test. The preference starts at A,
    // which makes a move to B visible.
    hub.on("A", Act::fail());
    hub.on("B", c.act);
    auto call = loop.start(remote.list());
    EXPECT_EQ(ending(call), c.ending);
    hub.forget();
    auto next = loop.start(remote.list());
    ASSERT_FALSE(hub.hostsAsked().empty());
    // The preference moves when the reply opens for this rid and is either an "ok" without its
    // result or a refusal, with or without a code. It stays at A for an empty body, a foreign rid,
    // a missing "ok" or a result of the wrong shape.
    EXPECT_EQ(hub.hostsAsked().front(), c.moves ? "B" : "A");
  }
}

// Put into a URL, the first host would bring its own port, path and fragment, and "a@b" would turn
// "a" into user information. Both are passed over without a request, and the next usable candidate
// is still asked.
TEST_F(RemoteClientTest, AHostThatCannotBeAURLHostIsUnreachableWithoutBeingAsked) {
  hub.on("ok", Act::ok(listResult));
  VelmoRemoteClient remote = client(link("evil.example:80/x#", {"a@b", "ok"}));
  auto call = loop.start(remote.list());
  EXPECT_EQ(ending(call), "result");
  EXPECT_EQ(hub.hostsAsked(), std::vector<std::string>{"ok"});
}

TEST_F(RemoteClientTest, ASealedRequestPastNineMebibytesIsNotSent) {
  // A transport that only measures what it is given (opening 9 MiB would only slow the test).
  std::vector<std::size_t> sent;
  // Uses its own transport in place of the hub's; it captures sent by reference, so sent is
  // declared before the client.
  VelmoRemoteClient remote(loop.executor(), link("A", {"B"}),
                           [&sent](URLRequest request) -> asio::awaitable<URLResponse> {
                             sent.push_back(request.body.size());
                             throw URLError(7);
                             // Not reached, but needed: without a co_return the lambda would not
                             // be a coroutine, and the error would be thrown from the call itself
                             // and not from the awaited result.
                             co_return URLResponse{};
                           },
                           clock);
  // The sealed size of a send with this text and one image, as the client will seal it: the
  // rid is always 36 characters and the manual clock's second is fixed.
  const std::vector<std::uint8_t> image(7'000'000, 1);
  // Works out the sealed size from the request's JSON plus the fixed bytes that sealing adds,
  // which lets the test aim at the limit to the byte.
  const auto sealedSize = [&](const std::string& text) {
    RemoteArgs args;
    args.agent = "claude";
    args.sessionID = "s1";
    args.text = text;
    args.clientID = "c1";
    args.images = std::vector<std::vector<std::uint8_t>>{image};
    const RemoteRequest request(RemoteOp::send, 1735689600, std::string(36, 'X'), args);
    return VelmoJSON::encode(request.toJSON()).size() + Sealed::minimumBoxBytes;
  };
  const std::size_t base = sealedSize("");
  // Also guards the subtraction below, which is unsigned and would wrap to a huge length if the
  // base were past the limit.
  ASSERT_LT(base, VelmoRemoteClient::maxSealedBytes);
  // The letter t needs no escaping in JSON, so each one adds exactly one byte to the sealed size.
  const std::string fits(VelmoRemoteClient::maxSealedBytes - base, 't');

  auto atTheLimit = loop.start(remote.sendMessage("claude", "s1", fits, "c1", {image}));
  EXPECT_EQ(ending(atTheLimit), "unreachable");
  // Two entries, because the transport fails for A and the client goes on to B; both bodies are
  // exactly at the limit, so the limit itself is allowed.
  EXPECT_EQ(sent, (std::vector<std::size_t>{VelmoRemoteClient::maxSealedBytes, VelmoRemoteClient::maxSealedBytes}));

  // One byte more ends the call at the first host, with nothing sent.
  sent.clear();
  auto past = loop.start(remote.sendMessage("claude", "s1", fits + "t", "c1", {image}));
  EXPECT_EQ(ending(past), "remote too_large");
  EXPECT_TRUE(sent.empty());
}

// With one candidate there is nothing to race, so hello makes a single ordinary attempt. The
// silent host uses up the whole timeout, and an elapsed time of exactly 5 s shows that no second
// attempt followed.
TEST_F(RemoteClientTest, HelloRacesOnlyWithTwoOrMoreCandidates) {
  hub.on("A", Act::silent());
  VelmoRemoteClient single = client(link("A"));
  auto call = loop.start(single.hello());
  runFor(call);
  EXPECT_EQ(ending(call), "unreachable");
  EXPECT_EQ(hub.elapsed(), 5s) << "one attempt, timed out by the transport";
  ASSERT_EQ(hub.exchanges().size(), 1u);
  EXPECT_EQ(hub.exchanges()[0].request.timeout, 5s);
}

// The race's timelines: when each candidate starts, how the race ends and when.
TEST_F(RemoteClientTest, HelloStaggersItsCandidatesAndTakesTheFirstUsableReply) {
  // The acts belong to A, B and C in that order, and the times count from the moment the case's
  // hub is made.
  struct Case {
    const char* name;
    std::vector<Act> acts;
    std::vector<ms> starts;  // in the order the attempts began
    std::string ending;
    ms endsAt;
  };
  const auto result = [](ms after) { return Act::ok(helloResult, after); };
  // A further candidate starts 300 ms after the one before, or at once when an attempt fails. With
  // A silent, B starts at 300 ms and its reply after 100 ms ends the race at 400 ms. With an empty
  // 404 from A after 10 ms, B starts at 10 ms and fails at 20 ms, and the rejection outweighs the
  // failure.
  const std::vector<Case> cases = {
      {"the first answers within the stagger", {result(100ms), result(0ms)}, {0ms}, "result", 100ms},
      {"the first is silent", {Act::silent(), result(100ms)}, {0ms, 300ms}, "result", 400ms},
      // The second starts with the failure; no timer is left to start anything at 0.3 s.
      {"the first fails at 50 ms", {Act::fail(50ms), result(500ms)}, {0ms, 50ms}, "result", 550ms},
      // The second starts at the failure with a timer due at 0.4 s; the first timer, due at
      // 0.3 s, starts the third; the one due at 0.4 s finds none left.
      {"three, the first fails at 0.1 s", {Act::fail(100ms), Act::silent(), result(400ms)}, {0ms, 100ms, 300ms}, "result", 700ms},
      {"rejected and unreachable", {Act::empty(404, 10ms), Act::fail(10ms)}, {0ms, 10ms}, "rejected", 20ms},
      {"both unreachable", {Act::fail(10ms), Act::fail(10ms)}, {0ms, 10ms}, "unreachable", 20ms},
      {"the hub's code ends it at once", {Act::silent(), Act::refuse("unknown_op", 50ms)}, {0ms, 300ms}, "remote unknown_op", 350ms},
      {"malformed ends it at once", {Act::silent(), Act::envelopeOnly({{"ok", false}}, 50ms), Act::silent()}, {0ms, 300ms}, "rejected", 350ms},
  };
  const std::vector<std::string> hosts = {"A", "B", "C"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new hub for each case, because the clock runs on from one case to the next and elapsed()
    // must start again from zero.
    FakeHub timed(loop.executor(), clock, key);
    for (std::size_t i = 0; i < c.acts.size(); ++i) timed.on(hosts[i], c.acts[i]);
    // A is the link's host and the rest become its addresses, so two acts give just "B" and three
    // give "B" and "C".
    std::vector<std::string> addresses(hosts.begin() + 1, hosts.begin() + static_cast<std::ptrdiff_t>(c.acts.size()));
    VelmoRemoteClient remote(loop.executor(), link("A", addresses), timed.transport(), clock);
    auto call = loop.start(remote.hello());
    runFor(call, 10s);
    EXPECT_EQ(ending(call), c.ending);
    // Exact to the 10 ms step of runFor; the times in the table are multiples of it for that
    // reason.
    EXPECT_EQ(timed.elapsed(), c.endsAt);
    std::vector<ms> starts;
    for (const auto& e : timed.exchanges()) {
      starts.push_back(e.began);
      // The losers need an end time too, so the race must cancel them and wait for them before it
      // returns. This assertion also protects the dereference below.
      ASSERT_TRUE(e.ended) << e.host << ": an attempt outlived the race";
      EXPECT_LE(*e.ended, c.endsAt);
    }
    EXPECT_EQ(starts, c.starts);
    // Looks for stagger timers as well as attempts: when A answers at 100 ms, the timer due at 300
    // ms must be gone.
    EXPECT_EQ(clock.waiting(), 0u) << "a timer or attempt still waits";
    // Guarded, because value() would throw again for the cases that end in an error.
    if (ending(call) == "result") {
      EXPECT_EQ(call.value(), RemoteHello::fromJSON(helloResult));
    }
  }
}

TEST_F(RemoteClientTest, CancellingTheCallerEndsTheRaceAndEverythingInIt) {
  hub.on("A", Act::silent());
  hub.on("B", Act::silent());
  hub.on("C", Act::silent());
  VelmoRemoteClient remote = client(link("A", {"B", "C"}));
  auto call = loop.start(remote.hello());
  // Enough for the second candidate to start but not the third, so the cancellation meets two
  // running attempts and one that has not begun.
  clock.advance(300ms);
  loop.settle();
  ASSERT_EQ(hub.exchanges().size(), 2u);
  call.cancel();
  loop.settle();
  EXPECT_EQ(ending(call), "aborted");
  EXPECT_EQ(clock.waiting(), 0u);
  // The flag is set where the hub's wait was cut short, so this shows that the cancellation
  // reached the transport and did not merely abandon the attempts.
  for (const auto& exchange : hub.exchanges()) EXPECT_TRUE(exchange.cancelled) << exchange.host;

  // And a call made by a coroutine already cancelled sends nothing, raced or not.
  hub.forget();
  for (const bool raced : {true, false}) {
    // Client, clock and flag are parameters and not captures: parameters live in the coroutine's
    // frame, while this temporary lambda is gone before the coroutine resumes.
    auto late = loop.start([](VelmoRemoteClient& remote, Clock& clock, bool raced) -> asio::awaitable<std::string> {
      Timer never(co_await asio::this_coro::executor, clock);
      // The clock is not moved, so the cancellation is what ends this wait. The wait returns
      // without throwing, and the coroutine goes on into the client call with the cancellation
      // already made.
      co_await never.waitFor(1h);  // ended by the cancellation below
      try {
        if (raced) {
          co_await remote.hello();
        } else {
          co_await remote.list();
        }
      } catch (const boost::system::system_error& error) {
        co_return error.code() == asio::error::operation_aborted ? "aborted" : "other";
      } catch (...) {
        // Told apart from "aborted", because a cancelled call must not look like an unreachable or
        // rejected one.
        co_return "client error";
      }
      co_return "result";
    }(remote, clock, raced));
    late.cancel();
    loop.settle();
    EXPECT_EQ(late.value(), "aborted");
  }
  EXPECT_TRUE(hub.exchanges().empty());
}

// One row for each way of calling an operation. The hub checks what arrives (op, arguments and
// timeout), and the returned text checks that the client hands back the right part of the result.
TEST_F(RemoteClientTest, OperationsSendTheirArgumentsAndExtraTimeAndReturnTheirPart) {
  // Ten minutes before 2025-01-01T00:00:00Z, hence the "2024-12-31T23:50:00Z" expected in the
  // markRead arguments.
  const Date upTo = Date(std::chrono::seconds(1735689000));
  const nlohmann::json conversation = Conversation("claude", "s1", std::nullopt, std::nullopt, upTo, {}, true).toJSON();
  const nlohmann::json poll = {{"cursor", 9}, {"events", nlohmann::json::array()}};
  const VelmoRequest answered = sampleRequest({.id = "abc123", .createdAt = upTo});
  const nlohmann::json startOptions = {{"agents", {"claude"}},
                                       {"comingLater", {"gemini", "cursor"}},
                                       {"enabled", true},
                                       {"folders", {{{"lastUsed", "2025-01-01T00:00:00Z"}, {"path", "/work"}}}}};
  const nlohmann::json started = {
      {"agent", "claude"}, {"folder", "/work"}, {"sessionID", "0e6f5f8a-3c1d-4b5e-9a7f-2d4c6b8e0f1a"}, {"startID", "start-0001"}};
  LiveTokens tokens;
  tokens.activity = "00112233445566778899aabbccddeeff";
  tokens.updatedAt = 1735689000000;
  struct Case {
    const char* name;
    // Turns the result into text, so operations with different return types fit in one table.
    std::function<asio::awaitable<std::string>(VelmoRemoteClient&)> run;  // returns what the operation gave
    nlohmann::json result;
    std::string op;
    nlohmann::json args;
    // The usual 5 s plus what the operation may need. A poll adds its wait after limiting it to 0
    // through 25: -3 becomes 0 and gives 5 s, 10 gives 15 s, and 90 becomes 25 and gives 30 s. A
    // send has 10 s, or 35 s with an image.
    std::chrono::seconds timeout;
    std::string returned;
  };
  using R = VelmoRemoteClient;
  const std::vector<Case> cases = {
      {"hello", [](R& r) -> asio::awaitable<std::string> { co_return VelmoJSON::encode((co_await r.hello()).toJSON()); },
       helloResult, "hello", nlohmann::json::object(), 5s, R"({"mac":"Desk","macID":"0a1b2c3d","version":"0.1.0"})"},
      {"hello with start options", [](R& r) -> asio::awaitable<std::string> { co_return VelmoJSON::encode((co_await r.hello()).start->toJSON()); },
       {{"mac", "Desk"}, {"version", "0.1.0"}, {"start", startOptions}}, "hello", nlohmann::json::object(), 5s,
       VelmoJSON::encode(startOptions)},
      {"start", [](R& r) -> asio::awaitable<std::string> { co_return VelmoJSON::encode((co_await r.startConversation("claude", "/work", "go", "start-0001")).toJSON()); },
       started, "start", {{"agent", "claude"}, {"clientID", "start-0001"}, {"folder", "/work"}, {"text", "go"}}, 20s,
       VelmoJSON::encode(started)},
      {"list", [](R& r) -> asio::awaitable<std::string> { co_return std::to_string((co_await r.list()).size()); },
       listResult, "list", nlohmann::json::object(), 5s, "0"},
      {"list expired", [](R& r) -> asio::awaitable<std::string> { co_return std::to_string((co_await r.list(VelmoRequest::State::expired)).size()); },
       listResult, "list", {{"state", "expired"}}, 5s, "0"},
      {"poll below 0", [](R& r) -> asio::awaitable<std::string> { co_return std::to_string((co_await r.poll(7, -3)).cursor); },
       poll, "poll", {{"cursor", 7}, {"wait", 0}}, 5s, "9"},
      {"poll past 25", [](R& r) -> asio::awaitable<std::string> { co_return std::to_string((co_await r.poll(7, 90)).cursor); },
       poll, "poll", {{"cursor", 7}, {"wait", 25}}, 30s, "9"},
      {"poll with messages", [](R& r) -> asio::awaitable<std::string> { co_return std::to_string((co_await r.pollWithMessages(7, 10, 500)).cursor); },
       poll, "poll", {{"cursor", 7}, {"messages", 500}, {"wait", 10}}, 15s, "9"},
      {"conversations", [](R& r) -> asio::awaitable<std::string> { co_return std::to_string((co_await r.listConversations()).version); },
       {{"conversations", nlohmann::json::array()}, {"version", 4}}, "conversations", nlohmann::json::object(), 5s, "4"},
      {"read", [](R& r) -> asio::awaitable<std::string> { co_return (co_await r.readConversation("claude", "s1")).sessionID(); },
       {{"conversation", conversation}}, "conversation", {{"agent", "claude"}, {"sessionID", "s1"}}, 5s, "s1"},
      {"send without images", [](R& r) -> asio::awaitable<std::string> { co_return std::string(rawValue(co_await r.sendMessage("claude", "s1", "hi", "c1", {}))); },
       {{"status", "delivered"}}, "send", {{"agent", "claude"}, {"clientID", "c1"}, {"sessionID", "s1"}, {"text", "hi"}}, 10s, "delivered"},
      {"send with an image", [](R& r) -> asio::awaitable<std::string> {
         // The three bytes 1, 2 and 3 must arrive as the base64 text "AQID" in the arguments.
         std::vector<std::vector<std::uint8_t>> images(1, std::vector<std::uint8_t>{1, 2, 3});
         co_return std::string(rawValue(co_await r.sendMessage("claude", "s1", "hi", "c1", std::move(images))));
       },
       {{"status", "queued"}}, "send", {{"agent", "claude"}, {"clientID", "c1"}, {"images", nlohmann::json::array({"AQID"})}, {"sessionID", "s1"}, {"text", "hi"}}, 35s, "queued"},
      {"forget", [](R& r) -> asio::awaitable<std::string> { co_return (co_await r.forgetConversation("claude", "s1")) ? "true" : "false"; },
       {{"forgotten", true}}, "forget", {{"agent", "claude"}, {"sessionID", "s1"}}, 5s, "true"},
      {"live tokens", [tokens](R& r) -> asio::awaitable<std::string> { co_return VelmoJSON::encode((co_await r.sendLiveTokens(tokens)).toJSON()); },
       {{"push", false}, {"stored", true}}, "liveTokens", {{"liveTokens", tokens.toJSON()}}, 5s, R"({"push":false,"stored":true})"},
      {"mark read", [upTo](R& r) -> asio::awaitable<std::string> { co_return VelmoJSON::formatDate(*co_await r.markConversationRead("claude", "s1", upTo)); },
       {{"lastReadAt", "2025-01-01T00:00:00Z"}}, "markRead", {{"agent", "claude"}, {"sessionID", "s1"}, {"upTo", "2024-12-31T23:50:00Z"}}, 5s, "2025-01-01T00:00:00Z"},
      {"mark read, none back", [upTo](R& r) -> asio::awaitable<std::string> { co_return (co_await r.markConversationRead("claude", "s1", upTo)) ? "date" : "none"; },
       nlohmann::json::object(), "markRead", {{"agent", "claude"}, {"sessionID", "s1"}, {"upTo", "2024-12-31T23:50:00Z"}}, 5s, "none"},
      {"answer", [](R& r) -> asio::awaitable<std::string> { co_return (co_await r.answer("abc123", VelmoAnswer::ack())).id; },
       {{"request", answered.toJSON()}},
       "answer", {{"answer", {{"decision", "ack"}}}, {"id", "abc123"}}, 5s, "abc123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub.forget();
    hub.on("A", Act::ok(c.result));
    VelmoRemoteClient remote = client(link("A"));
    // Some of the coroutines read captured values such as upTo after they are suspended, so the
    // table that holds the lambdas must outlive the call.
    auto call = loop.start(c.run(remote));
    ASSERT_EQ(ending(call), "result");
    EXPECT_EQ(call.value(), c.returned);
    // One host and one request: nothing is repeated, and hello does not race here.
    ASSERT_EQ(hub.exchanges().size(), 1u);
    const auto& exchange = hub.exchanges()[0];
    EXPECT_EQ(exchange.opened.op, c.op);
    // Compares the whole object, so an argument that was not given must be left out and not sent
    // as null; a plain list sends an empty object.
    EXPECT_EQ(exchange.opened.args.toJSON(), c.args);
    EXPECT_EQ(exchange.request.timeout, c.timeout);
  }
}

}  // namespace
}  // namespace velmo
