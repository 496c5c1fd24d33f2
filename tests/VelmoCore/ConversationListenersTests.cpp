// The conversation store's listeners, leases, sweep and kept messages, on a manual clock.

#include "tests/VelmoCore/ConversationStoreFixture.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Outcome = ConversationStore::ListenOutcome;
using HandOver = ConversationStore::HandOver;

// Adds short ways to wait, to keep a phone message and to look one up. The clock moves only when a
// test advances it, so timeouts, leases and queue ages can be checked to the second.
class ConversationListenersTest : public ConversationStoreTest {
 protected:
  // Starts the wait on the loop and hands back its handle. The listener is registered by the time
  // this returns, so tests can check isListening() without settling first. Pass std::nullopt as
  // the id for a listener that cannot say goodbye.
  Spawned<Outcome> listen(std::string_view session = "s1", Clock::duration timeout = 60s,
                          std::optional<std::string> listenerID = "L1", std::string_view agent = "claude") {
    return loop.start(store->listen(agent, session, timeout, std::move(listenerID)));
  }
  // A phone message recorded as the sender records one it keeps.
  std::string kept(std::string_view text, std::string_view session = "s1") {
    // Records the message as queued and then enqueues its text under the same id. That shared id
    // is what lets a later take, drop or expiry update the delivery of the stored message. The
    // check below is an EXPECT because ASSERT cannot be used in a function that returns a value.
    const std::string id = phone(text, State::queued, session)->id();
    EXPECT_TRUE(store->enqueue("claude", session, std::string(text), id));
    return id;
  }
  // The result points into held_, which the next call replaces. Use it before calling message()
  // again, and fetch it anew after the store has changed.
  const ConversationMessage& message(const std::string& id, std::string_view session = "s1") {
    held_ = stored(session);
    for (const ConversationMessage& m : held_.messages) {
      if (m.id() == id) return m;
    }
    // There is no message to refer to, so the exception fails the test instead of returning a
    // reference to nothing.
    throw std::logic_error("no such message");
  }

 private:
  // Holds the snapshot that message() searched, so that the reference it returns outlives the
  // call. The empty conversation is only a starting value.
  Conversation held_ = Conversation("", "", std::nullopt, std::nullopt, Date{}, {}, false);
};

// MARK: Listeners

TEST_F(ConversationListenersTest, APhoneMessageEndsTheWaitAndTheSessionStopsListening) {
  // A listening state is shown on a conversation, so most tests here record a reply first to have
  // one.
  reply("hi");
  const Date start = clock.date();
  auto waiting = listen();
  EXPECT_FALSE(waiting.done());
  EXPECT_TRUE(store->isListening("claude", "s1"));
  EXPECT_EQ(stored().listening, true);
  EXPECT_EQ(stored().listeningAt, start);

  // Moves the clock so that listeningAt can be seen to change from the start of the wait to the
  // moment it ended.
  advance(5s);
  // A waiting listener gets the text directly and unchanged, spaces and line break included, and
  // nothing goes to the queue.
  EXPECT_EQ(store->deliverOrKeep("claude", "s1", " hi there\n"), HandOver::delivered);
  loop.settle();
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(waiting.value(), Outcome::message(" hi there\n"));
  EXPECT_FALSE(store->isListening("claude", "s1"));
  EXPECT_EQ(stored().listening, false);
  EXPECT_EQ(stored().listeningAt, clock.date());
  // Nobody waits now, and a conversation-less session keeps nothing.
  EXPECT_FALSE(store->deliver("claude", "s1", "again"));
  // With neither a listener nor a conversation there is no place for the text, so it is refused
  // rather than kept.
  EXPECT_EQ(store->deliverOrKeep("claude", "unknown", "hi"), HandOver::refused);
  // The wait's 60 s timer has to go with it, or it would still be pending on the clock here.
  EXPECT_EQ(clock.waiting(), 0u);
}

// An agent may poll again before its last poll has ended. The newer wait takes over, and since the
// session is listening before and after, observers must see no change.
TEST_F(ConversationListenersTest, ASecondListenReplacesTheFirstWithoutAChange) {
  reply("hi");
  auto first = listen("s1", 60s, "L1");
  const Date since = clock.date();
  advance(1s);
  // Subscribes only after the first listen, so that its announcement is not among the events
  // checked below.
  auto events = store->events();
  auto second = listen("s1", 60s, "L2");
  ASSERT_TRUE(first.done());
  EXPECT_EQ(first.value(), Outcome::cancelled());
  EXPECT_FALSE(second.done());
  EXPECT_EQ(stored().listening, true);
  // The date stays that of the first listen, although the second came a second later.
  EXPECT_EQ(stored().listeningAt, since);
  EXPECT_THAT(this->waiting(events), IsEmpty());
  // The replaced wait's own deadline and goodbye leave the new one alone.
  advance(59s);
  // By now 60 s have passed since the first listen, its whole timeout, while the second has one
  // second left. The goodbye carries L1, which no longer matches the listener in place.
  store->leave("claude", "s1", "L1");
  EXPECT_FALSE(second.done());
  EXPECT_TRUE(store->isListening("claude", "s1"));
}

// An agent that polls is briefly without a wait between two polls. The lease bridges that gap, so
// the conversation keeps showing as listening until the grace has run out.
TEST_F(ConversationListenersTest, ATimedOutWaitLeavesALeaseThatTheSweepEndsAfterNinetySeconds) {
  reply("hi");
  auto waiting = listen("s1", 10s);
  advance(10s);
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(waiting.value(), Outcome::timedOut());
  const Date leasedAt = clock.date();
  // The two answers differ during a lease: nobody is there to take a message, yet the conversation
  // still shows as listening.
  EXPECT_FALSE(store->isListening("claude", "s1"));
  EXPECT_EQ(stored().listening, true);

  // A poll within the grace takes over the lease without a change; its timeout leases again.
  advance(30s);
  auto again = listen("s1", 10s);
  // Still the start of the first wait, 10 s before its timeout. Neither the timeout nor the new
  // poll has touched the date.
  EXPECT_EQ(stored().listeningAt, leasedAt - 10s);
  advance(10s);
  ASSERT_TRUE(again.done());
  const Date renewed = clock.date();

  // The grace counts from the second timeout, so the first lease no longer matters. The sweep ends
  // a lease only when it is older than the grace, not when it is exactly as old.
  advance(ConversationStore::listenerGrace);
  store->sweepListeners();
  EXPECT_EQ(stored().listening, true);  // exactly 90 s old
  advance(1s);
  store->sweepListeners();
  EXPECT_EQ(stored().listening, false);
  // The end is dated when the last wait timed out, not when the sweep noticed it 91 s later.
  EXPECT_EQ(stored().listeningAt, renewed);
}

TEST_F(ConversationListenersTest, AGoodbyeEndsOnlyTheListenerOrLeaseThatCarriesItsID) {
  reply("hi");
  auto waiting = listen("s1", 60s, "L1");
  // A goodbye may come from a listener that has since been replaced, so one with another id must
  // leave the wait running.
  store->leave("claude", "s1", "other");
  EXPECT_FALSE(waiting.done());
  advance(2s);
  store->leave("claude", "s1", "L1");
  loop.settle();
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(waiting.value(), Outcome::cancelled());
  EXPECT_EQ(stored().listening, false);
  EXPECT_EQ(stored().listeningAt, clock.date());

  // A lease ends with the time its wait ended, not the goodbye's.
  auto leased = listen("s1", 5s, "L2");
  advance(5s);
  const Date leasedAt = clock.date();
  advance(20s);
  // L1 belonged to the earlier wait, so its goodbye does not touch the lease that L2 left behind.
  store->leave("claude", "s1", "L1");
  EXPECT_EQ(stored().listening, true);
  store->leave("claude", "s1", "L2");
  EXPECT_EQ(stored().listening, false);
  EXPECT_EQ(stored().listeningAt, leasedAt);

  // A lease without an id takes no goodbye; the sweep ends it.
  auto anonymous = listen("s1", 5s, std::nullopt);
  advance(5s);
  store->leave("claude", "s1", "");
  EXPECT_EQ(stored().listening, true);
}

TEST_F(ConversationListenersTest, AGoneCallerOrADroppedWaitEndsCancelledAndLateTimeoutsAreHarmless) {
  reply("hi");
  auto waiting = listen("s1", 10s);
  // Stands for a caller that has gone away in the middle of its wait. Unlike a timeout, this
  // leaves no lease, and listening ends at once.
  waiting.cancel();
  loop.settle();
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(waiting.value(), Outcome::cancelled());
  EXPECT_EQ(stored().listening, false);
  // An unchanged version shows that nothing happens in the store when the wait's original 10 s
  // deadline passes.
  const std::int64_t version = store->version();
  advance(20s);
  EXPECT_EQ(store->version(), version);

  { auto dropped = store->listen("claude", "s1", 10s, "L1"); }
  // The wait above was created and destroyed without being started on the loop. It must leave no
  // listener, listening state or timer behind.
  EXPECT_FALSE(store->isListening("claude", "s1"));
  EXPECT_EQ(stored().listening, false);
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(ConversationListenersTest, APromptAtTheMacCancelsTheListenerAndAnyListeningState) {
  reply("hi");
  auto waiting = listen();
  store->cancelListener("claude", "s1");
  loop.settle();
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(waiting.value(), Outcome::cancelled());
  EXPECT_EQ(stored().listening, false);

  // Also a lease, and a conversation that has no listening state at all.
  auto leased = listen("s1", 1s);
  // The wait times out here, so the next cancel meets a lease instead of a live listener.
  advance(1s);
  store->cancelListener("claude", "s1");
  EXPECT_EQ(stored().listening, false);
  reply("hi", "s2");
  EXPECT_EQ(stored("s2").listening, std::nullopt);
  // Even with nothing to cancel, the state goes from unset to false and is dated now: a prompt at
  // the Mac proves that the session is not listening.
  store->cancelListener("claude", "s2");
  EXPECT_EQ(stored("s2").listening, false);
  EXPECT_EQ(stored("s2").listeningAt, clock.date());
}

TEST_F(ConversationListenersTest, TheEndOfAWorkingSessionCancelsFailsAndSetsItDoneInOneAnnouncement) {
  reply("hi");
  // The end sets a session to done only if it was working, so it has to be working first.
  store->markWorking("claude", "s1", false);
  const std::string first = kept("one");
  auto waiting = listen();  // takes "one" at once
  EXPECT_EQ(waiting.value(), Outcome::message("one"));
  // The first wait returned at once with the kept text, so a second one is needed for the
  // session's end to find a live listener.
  auto listener = listen();
  const std::string second = kept("two");  // kept beside a waiting listener, as a next-stop road keeps
  advance(3s);
  auto events = store->events();
  store->sessionEnded("claude", "s1");
  loop.settle();
  ASSERT_TRUE(listener.done());
  EXPECT_EQ(listener.value(), Outcome::cancelled());
  // Already handed over, so the end of the session does not fail it. Only the message still in the
  // queue gets "session_ended".
  EXPECT_EQ(message(first).delivery->state(), State::delivered);
  EXPECT_EQ(message(second).delivery, DeliveryStatus(State::failed, clock.date(), "session_ended"));
  const Conversation c = stored();
  EXPECT_EQ(c.listening, false);
  EXPECT_EQ(c.listeningAt, clock.date());
  EXPECT_EQ(c.activity, (SessionActivity{Activity::done, clock.date()}));
  EXPECT_EQ(c.queued, std::nullopt);
  // The queue's size, the failed message, then listening and activity together.
  EXPECT_EQ(this->waiting(events).size(), 3u);
  // Ending the session again finds nothing left to cancel, fail or set to done, so it announces
  // nothing. The call below needs this-> because the local variable waiting hides the fixture's
  // method.
  store->sessionEnded("claude", "s1");
  EXPECT_THAT(this->waiting(events), IsEmpty());
}

// Listening works for codex as well; what is missing is the state shown on its conversation. The
// calls below would set that state for claude, so both fields staying unset shows that the agent
// decides.
TEST_F(ConversationListenersTest, OnlyClaudeConversationsCarryAListeningState) {
  reply("hi", "c1", "codex");
  auto waiting = listen("c1", 5s, "L1", "codex");
  EXPECT_TRUE(store->isListening("codex", "c1"));
  advance(5s);
  store->cancelListener("codex", "c1");
  store->sessionEnded("codex", "c1");
  EXPECT_EQ(stored("c1", "codex").listening, std::nullopt);
  EXPECT_EQ(stored("c1", "codex").listeningAt, std::nullopt);
}

// The listener is registered before there is a conversation to show it on. Recording the first
// message has to pick up the running wait.
TEST_F(ConversationListenersTest, AConversationRecordedDuringAWaitStartsListening) {
  auto waiting = listen("new");
  reply("hi", "new");
  EXPECT_EQ(stored("new").listening, true);
  EXPECT_TRUE(store->deliver("claude", "new", "x"));
  EXPECT_EQ(stored("new").listening, false);
}

// MARK: The sweep

TEST_F(ConversationListenersTest, AfterTheGraceTheSweepSettlesLoadedConversationsWithoutAState) {
  // Works with a store that saves to a file, because the test needs a second store that loads what
  // the first one wrote.
  ConversationStore& first = withFile();
  // After the restart these three differ: "idle" never polls again, "polls" keeps waiting
  // throughout, and "leased" has a wait that times out.
  for (const char* session : {"idle", "polls", "leased"}) {
    first.record({
        .agent = "claude",
        .sessionID = session,
        .role = Role::assistant,
        .text = "hi",
    });
  }
  first.record({.agent = "codex", .sessionID = "c1", .role = Role::assistant, .text = "hi"});
  auto listening = listen("leased", 1s);
  advance(1s);
  // Writes the conversations out before the next store is made to read them.
  first.flush();
  loop.settle();

  ConversationStore& restarted = withFile();
  // The listening state does not come back from the file, not even for this session, which was
  // listening before the restart. Unset means not yet known.
  EXPECT_EQ(stored("leased").listening, std::nullopt);
  auto polls = listen("polls", 200s);
  auto leased = listen("leased", 10s);
  advance(10s);
  // Together with the 10 s before, this makes exactly the grace since the restart. The sweep gives
  // agents that long to poll again before it settles a conversation.
  advance(ConversationStore::listenerGrace - 10s);
  restarted.sweepListeners();
  EXPECT_EQ(stored("idle").listening, std::nullopt);  // exactly 90 s after the start

  advance(1s);
  restarted.sweepListeners();
  EXPECT_EQ(stored("idle").listening, false);
  // The new store never saw this session listen, so there is no date to give for the end.
  EXPECT_EQ(stored("idle").listeningAt, std::nullopt);
  EXPECT_EQ(stored("polls").listening, true);
  EXPECT_EQ(stored("leased").listening, true);  // its lease is 81 s old
  EXPECT_EQ(stored("c1", "codex").listening, std::nullopt);
}

TEST_F(ConversationListenersTest, TheSweeperRunsEveryIntervalAndStartsOnce) {
  reply("hi");
  // The second call must not start another sweeper; the single timer pending on the clock below
  // shows that it did not.
  store->startSweeping(30s);
  store->startSweeping(30s);
  loop.settle();
  EXPECT_EQ(clock.waiting(), 1u);
  auto waiting = listen("s1", 1s);
  advance(1s);
  const Date leasedAt = clock.date();
  // Sweeps at 30, 60 and 90 s from the start find the lease at most 89 s old; the one at 120 s
  // ends it.
  for (auto step : {29s, 30s, 30s}) {
    // One second has passed already, so the steps reach 30, 60 and 90 s, where the lease is 29, 59
    // and 89 s old.
    advance(step);
    EXPECT_EQ(stored().listening, true);
  }
  // At 120 s the lease is 119 s old. The one at 90 s missed it by a second, so a lease can outlast
  // the grace by nearly a whole interval.
  advance(30s);
  EXPECT_EQ(stored().listening, false);
  EXPECT_EQ(stored().listeningAt, leasedAt);
  // Destroying the store has to end the sweeper and its timer too. This comes last, as there is no
  // store to use afterwards.
  store.reset();
  loop.settle();
  EXPECT_EQ(clock.waiting(), 0u);
}

// MARK: Kept messages

TEST_F(ConversationListenersTest, FiveFreshMessagesAreKeptAndTheSixthIsRefused) {
  reply("hi");
  // The queue belongs to a conversation, so a session without one cannot keep a text.
  EXPECT_FALSE(store->enqueue("claude", "unknown", "hi"));
  auto events = store->events();
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(store->deliverOrKeep("claude", "s1", "m" + std::to_string(i)), HandOver::kept);
    EXPECT_EQ(stored().queued, i);
  }
  // Each kept text is announced once, as the queue's size changes. Reading the events also removes
  // them, so the check after the refusal sees only what came later.
  EXPECT_EQ(this->waiting(events).size(), 5u);
  EXPECT_EQ(store->deliverOrKeep("claude", "s1", "m6"), HandOver::refused);
  EXPECT_THAT(this->waiting(events), IsEmpty());
  EXPECT_EQ(store->queuedCount("claude", "s1"), 5u);
}

TEST_F(ConversationListenersTest, AStaleMessageLeavesTheQueueWithoutChangingItsMessage) {
  reply("hi");
  const std::string stale = kept("old");
  advance(ConversationStore::maxQueueAge);
  for (int i = 0; i < 4; ++i) store->enqueue("claude", "s1", "fresh");
  EXPECT_EQ(store->queuedCount("claude", "s1"), 5u);  // exactly an hour old: still fresh
  advance(1s);
  EXPECT_EQ(store->queuedCount("claude", "s1"), 4u);
  // The limit of five counts only fresh texts, so there is room again now that the stale one is
  // out.
  EXPECT_TRUE(store->enqueue("claude", "s1", "fifth"));
  EXPECT_EQ(stored().queued, 5);
  // Only the text has left the queue here; its message still says queued. The pruning test at the
  // end shows the other course, where the message is failed as expired.
  EXPECT_EQ(message(stale).delivery->state(), State::queued);
  EXPECT_EQ(store->takeQueued("claude", "s1"), (std::vector<std::string>{"fresh", "fresh", "fresh", "fresh", "fifth"}));
}

TEST_F(ConversationListenersTest, AListenTakesKeptTextsAtOnceAndMarksThemDelivered) {
  reply("hi");
  const std::string a = kept("a");
  const std::string b = kept(" b\n");
  // Marks the message failed while its text stays in the queue, to see what a take does with such
  // a message.
  store->setDelivery("claude", "s1", b, State::failed, "send_failed");
  advance(2s);
  auto taken = listen();
  ASSERT_TRUE(taken.done());
  // The texts are joined with a blank line between them, oldest first, and each keeps its own
  // spaces and line breaks.
  EXPECT_EQ(taken.value(), Outcome::message("a\n\n b\n"));
  EXPECT_FALSE(store->isListening("claude", "s1"));
  EXPECT_EQ(message(a).delivery, DeliveryStatus(State::delivered, clock.date()));
  // A take turns only a message that is still queued to delivered, so the failure stays.
  EXPECT_EQ(message(b).delivery->state(), State::failed);
  const Conversation c = stored();
  EXPECT_EQ(c.queued, std::nullopt);
  // The wait ended as soon as it began, so the state is false and dated now, just as after a
  // message delivered to a waiting listener.
  EXPECT_EQ(c.listening, false);
  EXPECT_EQ(c.listeningAt, clock.date());
}

TEST_F(ConversationListenersTest, ANextStopTakeShowsTheSessionWorkingAndContinued) {
  reply("hi", "c1", "codex");
  // Taking from an empty queue must not count as a continuation, so the session stays done.
  EXPECT_THAT(store->takeQueued("codex", "c1"), IsEmpty());
  EXPECT_EQ(stored("c1", "codex").activity->state, Activity::done);

  const std::string id = store->record({.agent = "codex",
                                        .sessionID = "c1",
                                        .role = Role::user,
                                        .text = "go on",
                                        .clientID = "c-1",
                                        .delivery = State::queued})
                             ->id();
  store->enqueue("codex", "c1", "go on", id);
  // Separates the take from the reply, so that the dates below are seen to be those of the take.
  advance(1s);
  EXPECT_THAT(store->takeQueued("codex", "c1"), ElementsAre("go on"));
  const Conversation c = stored("c1", "codex");
  EXPECT_EQ(c.activity, (SessionActivity{Activity::working, clock.date()}));
  EXPECT_EQ(c.messages.back().delivery, DeliveryStatus(State::delivered, clock.date()));
  // Its stop within the continuation window leaves it working; the reply it then gives too.
  EXPECT_FALSE(store->markDone("codex", "c1", true));
  // A reply normally sets the session to done, as the check near the top of this test shows.
  // Inside the window it does not.
  reply("more", "c1", "codex");
  EXPECT_EQ(stored("c1", "codex").activity->state, Activity::working);
}

TEST_F(ConversationListenersTest, DroppingFailsStaleMessagesTooButNotFinishedOnes) {
  reply("hi");
  const std::string stale = kept("old");
  const std::string delivered = kept("taken elsewhere");
  store->setDelivery("claude", "s1", delivered, State::delivered);
  // Makes both texts too old to be taken. Dropping must still reach their messages, or the stale
  // one would go on showing as queued.
  advance(ConversationStore::maxQueueAge + 1s);
  store->dropQueued("claude", "s1");
  EXPECT_EQ(message(stale).delivery, DeliveryStatus(State::failed, clock.date(), "session_ended"));
  EXPECT_EQ(message(delivered).delivery->state(), State::delivered);
  EXPECT_EQ(store->queuedCount("claude", "s1"), 0u);
}

// MARK: Forgetting and pruning meet listeners and queues

TEST_F(ConversationListenersTest, ForgettingEndsTheWaitLeaseAndQueueEvenWithoutAConversation) {
  auto waiting = listen("none");
  // The result says only whether there was a conversation to forget. The wait is cancelled even
  // when it is false.
  EXPECT_FALSE(store->forget("claude", "none"));
  loop.settle();
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(waiting.value(), Outcome::cancelled());

  reply("hi");
  kept("a");
  // Gives s2 a lease, while s1 has a kept text, so the two forgets below each clear something
  // different.
  auto leased = listen("s2", 1s);
  advance(1s);
  reply("hi", "s2");
  EXPECT_TRUE(store->forget("claude", "s1"));
  EXPECT_TRUE(store->forget("claude", "s2"));
  EXPECT_EQ(store->queuedCount("claude", "s1"), 0u);
  // Recording s2 anew shows whether anything of its old lease survived; the unset state says that
  // nothing did.
  reply("again", "s2");
  EXPECT_EQ(stored("s2").listening, std::nullopt);
}

TEST_F(ConversationListenersTest, PruningExpiresAMessageKeptOverAnHour) {
  reply("hi");
  const std::string old = kept("old");
  advance(1s);
  kept("newer");
  // Now "old" is one second over the limit and "newer" exactly at it, so only the first expires. A
  // second later "newer" goes as well, and queued becomes unset rather than zero.
  advance(ConversationStore::maxQueueAge);
  EXPECT_EQ(stored().queued, 1);
  EXPECT_EQ(message(old).delivery, DeliveryStatus(State::failed, clock.date(), "expired"));
  advance(1s);
  EXPECT_EQ(stored().queued, std::nullopt);
  EXPECT_EQ(store->queuedCount("claude", "s1"), 0u);
}

}  // namespace
}  // namespace velmo::testing
