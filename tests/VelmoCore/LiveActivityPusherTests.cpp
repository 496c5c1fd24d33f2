/*
 * Drives a LiveActivityPusher on a hand-moved clock and loop, with a scripted transport in place
 * of APNs, and checks when it flushes, what it pushes and what it saves and logs. A test changes
 * the request store, the tokens or `paired`, then either calls `changed()` or has `run` listen to
 * the stores' events, and moves time with `advance`. The pusher's callbacks write into the
 * fixture's `snapshots`, `log` and `saved`, and the transport into `pushes`, where the tests read
 * the result. Since the debounce is 1 s, the effect of a change is looked for a second after it.
 */
#include "VelmoCore/LiveActivity/LiveActivityPusher.h"

#include "Platform/Time/ManualClock.h"
#include "Platform/Time/Timer.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoShared/LiveActivity/LiveActivityPayload.h"
#include "tests/Support/AsyncTestSupport.h"

#include <gmock/gmock.h>
#include "Printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>

namespace velmo {

namespace {

using namespace std::chrono_literals;
using Result = LiveActivityPushResult;
using State = LivePushStatus::State;
using Event = LiveActivityPush::Event;
using nlohmann::json;

const std::string phone = "00000000000000aa";
const std::string startToken = "00112233445566778899aabbccddeeff";
const std::string activityToken = "ffeeddccbbaa99887766554433221100";

// Records every push; answers from a script (sent when it runs out), and while `hold` is set
// keeps each send waiting until release().
class FakeTransport final : public LiveActivityTransport {
 public:
  struct Push {
    std::string token;
    json body;
    LiveActivityPushKind kind;
  };

  FakeTransport(boost::asio::any_io_executor executor, Clock& clock) : executor_(std::move(executor)), clock_(clock) {}

  using LiveActivityTransport::send;
  bool isAvailable() const override { return true; }
  // Records the push before any wait, so a test can see a held send in `pushes` while it is still
  // running.
  boost::asio::awaitable<Result> send(std::string token, std::vector<std::uint8_t> payload,
                                      LiveActivityPushKind kind) override {
    pushes.push_back(Push{std::move(token), json::parse(payload.begin(), payload.end()), kind});
    if (hold) {
      gate_ = std::make_shared<Timer>(executor_, clock_);
      // The coroutine keeps its own reference to the timer, so that its gate stays alive even if a
      // later held send replaces `gate_`.
      const auto gate = gate_;
      // Manual time does not get as far as max(), so only the cancel in release() ends this wait.
      co_await gate->waitUntil(Clock::time_point::max());
    }
    // Read after the wait: a result scripted while the send is held still counts for it.
    if (script.empty()) co_return Result::sent();
    Result next = script.front();
    script.pop_front();
    co_return next;
  }
  // Clears `hold` first, so sends that follow pass straight through, then wakes the one waiting on
  // the newest gate.
  void release() {
    hold = false;
    if (gate_) gate_->cancel();
  }

  std::vector<Push> pushes;
  std::deque<Result> script;
  bool hold = false;

 private:
  boost::asio::any_io_executor executor_;
  Clock& clock_;
  std::shared_ptr<Timer> gate_;
};

class LiveActivityPusherTest : public ::testing::Test {
 protected:
  ManualClock clock;
  testing::Loop loop;
  RequestStore store{loop.executor(), clock, 500, 500};
  ConversationStore conversations{loop.executor(), clock};
  std::shared_ptr<LiveTokenStore> tokens = std::make_shared<LiveTokenStore>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>(loop.executor(), clock);
  // What make() hands to the pusher. A test swaps it for another transport, while `transport`
  // keeps the fake's own type for reading `pushes`.
  std::shared_ptr<LiveActivityTransport> through = transport;
  // nullopt stands for pairings that cannot be read, an empty set for a readable list with no
  // phone in it. The pusher treats the two very differently.
  std::optional<std::set<std::string>> paired = std::set<std::string>{phone};
  // In place of the stores' content, when set.
  std::optional<LiveActivitySnapshot> fixed;
  // Goes up each time the pusher asks for the current state: once in an accept it stores and once
  // in a flush. The tests use it to count flushes that push nothing.
  int snapshots = 0;
  std::vector<std::string> log;
  std::vector<LivePushStatus> saved;
  // Declared last because make() reads the members above, and so that it is destroyed before the
  // members its callbacks write to.
  std::unique_ptr<LiveActivityPusher> pusher = make();

  // Takes `tokens` and `through` as they are now, so a test that replaces either has to call
  // make() again. `paired` and `fixed` are read inside the callbacks, so changing those works on
  // the pusher already made.
  std::unique_ptr<LiveActivityPusher> make(LivePushStatus status = {State::on, std::nullopt, std::nullopt, 0}) {
    return std::make_unique<LiveActivityPusher>(
        loop.executor(),
        LiveActivityPusher::Setup{
            .tokens = tokens,
            .transport = through,
            .snapshot = [this]() -> boost::asio::awaitable<LiveActivitySnapshot> {
              ++snapshots;
              co_return fixed ? *fixed
                              : LiveActivitySnapshot::make(store.list(VelmoRequest::State::pending),
                                                           conversations.list(), "abcdef01", "Desk", clock.date());
            },
            .pairedKeyIDs = [this] { return paired; },
            .initialStatus = std::move(status),
            .debounce = 1s,
            .log = [this](std::string_view line) { log.emplace_back(line); },
            .saveStatus = [this](const LivePushStatus& s) { saved.push_back(s); },
            .clock = clock,
        });
  }

  // Moves time in steps, so that what a timer starts also runs when its own time comes.
  void advance(Clock::duration span) {
    // Work already posted gets to arm its timers before time moves, so that they count from the
    // present moment.
    loop.settle();
    for (Clock::duration left = span; left > Clock::duration::zero(); left -= 100ms) {
      // The last step is whatever is left: 250 ms goes as 100, 100 and 50, and 90 ms as a single
      // step.
      clock.advance(std::min<Clock::duration>(left, 100ms));
      loop.settle();
    }
  }
  // The key id and tokens are parameters by value, so they live in the coroutine's frame. `pusher`
  // and `out` are references that the caller has to keep alive until it ends.
  static boost::asio::awaitable<void> acceptInto(LiveActivityPusher& pusher, std::string keyID, LiveTokens tokens,
                                                 std::optional<RemoteLiveTokensAck>& out) {
    out = co_await pusher.accept(std::move(keyID), std::move(tokens));
  }
  // Needs the accept to finish without the clock moving; one that still waits on something throws
  // here instead of giving a made-up answer.
  RemoteLiveTokensAck accept(LiveTokens set, const std::string& keyID = phone) {
    std::optional<RemoteLiveTokensAck> ack;
    loop.start(acceptInto(*pusher, keyID, std::move(set), ack));
    if (!ack) throw std::logic_error("accept did not finish");
    return *ack;
  }
  // Requests made here share agent, session and detail and differ in title and kind, which is how
  // a test tells which ask an alert speaks of.
  VelmoRequest ask(std::string title = "Bash", VelmoRequest::Kind kind = VelmoRequest::Kind::permission) {
    return store.create("claude", HookPayload{.session = "s1", .cwd = "/w/api", .title = title, .detail = "run it", .kind = kind},
                        3600s);
  }
  // From here on the stores' events reach the pusher by themselves. Tests that skip this call
  // `changed()` by hand.
  void running() { loop.start(pusher->run(store.events(), conversations.events())); }
  std::vector<std::string> pushedEvents() const {
    std::vector<std::string> out;
    for (const auto& push : transport->pushes) out.emplace_back(push.body["aps"]["event"].get<std::string>());
    return out;
  }
};

TEST_F(LiveActivityPusherTest, ABurstOfChangesIsOneFlushADebounceAfterItsFirst) {
  ASSERT_TRUE(accept(LiveTokens{.start = startToken, .updatedAt = 5}).stored);
  running();
  // Saved on the accept and at the run's start.
  EXPECT_EQ(saved, std::vector<LivePushStatus>(2, LivePushStatus{State::on, std::nullopt, std::nullopt, 1}));
  advance(1s);
  EXPECT_EQ(snapshots, 2);  // the accept's and the first flush's
  EXPECT_TRUE(transport->pushes.empty());

  // The asks come at 0, 90, ... 810 ms and the loop ends at 900 ms. At 990 ms nothing has been
  // flushed, at 1010 ms one flush has run. A debounce that restarted with each ask would have
  // waited until 1810 ms.
  for (int i = 0; i < 10; ++i) {
    // Nine questions named Bash and then one permission named Edit, so the alert shows which of
    // the ten it was built from.
    ask(i == 9 ? "Edit" : "Bash", i == 9 ? VelmoRequest::Kind::permission : VelmoRequest::Kind::question);
    advance(90ms);
  }
  advance(90ms);
  EXPECT_EQ(snapshots, 2);
  advance(20ms);
  EXPECT_EQ(snapshots, 3);
  ASSERT_EQ(transport->pushes.size(), 1u);
  const auto& start = transport->pushes[0];
  EXPECT_EQ(start.token, startToken);
  EXPECT_EQ(start.kind, LiveActivityPushKind::start());
  // The alert names the newest ask's agent and tool.
  EXPECT_EQ(start.body["aps"]["alert"]["body"],
            (json{{"loc-key", "VELMO_ALERT_PERMISSION"}, {"loc-args", {"claude", "Edit"}}}));
  EXPECT_EQ(start.body["aps"]["stale-date"].get<std::int64_t>() - start.body["aps"]["timestamp"].get<std::int64_t>(),
            600);
  EXPECT_EQ(pusher->currentStatus().state, State::on);
  EXPECT_EQ(pusher->currentStatus().lastPushAt, clock.date());
  EXPECT_EQ(saved.back(), pusher->currentStatus());
}

TEST_F(LiveActivityPusherTest, AcceptKeepsOnlyAPairedPhonesNewerTokensAndNeverFlushes) {
  const struct {
    std::string keyID;
    std::int64_t updatedAt;
    bool stored;
  } cases[] = {
      {"00000000000000bb", 5, false},  // not paired
      {phone, 5, true},
      {phone, 5, true},  // the same stamp again
      {phone, 4, false},
      {"00000000000000AA", 9, false},
  };
  // The cases share one token store and build on each other: stamp 5 is stored, 5 again is stored
  // again, and 4 is then older and refused. The last has the newest stamp but an upper-case id
  // that is not in the paired set.
  for (const auto& c : cases) {
    EXPECT_EQ(accept(LiveTokens{.start = startToken, .updatedAt = c.updatedAt}, c.keyID),
              (RemoteLiveTokensAck{c.stored, true}))
        << c.keyID << " " << c.updatedAt;
  }
  // One line for each accept that stored, none for the refused ones. The key id is cut to its
  // first six characters.
  EXPECT_EQ(log, std::vector<std::string>(2, "live tokens from 000000: activity=false start=true"));
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved.back().phones, 1);
  // Tokens alone do not arrange a flush; that takes a change or the run.
  EXPECT_FALSE(pusher->flushArranged());

  // Pairings that cannot be read store nothing; a hub without APNs still stores.
  paired.reset();
  // Stamp 9 is newer than the stored 5, so only the unreadable pairings can be the reason for the
  // refusal.
  EXPECT_EQ(accept(LiveTokens{.activity = activityToken, .updatedAt = 9}), (RemoteLiveTokensAck{false, true}));
  paired = std::set<std::string>{phone};
  through = std::make_shared<NoTransport>();
  // The new pusher shares the old token store. The ack's second field now says false because this
  // transport is not available, yet the tokens are kept.
  pusher = make();
  EXPECT_EQ(accept(LiveTokens{.activity = activityToken, .updatedAt = 9}), (RemoteLiveTokensAck{true, false}));
  EXPECT_EQ(log.back(), "live tokens from 000000: activity=true start=false");
}

TEST_F(LiveActivityPusherTest, EachResultSetsTheStatusItsWay) {
  const Date before = clock.date();
  // The error text is the reason APNs gave, or "HTTP 500" where the reason is only "-". The push
  // date stays `before` although the clock has moved on, since only a push that was taken changes
  // it. The phone count is 1 while the token is kept.
  const struct {
    Result result;
    LivePushStatus status;
  } cases[] = {
      {Result::throttled(), {State::error, before, "TooManyRequests", 1}},
      {Result::failed(500, "-"), {State::error, before, "HTTP 500", 1}},
      {Result::failed(400, "BadPriority"), {State::error, before, "BadPriority", 1}},
      {Result::authFailed("InvalidProviderToken"), {State::error, before, "InvalidProviderToken", 1}},
      {Result::unreachable("curl 7"), {State::error, before, "unreachable", 1}},
      // Unchanged, but for the start token that went with it.
      {Result::tokenGone("Unregistered"), {State::error, before, "earlier", 0}},
  };
  for (const auto& c : cases) {
    // A fresh token store and pusher for each case, so no failure or push of the case before has a
    // say in what this one sends.
    tokens = std::make_shared<LiveTokenStore>();
    // Starts from an error named "earlier", which shows whether a result replaces the error or
    // leaves it alone.
    pusher = make({State::error, before, "earlier", 0});
    transport->pushes.clear();
    accept(LiveTokens{.start = startToken, .updatedAt = 1});
    ask();
    transport->script = {c.result};
    pusher->changed();
    advance(1s);
    ASSERT_EQ(transport->pushes.size(), 1u) << c.status.lastError.value_or("");
    EXPECT_EQ(pusher->currentStatus(), c.status);
    EXPECT_EQ(saved.back(), c.status);
  }
  // And a push APNs takes clears the error.
  transport->script = {Result::sent()};
  tokens = std::make_shared<LiveTokenStore>();
  pusher = make({State::error, before, "TooManyRequests", 0});
  accept(LiveTokens{.start = startToken, .updatedAt = 1});
  ask();
  pusher->changed();
  advance(1s);
  EXPECT_EQ(pusher->currentStatus(), (LivePushStatus{State::on, clock.date(), std::nullopt, 1}));
}

TEST_F(LiveActivityPusherTest, AGoneActivityTokenIsDroppedAndAnEndedActivityLeavesTheLockScreen) {
  // Pending before the activity token arrives, so no push is owed for it; the wake test further
  // down has the same start and pushes nothing. Only the next ask is news.
  ask();
  accept(LiveTokens{.activity = activityToken, .start = startToken, .updatedAt = 1});
  // A new ask updates the activity at once; APNs says the activity is gone.
  ask("Edit");
  transport->script = {Result::tokenGone("Unregistered")};
  pusher->changed();
  advance(1s);
  ASSERT_EQ(pushedEvents(), std::vector<std::string>{"update"});
  EXPECT_EQ(transport->pushes[0].kind, LiveActivityPushKind::update(true));
  // Only the activity token goes. The start token and the stamp stay, so the phone can still be
  // reached.
  EXPECT_EQ(tokens->tokens(phone), (LiveTokens{.start = startToken, .updatedAt = 1}));
  // A gone token is no error: the state stays on, and no push date is set because nothing was
  // delivered.
  EXPECT_EQ(pusher->currentStatus(), (LivePushStatus{State::on, std::nullopt, std::nullopt, 1}));
  ask("Write");
  pusher->changed();
  advance(1s);
  ASSERT_EQ(transport->pushes.size(), 2u);
  // With the activity token dropped, the next ask goes to the start token instead.
  EXPECT_EQ(transport->pushes[1].token, startToken);

  // A new activity, then every ask answered: it ends with the empty content, dismissed at once.
  accept(LiveTokens{.activity = activityToken, .start = startToken, .updatedAt = 2});
  advance(10s);
  for (const auto& request : store.list(VelmoRequest::State::pending)) store.close(request.id);
  pusher->changed();
  advance(1s);
  ASSERT_EQ(transport->pushes.back().token, activityToken);
  const json& end = transport->pushes.back().body["aps"];
  EXPECT_EQ(end["event"], "end");
  EXPECT_EQ(end["content-state"], (json{{"pendingCount", 0}, {"sessions", json::array()}}));
  EXPECT_EQ(end["dismissal-date"], end["timestamp"]);
  EXPECT_EQ(transport->pushes.back().kind, LiveActivityPushKind::end());
  // The end push uses up the activity token as well, and the start token is left for the next
  // activity.
  EXPECT_EQ(tokens->tokens(phone), (LiveTokens{.start = startToken, .updatedAt = 2}));
}

// A change while a flush waits for its send arranges the next flush after it, which plans from
// what the send did: one start push, not two.
TEST_F(LiveActivityPusherTest, OneFlushAtATime) {
  accept(LiveTokens{.start = startToken, .updatedAt = 1});
  transport->hold = true;
  ask();
  pusher->changed();
  advance(1s);
  ASSERT_EQ(transport->pushes.size(), 1u);
  ask("Edit");
  pusher->changed();
  // Three debounces pass, but the flush that fell due may not run while the first one still waits
  // for its send.
  advance(3s);
  EXPECT_EQ(transport->pushes.size(), 1u);
  EXPECT_EQ(snapshots, 2);  // the accept's and the held flush's
  transport->release();
  loop.settle();
  EXPECT_EQ(snapshots, 3);  // the flush that was due ran after the held one
  advance(3s);
  // The second flush took its snapshot after the start push was known as sent, so it did not start
  // the activity again for "Edit".
  EXPECT_EQ(transport->pushes.size(), 1u);
}

// Counted from the first change: flush at 1 s, wake due at 61 s. The change at 31 s flushes at 32
// s and moves the wake to 92 s. At 91 s there is still no further flush, which the old wake would
// have brought at 62 s. The wake at 92 s only arranges a flush, and that one runs at 93 s.
TEST_F(LiveActivityPusherTest, TheEnginesWakeTimeBringsTheNextFlushADebounceLater) {
  ask();
  accept(LiveTokens{.activity = activityToken, .updatedAt = 1});
  pusher->changed();
  advance(1s);  // nothing to push; the engine looks again in 60 s
  EXPECT_TRUE(transport->pushes.empty());
  EXPECT_TRUE(pusher->wakeArmed());
  const int afterFirst = snapshots;
  advance(30s);
  pusher->changed();  // a flush in between re-arms the wake
  advance(1s);
  EXPECT_EQ(snapshots, afterFirst + 1);
  advance(59s);
  EXPECT_EQ(snapshots, afterFirst + 1);
  advance(1s);
  EXPECT_TRUE(pusher->flushArranged());
  advance(1s);
  EXPECT_EQ(snapshots, afterFirst + 2);
}

TEST_F(LiveActivityPusherTest, UnpairedPhonesArePrunedButAnUnreadablePairingsFileKeepsEveryToken) {
  accept(LiveTokens{.start = startToken, .updatedAt = 1});
  running();
  paired.reset();
  // Two flushes meet the unreadable pairings, but the log line is written once.
  for (int i = 0; i < 2; ++i) {
    pusher->changed();
    advance(1s);
  }
  EXPECT_EQ(log.back(), "live tokens: pairings.json cannot be read; tokens kept");
  EXPECT_EQ(std::count(log.begin(), log.end(), log.back()), 1);
  EXPECT_TRUE(tokens->tokens(phone));
  const int unreadableSnapshots = snapshots;

  // Now readable and empty: the phone is really unpaired, so its tokens go from the store and from
  // the engine's targets.
  paired = std::set<std::string>{};
  pusher->changed();
  advance(1s);
  EXPECT_EQ(log.back(), "live tokens dropped: pairing 000000 removed");
  EXPECT_FALSE(tokens->tokens(phone));
  EXPECT_TRUE(pusher->engine().targets().empty());
  EXPECT_EQ(snapshots, unreadableSnapshots + 1);
  EXPECT_EQ(saved.back().phones, 0);  // the count changed without a push

  paired.reset();
  pusher->changed();
  advance(1s);
  // The readable list in between makes the warning due again, hence the second line.
  EXPECT_EQ(std::count(log.begin(), log.end(), "live tokens: pairings.json cannot be read; tokens kept"), 2);
}

TEST_F(LiveActivityPusherTest, AStartWithTokensStoredSavesTheirCountAtTheFirstFlush) {
  // Put into the store behind the pusher's back, so its status still says 0 phones when the run
  // saves it. The first flush finds the one phone and saves again.
  tokens->accept(phone, LiveTokens{.start = startToken, .updatedAt = 1});
  running();
  advance(1s);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].phones, 0);
  EXPECT_EQ(saved[1].phones, 1);
  pusher->changed();
  advance(1s);
  EXPECT_EQ(saved.size(), 2u);  // nothing pushed, nothing changed: not written
}

TEST_F(LiveActivityPusherTest, ABodyPastTheLimitIsAFailedPushThatIsNotSent) {
  accept(LiveTokens{.start = startToken, .updatedAt = 1});
  LiveActivityState huge;
  // A 5000-character text in the session makes the encoded body too large for a push.
  huge.sessions = {LiveActivityState::Session{"claude", std::string(5000, 'x'),
                                              LiveActivityState::Session::Phase::working(), clock.date(), std::nullopt}};
  huge.pendingCount = 1;
  // Carries a real ask, so that there is something to start an activity for. It is set after the
  // accept, which still saw the stores' own content.
  fixed = LiveActivitySnapshot(huge, {ask()});
  pusher->changed();
  advance(1s);
  EXPECT_TRUE(transport->pushes.empty());
  EXPECT_EQ(pusher->currentStatus().state, State::error);
  EXPECT_EQ(pusher->currentStatus().lastError, "PayloadTooLarge");
  // Counted as a failure of this phone, just as if the transport had answered with one.
  EXPECT_EQ(pusher->engine().targets().at(phone).failures, 1);
}

}  // namespace
}  // namespace velmo
