/*
 * Exercises the engine that decides which Live Activity pushes go to which phone. The engine has
 * no clock and no network: plan() takes the phones' tokens, a snapshot and the time, and returns
 * pushes plus the moment to look again, and record() feeds back the result of each push. Between
 * the calls it keeps one target per phone with what the phone shows, the asks already seen, the
 * last sending and any back-off. A push changes what counts as shown only once its result is
 * recorded, so the tests plan first and record after.
 */
#include "VelmoCore/LiveActivity/LiveActivityPushEngine.h"
#include "VelmoShared/LiveActivity/LiveActivityPayload.h"
#include "tests/Support/SampleRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {

// GoogleTest finds this by argument-dependent lookup, so it has to be in velmo itself and not in
// the unnamed namespace below.
inline void PrintTo(const LiveActivityState& state, std::ostream* out) { *out << state.toJSON().dump(); }

namespace {

using testing::sampleRequest;

using namespace std::chrono_literals;
using Engine = LiveActivityPushEngine;
using Event = LiveActivityPush::Event;
using Result = LiveActivityPushResult;

const Date t0 = Date(1'800'000'000s);
// phoneA sorts before phoneB, which the test of the planning order relies on.
const std::string phoneA = "000000000000000a";
const std::string phoneB = "000000000000000b";
const std::string activityToken = "aaaaaaaaaaaaaaaa";
const std::string startToken = "bbbbbbbbbbbbbbbb";

// The creation time matters when several asks are new at once: the latest becomes the trigger.
VelmoRequest ask(std::string id, Date createdAt = t0) {
  return sampleRequest({.id = std::move(id), .createdAt = createdAt});
}

// A snapshot whose content is one session titled `title`, or nothing for an empty title.
LiveActivitySnapshot snapshot(const std::string& title, std::vector<VelmoRequest> pending = {}) {
  // Without content there can still be pending asks, which the test with two Macs uses.
  if (title.empty()) return LiveActivitySnapshot(std::nullopt, std::move(pending));
  LiveActivityState state;
  state.sessions = {LiveActivityState::Session{"claude", title, LiveActivityState::Session::Phase::working(), t0,
                                               LiveAsk(LiveAsk::Kind::command, "make")}};
  // The count is part of the state, so another pending ask changes the content even under the same
  // title.
  state.pendingCount = static_cast<std::int64_t>(pending.size());
  return LiveActivitySnapshot(state, std::move(pending));
}

LiveTokens withActivity(std::optional<std::int64_t> macs = std::nullopt) {
  return LiveTokens{.activity = activityToken, .updatedAt = 1, .macs = macs};
}
LiveTokens withStart() { return LiveTokens{.start = startToken, .updatedAt = 1}; }

class LiveActivityPushEngineTest : public ::testing::Test {
 protected:
  Engine engine;
  // The usual case is one phone with a running activity. Tests about starting one replace the map.
  std::map<std::string, LiveTokens> tokens{{phoneA, withActivity()}};

  Engine::Plan plan(const LiveActivitySnapshot& s, Date now) { return engine.plan(tokens, s, now); }

  // Plans, expects exactly one push, and records its result.
  Engine::Planned pushOnce(const LiveActivitySnapshot& s, Date now, const Result& result = Result::sent()) {
    // The expectation does not stop the test, so the empty case returns early and nothing indexes
    // an empty list.
    const auto p = plan(s, now);
    EXPECT_EQ(p.pushes.size(), 1u);
    if (p.pushes.empty()) return {};
    engine.record(p.pushes[0], result, now);
    return p.pushes[0];
  }

  // at() throws for a phone without a target, so a check cannot create one by looking.
  const Engine::Target& target(const std::string& keyID = phoneA) { return engine.targets().at(keyID); }
};

TEST_F(LiveActivityPushEngineTest, AFirstSeenPhoneGetsATargetAndNoPush) {
  // The first look only sets the baseline: the content counts as shown and r1 as seen, so neither
  // causes a push.
  const auto first = plan(snapshot("one", {ask("r1")}), t0);
  EXPECT_TRUE(first.pushes.empty());
  EXPECT_EQ(first.wake, t0 + 60s);
  EXPECT_EQ(target().pendingIDs, (std::set<std::string>{"r1"}));
  EXPECT_EQ(target().shown, snapshot("one", {ask("r1")}).state());
  EXPECT_EQ(target().activityToken, activityToken);

  // Nothing changed: no push, but a look again within a minute.
  const auto again = plan(snapshot("one", {ask("r1")}), t0 + 30s);
  EXPECT_TRUE(again.pushes.empty());
  // The minute runs from this look, at 30 s, and so ends at 90 s.
  EXPECT_EQ(again.wake, t0 + 90s);

  // Without an activity there is nothing to look at.
  tokens = {{phoneB, withStart()}};
  const auto startOnly = plan(snapshot("one", {ask("r1")}), t0);
  EXPECT_TRUE(startOnly.pushes.empty());
  EXPECT_FALSE(startOnly.wake);
  EXPECT_EQ(engine.targets().size(), 1u);  // phone A has no tokens any more

  tokens.clear();
  EXPECT_EQ(plan(snapshot("one"), t0), Engine::Plan{});
  EXPECT_TRUE(engine.targets().empty());
}

TEST_F(LiveActivityPushEngineTest, ChangesWaitForTheMinimumIntervalUnlessAnAskIsNew) {
  plan(snapshot("one"), t0);
  // Nothing has been sent to this phone yet, so no interval holds the change back.
  const auto first = pushOnce(snapshot("two"), t0 + 10s);
  EXPECT_EQ(first.event, Event::update);
  EXPECT_EQ(first.priority, 5);
  EXPECT_FALSE(first.trigger);
  EXPECT_EQ(target().lastSent, t0 + 10s);
  EXPECT_EQ(target().shown, snapshot("two").state());

  // The last push went out at 10 s and the minimum interval is 5 s, so at 12 s the change is held
  // until 15 s.
  const auto held = plan(snapshot("three"), t0 + 12s);
  EXPECT_TRUE(held.pushes.empty());
  EXPECT_EQ(held.wake, t0 + 15s);

  // A new ask does not wait for the interval and raises the priority from 5 to 10. Both asks are
  // new, and the one created later is the trigger.
  const auto urgent = plan(snapshot("three", {ask("old", t0), ask("new", t0 + 1s)}), t0 + 12s);
  ASSERT_EQ(urgent.pushes.size(), 1u);
  const auto& push = urgent.pushes[0];
  EXPECT_EQ(push.priority, 10);
  EXPECT_EQ(push.token, activityToken);
  EXPECT_EQ(push.trigger->id, "new");
  EXPECT_EQ(push.pendingIDs, (std::set<std::string>{"new", "old"}));
  EXPECT_EQ(push.shown, push.state);
  // A planned push leaves the target as it was until its result comes.
  EXPECT_EQ(target().pendingIDs, std::set<std::string>{});
  EXPECT_EQ(target().shown, snapshot("two").state());

  // The urgent push was never recorded, so the interval still counts from 10 s. The push is
  // allowed at exactly 15 s.
  EXPECT_EQ(plan(snapshot("three"), t0 + 15s).pushes.size(), 1u);
}

TEST_F(LiveActivityPushEngineTest, EndsAnEmptiedActivityUnlessItShowsOtherMacs) {
  plan(snapshot("one"), t0);
  pushOnce(snapshot("two"), t0 + 10s);

  // Ending an activity keeps to the minimum interval too: 10 s + 5 s.
  const auto soon = plan(snapshot(""), t0 + 13s);
  EXPECT_TRUE(soon.pushes.empty());
  EXPECT_EQ(soon.wake, t0 + 15s);

  // With two Macs on the activity, this one having nothing to show is no reason to end it. The ask
  // r9 still counts as seen.
  tokens[phoneA] = withActivity(2);
  const auto shared = plan(snapshot("", {ask("r9")}), t0 + 20s);
  EXPECT_TRUE(shared.pushes.empty());
  EXPECT_EQ(target().pendingIDs, (std::set<std::string>{"r9"}));

  tokens[phoneA] = withActivity(1);
  const auto ended = plan(snapshot(""), t0 + 20s);
  ASSERT_EQ(ended.pushes.size(), 1u);
  EXPECT_EQ(ended.pushes[0].event, Event::end);
  EXPECT_EQ(ended.pushes[0].priority, 5);
  EXPECT_EQ(ended.pushes[0].state, LiveActivityPayload::emptyState());
  EXPECT_FALSE(ended.pushes[0].shown);
  // After the end its token is of no more use: record() returns it to the caller and clears it in
  // the target.
  EXPECT_EQ(engine.record(ended.pushes[0], Result::sent(), t0 + 20s), activityToken);
  EXPECT_FALSE(target().activityToken);
  EXPECT_FALSE(target().shown);
}

TEST_F(LiveActivityPushEngineTest, StartsForANewAskAndNotAgainWithinTheCooldown) {
  tokens = {{phoneA, withStart()}};
  plan(snapshot("one"), t0);
  // A start token alone is not enough; without a new ask nothing is started.
  EXPECT_TRUE(plan(snapshot("one"), t0 + 1s).pushes.empty());

  const auto start = pushOnce(snapshot("one", {ask("r1")}), t0 + 2s);
  EXPECT_EQ(start.event, Event::start);
  EXPECT_EQ(start.token, startToken);
  EXPECT_EQ(start.priority, 10);
  EXPECT_EQ(start.trigger->id, "r1");
  EXPECT_EQ(target().startedAt, t0 + 2s);
  // The start was sent, but until the phone reports an activity token nothing is taken as shown.
  EXPECT_FALSE(target().shown);

  // The start went out at 2 s and the cooldown lasts 600 s, so at 601 s, after 599 s, r2 starts
  // nothing. It is marked as seen all the same and cannot trigger a start later.
  EXPECT_TRUE(plan(snapshot("one", {ask("r1"), ask("r2", t0 + 1s)}), t0 + 601s).pushes.empty());
  EXPECT_EQ(target().pendingIDs, (std::set<std::string>{"r1", "r2"}));  // seen for good

  // At 602 s the cooldown is over. Of the three asks just r3 is new, so it is the trigger.
  const auto again = plan(snapshot("one", {ask("r1"), ask("r2", t0 + 1s), ask("r3", t0 + 2s)}), t0 + 602s);
  ASSERT_EQ(again.pushes.size(), 1u);
  EXPECT_EQ(again.pushes[0].trigger->id, "r3");
}

TEST_F(LiveActivityPushEngineTest, PhonesArePlannedInKeyOrder) {
  tokens = {{phoneB, withActivity()}, {phoneA, withActivity()}};
  plan(snapshot("one"), t0);
  const auto both = plan(snapshot("two"), t0 + 1s);
  ASSERT_EQ(both.pushes.size(), 2u);
  EXPECT_EQ(both.pushes[0].keyID, phoneA);
  EXPECT_EQ(both.pushes[1].keyID, phoneB);
}

TEST_F(LiveActivityPushEngineTest, FailuresBackOffUntilASuccess) {
  plan(snapshot("one"), t0);
  // The waits grow with each failure in a row and stop growing at 600 s. The kinds of failure are
  // mixed on purpose, since all of them climb the same ladder.
  const std::chrono::seconds expected[] = {30s, 60s, 120s, 300s, 600s, 600s};
  Date now = t0 + 1s;
  const Result failures[] = {Result::failed(500, "-"), Result::unreachable("curl 7"), Result::throttled(),
                             Result::authFailed("Forbidden"), Result::failed(503, "-"), Result::throttled()};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // Each round has another title, so there is always a change to send. The retry falls exactly
    // on the end of the back-off: the first failure at 1 s waits 30 s, and the second push goes at
    // 31 s.
    pushOnce(snapshot("changed " + std::to_string(i)), now, failures[i]);
    EXPECT_EQ(target().backoffUntil, now + expected[i]) << i;
    EXPECT_EQ(target().failures, static_cast<std::int64_t>(i + 1));
    // Nothing goes out before the back-off ends, and the pass wakes then.
    const auto waiting = plan(snapshot("other"), now + expected[i] - 1s);
    EXPECT_TRUE(waiting.pushes.empty());
    EXPECT_EQ(waiting.wake, now + expected[i]);
    now += expected[i];
  }
  pushOnce(snapshot("back"), now);
  EXPECT_EQ(target().failures, 0);
  EXPECT_FALSE(target().backoffUntil);

  // This is a copy, because target() returns a reference that would follow the change being looked
  // for.
  const auto before = target();
  // Ten seconds after the success, past the minimum interval, so a push is due.
  const auto planned = plan(snapshot("again"), now + 10s).pushes.at(0);
  // A result of notConfigured counts neither as sent nor as failed, so the target stays as it was.
  EXPECT_EQ(engine.record(planned, Result::notConfigured(), now + 10s), std::nullopt);
  EXPECT_EQ(target(), before);
}

TEST_F(LiveActivityPushEngineTest, DeadTokensAreHandedBack) {
  tokens = {{phoneA, LiveTokens{.activity = activityToken, .start = startToken, .updatedAt = 1}}};
  plan(snapshot("one"), t0);
  const auto update = plan(snapshot("two"), t0 + 1s).pushes.at(0);
  // The dead token is returned so that the caller can drop it. The target also forgets what was
  // shown, since that activity can no longer be reached.
  EXPECT_EQ(engine.record(update, Result::tokenGone("Unregistered"), t0 + 1s), activityToken);
  EXPECT_FALSE(target().activityToken);
  EXPECT_FALSE(target().shown);

  tokens = {{phoneA, withStart()}};
  const auto start = plan(snapshot("two", {ask("r1")}), t0 + 2s).pushes.at(0);
  ASSERT_EQ(start.event, Event::start);
  const auto before = target();
  // A dead start token is returned as well, but the target does not change: no start is noted and
  // no failure is counted.
  EXPECT_EQ(engine.record(start, Result::tokenGone("BadDeviceToken"), t0 + 2s), startToken);
  EXPECT_EQ(target(), before);

  // A result for a phone without a target is dropped and must not bring a target into being.
  Engine::Planned stranger = start;
  stranger.keyID = phoneB;
  EXPECT_EQ(engine.record(stranger, Result::sent(), t0 + 3s), std::nullopt);
  EXPECT_FALSE(engine.targets().contains(phoneB));
}

TEST_F(LiveActivityPushEngineTest, NewTokensReplaceWhatThePhoneShows) {
  const auto s = snapshot("one", {ask("r1")});
  // Tokens may arrive before any plan. The new target takes r1 as seen, which is why only r2
  // triggers the start below.
  engine.tokensChanged(phoneA, withStart(), s);
  EXPECT_EQ(target().shown, s.state());  // made, even without an activity
  EXPECT_FALSE(target().activityToken);

  tokens = {{phoneA, withStart()}};
  const auto start = plan(snapshot("one", {ask("r1"), ask("r2")}), t0).pushes.at(0);
  engine.record(start, Result::sent(), t0);
  EXPECT_EQ(target().startedAt, t0);
  // The first activity token after a start means the phone has its activity. The current snapshot
  // is taken as shown, r3 included, so no push follows for it, and the start time is cleared.
  engine.tokensChanged(phoneA, withActivity(), snapshot("two", {ask("r1"), ask("r2"), ask("r3")}));
  EXPECT_EQ(target().activityToken, activityToken);
  EXPECT_EQ(target().shown, snapshot("two", {ask("r1"), ask("r2"), ask("r3")}).state());
  EXPECT_EQ(target().pendingIDs, (std::set<std::string>{"r1", "r2", "r3"}));
  EXPECT_FALSE(target().startedAt);

  const auto unchanged = target();
  // The same activity token again changes nothing, so "three" is not mistaken for content the
  // phone already has.
  engine.tokensChanged(phoneA, withActivity(), snapshot("three"));
  EXPECT_EQ(target(), unchanged);

  // Losing the activity token clears what was shown, although a new target above was given a shown
  // state without one.
  engine.tokensChanged(phoneA, withStart(), snapshot("three"));
  EXPECT_FALSE(target().shown);
  EXPECT_FALSE(target().activityToken);

  engine.forget(phoneA);
  EXPECT_TRUE(engine.targets().empty());
}

TEST_F(LiveActivityPushEngineTest, AnotherActivityTokenKeepsWhatIsShown) {
  plan(snapshot("one"), t0);
  // Here the new token is noticed by plan() and not announced through tokensChanged. It replaces
  // the old one, and as the content is the same nothing is sent.
  tokens[phoneA] = LiveTokens{.activity = "cccccccccccccccc", .updatedAt = 2};
  EXPECT_TRUE(plan(snapshot("one"), t0 + 1s).pushes.empty());
  EXPECT_EQ(target().activityToken, "cccccccccccccccc");
  EXPECT_EQ(target().shown, snapshot("one").state());
}

}  // namespace
}  // namespace velmo
