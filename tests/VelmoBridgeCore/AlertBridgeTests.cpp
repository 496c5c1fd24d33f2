/*
 * Drives a whole bridge over a scripted hub and checks how it reconnects, how it winds down when
 * cancelled and how often it reads replies. A test puts one entry in source->script for each
 * connection attempt, and once they are used up the hub refuses with curl 7. The fixture's
 * reconnect wait returns at once and ends the run when waitsThatPass is spent, while the reply
 * timer moves only with advance(). A run that is still streaming has to be cancelled and the loop
 * settled before the test ends.
 */
#include "VelmoBridgeCore/Bridge/AlertBridge.h"
#include "Platform/Time/ManualClock.h"
#include "tests/VelmoBridgeCore/BridgeFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeSource;
using testing::pendingRequest;
using testing::requestEvent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using AlertBridgeTest = testing::BridgeFixture;

TEST_F(AlertBridgeTest, AHubThatRefusesIsTriedAgainOnTheLadder) {
  // Nine waits pass and the tenth fails, so there are ten attempts and ten waits: eight rungs of
  // the ladder, then 15 s twice more because the last rung repeats.
  waitsThatPass = 9;
  auto run = start();
  ASSERT_TRUE(run.done());
  std::vector<std::string> expected;
  for (const char* delay : {"0.1", "0.25", "0.5", "1", "2", "4", "8", "15", "15", "15"}) {
    expected.push_back("hub unreachable: curl 7");
    expected.push_back(std::string("reconnecting in ") + delay + " s");
  }
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(bridge->counts().hubFailures, 10);
  EXPECT_EQ(bridge->counts().connections, 0);
  EXPECT_EQ(waits.front(), 100ms);
  EXPECT_EQ(waits.back(), 15s);
}

TEST_F(AlertBridgeTest, AHubPortOfAnotherUserIsReportedAsSuchAndTriedOnTheLadder) {
  waitsThatPass = 2;
  // The last field of Peer picks the log line: true for a port known to be another user's, false
  // when the owner cannot be told. Both count as hub failures and climb the ladder like a refusal.
  source->script.push_back({.connectFailure = std::make_exception_ptr(URLError(URLError::Peer{"127.0.0.1", 4750, true}))});
  source->script.push_back({.connectFailure = std::make_exception_ptr(URLError(URLError::Peer{"127.0.0.1", 4750, false}))});
  auto run = start();
  ASSERT_TRUE(run.done());
  EXPECT_THAT(lines, ElementsAre("hub on 127.0.0.1:4750 belongs to another user; not connecting", "reconnecting in 0.1 s",
                                 "cannot tell whose hub is on 127.0.0.1:4750; not connecting", "reconnecting in 0.25 s",
                                 "hub unreachable: curl 7", "reconnecting in 0.5 s"));
  EXPECT_EQ(bridge->counts().hubFailures, 3);
  EXPECT_EQ(bridge->counts().connections, 0);
}

TEST_F(AlertBridgeTest, AStreamThatEndsStartsTheLadderAgain) {
  // The wait after the ended stream and the one after the first refusal pass; the wait of 0.5 s
  // after the second refusal ends the run.
  waitsThatPass = 2;
  source->script.push_back({.pending = {pendingRequest("aaa"), pendingRequest("bbb", VelmoRequest::Kind::notice)},
                            .all = std::vector<VelmoRequest>{}});
  auto run = start();
  // The hub lists two pending requests, but a notice is not publishable, so pending and published
  // both count one.
  EXPECT_THAT(lines, ElementsAre("hub connected: pending=1", "sync: saved=1 deleted=0 published=1 left=0"));
  EXPECT_EQ(bridge->counts().connections, 1);

  // Finishing without an exception is an orderly end: it logs its own line and is no hub failure,
  // so the two failures counted below are the two refusals.
  source->feed->finish();
  loop.settle();
  ASSERT_TRUE(run.done());
  EXPECT_THAT(lines, ElementsAre("hub connected: pending=1", "sync: saved=1 deleted=0 published=1 left=0", "hub stream ended", "reconnecting in 0.1 s",
                                 "hub unreachable: curl 7", "reconnecting in 0.25 s", "hub unreachable: curl 7",
                                 "reconnecting in 0.5 s"));
  EXPECT_EQ(bridge->counts().hubFailures, 2);
}

TEST_F(AlertBridgeTest, AStreamThatFailsCountsAHubFailureAndWaitsTheFirstDelay) {
  waitsThatPass = 1;
  source->script.push_back({.pending = {}, .all = std::nullopt});
  // The second attempt fails while reading the pending list, after its stream was opened. It must
  // not count as a connection or reset the ladder, which is why the wait after it is 0.25 s and
  // not 0.1 s again.
  source->script.push_back({.pendingFailure = std::make_exception_ptr(URLError(52))});
  auto run = start();
  // A failing full list still connects.
  EXPECT_THAT(lines, ElementsAre("hub connected: pending=0"));

  source->feed->finish(std::make_exception_ptr(URLError(28)));
  loop.settle();
  ASSERT_TRUE(run.done());
  EXPECT_THAT(lines, ElementsAre("hub connected: pending=0", "hub unreachable: curl 28", "reconnecting in 0.1 s",
                                 "hub unreachable: curl 52", "reconnecting in 0.25 s"));
  // One failure is the stream that broke with 28, the other the pending list that broke with 52.
  EXPECT_EQ(bridge->counts().hubFailures, 2);
  EXPECT_EQ(bridge->counts().connections, 1);
  // The stream of a connection whose pending list failed was dropped.
  EXPECT_FALSE(source->feed->yield(SSEItem::comment("ping")));
}

TEST_F(AlertBridgeTest, CancellingDuringAReconnectWaitEndsWithoutAnotherLine) {
  bridge.emplace(loop.executor(), [&] {
    AlertBridge::Setup s = setup();
    // The fixture's own sleep returns at once, so there would be no moment to cancel in. A sleep
    // on the manual clock stays suspended here, since nothing advances that clock.
    s.sleep = clockSleep(clock);
    return s;
  }());
  auto run = loop.start(bridge->run());
  ASSERT_THAT(lines, ElementsAre("hub unreachable: curl 7", "reconnecting in 0.1 s"));
  run.cancel();
  loop.settle();
  EXPECT_TRUE(run.done());
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(AlertBridgeTest, CancellingWhileStreamingEndsTheStreamAndItsTasks) {
  source->script.push_back({.pending = {}, .all = std::vector<VelmoRequest>{}});
  auto run = start();
  source->feed->yield(SSEItem::comment("connected"));
  loop.settle();
  ASSERT_FALSE(run.done());
  run.cancel();
  loop.settle();
  ASSERT_TRUE(run.done());
  // Cancelling logs the end of the stream like an ordinary end, but no reconnect wait may follow
  // it.
  EXPECT_EQ(lines.back(), "hub stream ended");
  EXPECT_TRUE(waits.empty());
  // The pump stopped reading the hub's stream, and the reply timer waits no more.
  EXPECT_FALSE(source->feed->yield(SSEItem::comment("ping")));
  EXPECT_EQ(clock.waiting(), 0u);
}

// Reply reads after the connection's own, once `span` has passed in ticks.
std::int64_t readsAfter(AlertBridgeTest& test, Clock::duration span) {
  // The count runs from the start of the bridge, so a second call returns the total so far and not
  // the reads of its own span. With a request pending, 8 s give 4 and a further 2 s give 5.
  test.advance(span);
  return test.bridge->counts().replyReads - 1;
}

Conversation conversing(Date updatedAt) {
  return Conversation("claude", "s1", std::nullopt, std::nullopt, updatedAt, {}, true);
}

// Three intervals show in the counts: 2 s with a request pending, 10 s when the user is away and
// conversing, and 60 s otherwise. A pending request wins over the other conditions, even with the
// idle time unknown or the conversation too old.
TEST_F(AlertBridgeTest, TheReplyIntervalFollowsPendingRequestsAwayTimeAndConversations) {
  struct Case {
    const char* name;
    std::optional<double> idle;
    std::vector<VelmoRequest> pending;
    std::chrono::seconds updatedAgoAtTenSeconds;  // of a conversation that can take messages
    // Whether the reads after the connection's own have begun once ten seconds are over.
    bool readByTenSeconds;
  };
  const std::vector<Case> cases = {
      {"not idle long enough", 59.9, {}, 0s, false},
      {"away and conversing", 60.0, {}, 0s, true},
      {"updated at the edge of the window", 60.0, {}, 1800s, true},
      {"updated past the window", 60.0, {}, 1801s, false},
      {"idle time unknown", std::nullopt, {}, 0s, false},
      {"pending, not away", std::nullopt, {pendingRequest("aaa")}, 0s, true},
      {"pending, conversation too old", 60.0, {pendingRequest("aaa")}, 1801s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    idle = c.idle;
    // The clock runs on from case to case, so the time is set relative to now. Ten seconds are
    // added so that the conversation has exactly the stated age at the tenth second: 1800 s is
    // still inside the window, 1801 s is not.
    const Date updatedAt = clock.date() + 10s - c.updatedAgoAtTenSeconds;
    source->script.push_back(
        {.pending = c.pending, .all = c.pending, .conversations = std::vector<Conversation>{conversing(updatedAt)}});
    auto run = start();
    ASSERT_EQ(bridge->counts().replyReads, 1) << "the connection reads once";
    EXPECT_EQ(readsAfter(*this, 8s), c.pending.empty() ? 0 : 4);
    EXPECT_EQ(readsAfter(*this, 2s), c.readByTenSeconds ? (c.pending.empty() ? 1 : 5) : 0);
    // 8 s, 2 s and these 50 s make up the full 60 s, at which the first timed read is due.
    if (c.pending.empty() && !c.readByTenSeconds) {
      EXPECT_EQ(readsAfter(*this, 50s), 1) << "the idle interval";
    }
    run.cancel();
    loop.settle();
    // The next start() replaces the bridge in place, so the coroutine running on the old one has
    // to be finished first.
    ASSERT_TRUE(run.done());
  }
}

TEST_F(AlertBridgeTest, RequestEventsKeepThePendingSetThatTheTimerReads) {
  // With the idle time unknown the user never counts as away, so only a pending request can bring
  // a read within two seconds.
  idle = std::nullopt;
  source->script.push_back({.pending = {}, .all = std::vector<VelmoRequest>{}});
  auto run = start();
  const auto readsInTwoSeconds = [this] {
    const std::int64_t before = bridge->counts().replyReads;
    advance(2s);
    return bridge->counts().replyReads - before;
  };
  EXPECT_EQ(readsInTwoSeconds(), 0);

  // Not publishable: a notice, a request that is no longer pending, an id the cloud cannot name,
  // a pending request in an event of a kind the bridge does not know.
  VelmoRequest answered = pendingRequest("ccc");
  answered.state = VelmoRequest::State::answered;
  for (const VelmoRequest& request : {pendingRequest("bbb", VelmoRequest::Kind::notice), answered, pendingRequest("Bad.Id")}) {
    source->feed->yield(requestEvent("request.created", request));
  }
  source->feed->yield(requestEvent("request.updated", pendingRequest("ddd")));
  source->feed->yield(SSEItem::comment("ping"));
  // A payload that does not parse is passed over without ending the stream; the events sent after
  // it still take effect.
  source->feed->yield(SSEItem::event("request.created", "not json"));
  loop.settle();
  EXPECT_EQ(readsInTwoSeconds(), 0);

  source->feed->yield(requestEvent("request.created", pendingRequest("aaa")));
  loop.settle();
  EXPECT_EQ(readsInTwoSeconds(), 1) << "a pending request shortens the wait at the next tick";
  // Resolving an id that is not in the set leaves aaa pending, so the short interval goes on.
  source->feed->yield(requestEvent("request.resolved", pendingRequest("zzz")));
  loop.settle();
  EXPECT_EQ(readsInTwoSeconds(), 1);
  // This empties the set, and the interval is long again from the next tick.
  source->feed->yield(requestEvent("request.resolved", pendingRequest("aaa")));
  loop.settle();
  EXPECT_EQ(readsInTwoSeconds(), 0);
  run.cancel();
  loop.settle();
}

TEST_F(AlertBridgeTest, WithoutAReplyStoreThereAreNoTicksAndNoReplyReads) {
  withReplies = false;
  source->script.push_back({.pending = {pendingRequest("aaa")}, .all = std::vector<VelmoRequest>{}});
  auto run = start();
  advance(60s);
  EXPECT_EQ(bridge->counts().replyReads, 0);
  // No timer is armed at all, rather than one that ticks and finds nothing to do.
  EXPECT_EQ(clock.waiting(), 0u);
  run.cancel();
  loop.settle();
  EXPECT_TRUE(run.done());
}

TEST(AlertBridgeStatics, DescribeDelayWritesWholeSecondsAsIntegers) {
  std::vector<std::string> described;
  for (const Clock::duration delay : reconnectDelays) described.push_back(AlertBridge::describeDelay(delay));
  EXPECT_THAT(described, ElementsAreArray({"0.1 s", "0.25 s", "0.5 s", "1 s", "2 s", "4 s", "8 s", "15 s"}));
  EXPECT_EQ(AlertBridge::describeDelay(1500ms), "1.5 s");
  EXPECT_EQ(AlertBridge::describeDelay(0s), "0 s");
}

TEST(AlertBridgeStatics, ConversingNeedsAConversationThatCanTakeMessages) {
  // The date is arbitrary; the checks depend only on how far a conversation's time lies from it.
  const Date now = testing::date(1'000'000);
  Conversation readOnly("gemini", "s", std::nullopt, std::nullopt, now, {}, true);
  Conversation closed = conversing(now);
  closed.canSend = false;
  EXPECT_FALSE(AlertBridge::isConversing(std::vector{readOnly, closed}, true, now));
  EXPECT_TRUE(AlertBridge::isConversing(std::vector{readOnly, conversing(now + 60s)}, true, now)) << "updated later";
  // The flag overrules the list: when it is false, even a conversation updated just now does not
  // count.
  EXPECT_FALSE(AlertBridge::isConversing(std::vector{conversing(now)}, false, now));
  EXPECT_FALSE(AlertBridge::isConversing({}, true, now));
}

}  // namespace
}  // namespace velmo
