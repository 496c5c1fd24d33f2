/*
 * Tests the life of a request in the store, from creation through an answer, a close or an expiry
 * to its removal, and what those who wait for it see. A typical test creates a request, starts one
 * or more waits on it, ends it in some way and settles the loop. It then compares the waiters'
 * results, the stored state and the event log, which have to agree. Checks that no timer is left
 * on the clock show that a finished wait released what it held. Table tests build a new store for
 * each row, so events and requests from one row don't leak into the next.
 */
#include "Platform/Time/Timer.h"
#include "tests/Support/TestSupport.h"
#include "tests/VelmoCore/RequestStoreFixture.h"
#include "VelmoShared/Text/Text.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace velmo {
namespace {

namespace asio = boost::asio;
using testing::decision;
using testing::RequestStoreTest;
using Kind = VelmoRequest::Kind;
using State = VelmoRequest::State;
using Decision = VelmoAnswer::Decision;
using Code = StoreError::Code;
using EventKind = RequestEvent::Kind;
using namespace std::chrono_literals;

// Nothing returned means f ran through without throwing. An exception of another type is not
// caught here and fails the test.
std::optional<Code> errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const StoreError& e) {
    return e.code();
  }
  return std::nullopt;
}

// Keeps the order of the input, so comparisons with it also check the order in which the store
// lists or closes requests.
std::vector<std::string> ids(const std::vector<VelmoRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.id);
  return out;
}

TEST_F(RequestStoreTest, LimitsBelowOneBecomeOneAndTakenIDsAreDrawnAgain) {
  // Both limits are raised to 1, so after two notices only the second request is listed and only
  // event 2 is in the log. That is why cursor 1 gets one event and cursor 0 is too old.
  store = makeStore(0, -3);
  store->notify("claude", HookPayload{.title = "one"});
  const VelmoRequest second = store->notify("claude", HookPayload{.title = "two"});
  EXPECT_EQ(ids(store->list()), std::vector<std::string>{second.id});
  EXPECT_EQ(eventsAfter(1).size(), 1u);
  EXPECT_TRUE(loop.start(store->eventsAfter(0, 0s)).value().isCursorTooOld());

  std::vector<std::string> drawn = {"aaaaaa", "aaaaaa", "aaaaaa", "bbbbbb"};
  int calls = 0;
  // The first request takes one draw. The second draws the taken "aaaaaa" twice more before
  // "bbbbbb", which makes four calls. The lambda refers to locals, so nothing may create requests
  // on this store after the test body.
  store = makeStore(500, 500, 0, [&] { return drawn[static_cast<std::size_t>(calls++)]; });
  EXPECT_EQ(permission().id, "aaaaaa");
  EXPECT_EQ(permission().id, "bbbbbb");
  EXPECT_EQ(calls, 4);
}

TEST_F(RequestStoreTest, CreateStoresEachKindAsItsRulesSay) {
  std::vector<std::string> lines;
  // 300 lines of 81 characters are meant to overrun the diff's limits, so that the stored copy has
  // to be cut and report the rest in moreLines.
  for (int i = 0; i < 300; ++i) lines.push_back("+" + testing::repeat("x", 80));
  const RequestDiff diff("a.txt", false, lines, 0);
  const CommandRisk risk(CommandRisk::Level::high, CommandRisk::Code::deletes, "a.txt");
  const AlwaysAllowOffer offer(AlwaysAllowOffer::Scope::session, "Bash(rm:*)");
  const DisguisedText disguised(1, false, "rm a.txt");
  // One character over the limit of 4000. Since "é" takes two bytes, the test also shows that the
  // limit counts characters and not bytes. The ellipsis counts towards the 4000.
  const std::string longTitle = testing::repeat("é", 4001);

  struct Case {
    Kind kind;
    // Companions are the diff, risk, alwaysAllow and disguised fields, which only a permission
    // keeps.
    bool keepsCompanions;
    EventKind event;
  };
  for (const Case& c : {Case{Kind::permission, true, EventKind::created}, Case{Kind::question, false, EventKind::created},
                        Case{Kind::test, false, EventKind::created}, Case{Kind::notice, false, EventKind::notice}}) {
    SCOPED_TRACE(std::string(rawValue(c.kind)));
    store = makeStore(500, 500);
    // Every kind gets the same full payload, so a field that is absent from the result was dropped
    // by the store because of the kind.
    const VelmoRequest r = store->create("claude",
                                         HookPayload{.session = "s1",
                                                     .cwd = "/work",
                                                     .title = longTitle,
                                                     .detail = "detail",
                                                     .kind = c.kind,
                                                     .options = {"yes", "no"},
                                                     .diff = diff,
                                                     .risk = risk,
                                                     .alwaysAllow = offer,
                                                     .disguised = disguised},
                                         90s);
    EXPECT_EQ(store->get(r.id), r);
    EXPECT_EQ(r.agent, "claude");
    EXPECT_EQ(r.session, "s1");
    EXPECT_EQ(r.cwd, "/work");
    EXPECT_EQ(Text::count(r.title), 4000u);
    EXPECT_TRUE(r.title.ends_with("…"));
    EXPECT_EQ(r.createdAt, clock.date());
    // A plain create leaves these unset. They are filled by answering, by createTest or
    // createDemo, and by letting a request through.
    EXPECT_FALSE(r.answer || r.target || r.demo || r.passedThrough);
    // A notice has nothing to wait for: it is stored as already answered, and the 90s lifetime and
    // both options passed in are discarded.
    if (c.kind == Kind::notice) {
      EXPECT_EQ(r.state, State::answered);
      EXPECT_FALSE(r.expiresAt);
      EXPECT_TRUE(r.options.empty());
    } else {
      EXPECT_EQ(r.state, State::pending);
      EXPECT_EQ(r.expiresAt, clock.date() + 90s);
      EXPECT_EQ(r.options, (std::vector<std::string>{"yes", "no"}));
    }
    if (c.keepsCompanions) {
      ASSERT_TRUE(r.diff);
      EXPECT_LE(r.diff->lines.size(), RequestDiff::maxLines);
      EXPECT_LE(r.diff->byteCount(), RequestDiff::maxBytes);
      EXPECT_GT(r.diff->moreLines, 0);
      EXPECT_EQ(r.risk, risk);
      EXPECT_EQ(r.alwaysAllow, offer);
      EXPECT_EQ(r.disguised, disguised);
    } else {
      EXPECT_FALSE(r.diff || r.risk || r.alwaysAllow || r.disguised);
    }
    const auto events = eventsAfter(0);
    // One insert publishes one event, and that event carries the request exactly as it was
    // returned.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, (RequestEvent{c.event, r}));
  }
}

TEST_F(RequestStoreTest, LetThroughIsRecordedClosedAndPublishedOnlyAsResolved) {
  const CommandRisk risk(CommandRisk::Level::low, CommandRisk::Code::readOnly);
  const VelmoRequest r = store->recordLetThrough(
      "codex", HookPayload{.session = "s9", .cwd = "/src", .title = "Bash", .detail = "git status", .risk = risk});
  EXPECT_EQ(r.kind, Kind::permission);
  EXPECT_EQ(r.state, State::closed);
  EXPECT_TRUE(r.isLetThroughReadOnly());
  // A request let through was over when it was recorded, so it has no lifetime at all: it expires
  // at the moment it was created.
  EXPECT_EQ(r.expiresAt, r.createdAt);
  EXPECT_EQ(r.risk, risk);
  EXPECT_TRUE(r.options.empty());
  // There is no created event, so a subscriber hears of this request for the first time when it is
  // already resolved.
  EXPECT_EQ(eventKindsAfter(0), std::vector<EventKind>{EventKind::resolved});
}

TEST_F(RequestStoreTest, WaitOnAFinishedOrUnknownRequestReturnsAtOnce) {
  const VelmoRequest notice = store->notify("claude", HookPayload{.title = "Done"});
  const VelmoRequest asked = question();
  // The question is answered before anyone waits, so the later wait must get this answer from the
  // stored record.
  store->answer(asked.id, VelmoAnswer{std::nullopt, "b", std::nullopt, std::nullopt});
  const VelmoRequest closed = permission();
  store->close(closed.id);

  struct Case {
    std::string id;
    std::optional<VelmoAnswer> expected;
  };
  // Only the answered question yields a value. A notice counts as answered but holds no answer,
  // and a closed or unknown request gives nothing.
  for (const Case& c : {Case{notice.id, std::nullopt}, Case{asked.id, VelmoAnswer{std::nullopt, "b", {}, {}}},
                        Case{closed.id, std::nullopt}, Case{"nosuch", std::nullopt}}) {
    SCOPED_TRACE(c.id);
    auto w = wait(c.id);
    // The loop is not turned first: these waits must complete inside start(), without suspending.
    ASSERT_TRUE(w.done());
    EXPECT_EQ(w.value(), c.expected);
  }
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(RequestStoreTest, OneAnswerResumesEveryWaiterWithTheRecordedAnswer) {
  const VelmoRequest r = permission();
  // The two timeouts differ so that neither waiter can be resumed by the other's timer; only the
  // answer may end both.
  auto first = wait(r.id, 30s);
  auto second = wait(r.id, 300s);
  EXPECT_FALSE(first.done() || second.done());

  const VelmoRequest answered =
      store->answer(r.id, VelmoAnswer{Decision::deny, "no", VelmoAnswer::Channel::lan, "  not now \n"});
  loop.settle();
  // What waiters get is the cleaned answer, not the one sent: the channel is dropped for a
  // permission, and the note "  not now \n" is trimmed to "not now".
  const VelmoAnswer recorded{Decision::deny, "no", std::nullopt, "not now"};
  EXPECT_EQ(answered.state, State::answered);
  EXPECT_EQ(answered.answer, recorded);
  ASSERT_TRUE(first.done() && second.done());
  EXPECT_EQ(first.value(), recorded);
  EXPECT_EQ(second.value(), recorded);
  EXPECT_EQ(clock.waiting(), 0u) << "a resumed waiter left its timer behind";
  EXPECT_EQ(eventKindsAfter(0), (std::vector<EventKind>{EventKind::created, EventKind::resolved}));
}

// The 5s timer ends first, and || then cancels the wait on the request. The id is taken by value,
// so the coroutine owns its copy while it is suspended.
asio::awaitable<void> raceAgainstTimer(RequestStore& store, Timer& timer, std::string id) {
  using namespace asio::experimental::awaitable_operators;
  co_await (store.waitForAnswer(id, 300s) || timer.waitFor(5s));
}

// Cancelled while it sits in the timer, this coroutine still goes on to call waitForAnswer. Asio
// then throws at the co_await, so the awaitable is created but not waited on, and its destruction
// has to expire the request.
asio::awaitable<std::optional<VelmoAnswer>> waitAfterBeingCancelled(RequestStore& store, Timer& timer, std::string id) {
  co_await timer.waitFor(1h);
  co_return co_await store.waitForAnswer(id, 300s);
}

// However the caller goes away, the request expires for every waiter.
TEST_F(RequestStoreTest, ACallerThatGoesAwayExpiresTheRequestForAllWaiters) {
  enum class Way { cancellationSignal, lostARace, droppedUnawaited, cancelledBeforeAwaiting };
  struct Case {
    const char* name;
    Way way;
  };
  for (const Case& c : {Case{"per-operation cancellation", Way::cancellationSignal},
                        Case{"|| lost to a timer", Way::lostARace},
                        Case{"awaitable dropped unawaited", Way::droppedUnawaited},
                        Case{"caller cancelled before it awaits", Way::cancelledBeforeAwaiting}}) {
    SCOPED_TRACE(c.name);
    store = makeStore(500, 500);
    const VelmoRequest r = permission();
    // A second waiter that does not go away itself. It must still be ended, because the expiry
    // belongs to the request and not to one wait.
    auto other = wait(r.id, 300s);
    Timer timer(loop.executor(), clock);
    switch (c.way) {
      case Way::cancellationSignal: {
        auto w = wait(r.id, 300s);
        w.cancel();
        loop.settle();
        ASSERT_TRUE(w.done());
        EXPECT_EQ(w.value(), std::nullopt);
        break;
      }
      case Way::lostARace: {
        auto race = loop.start(raceAgainstTimer(*store, timer, r.id));
        advance(5s);
        ASSERT_TRUE(race.done());
        break;
      }
      case Way::droppedUnawaited: {
        // The awaitable is destroyed at the end of this block without having run. That alone must
        // expire the request.
        auto unawaited = store->waitForAnswer(r.id, 300s);
        break;
      }
      case Way::cancelledBeforeAwaiting: {
        auto w = loop.start(waitAfterBeingCancelled(*store, timer, r.id));
        w.cancel();
        loop.settle();
        ASSERT_TRUE(w.failed()) << "Asio lets a cancelled coroutine go on to a new wait";
        break;
      }
    }
    loop.settle();
    // No case moves the clock as far as the 120s ttl or the 300s timeout, so the expiry can only
    // come from the caller that went away.
    EXPECT_EQ(store->get(r.id)->state, State::expired);
    ASSERT_TRUE(other.done());
    EXPECT_EQ(other.value(), std::nullopt);
    // However many waits were open, the request is resolved once and publishes a single event for
    // it.
    EXPECT_EQ(eventKindsAfter(0), (std::vector<EventKind>{EventKind::created, EventKind::resolved}));
    EXPECT_EQ(errorOf([&] { store->answer(r.id, decision(Decision::allow)); }), Code::alreadyResolved);
  }
}

// The wait without a coroutine ends as the coroutine's does, and never inside the call.
TEST_F(RequestStoreTest, ACallbackWaitEndsAsTheAwaitedOne) {
  // The last two ends are settled before the callback is registered. They are the ones where a
  // store might be tempted to call back at once.
  enum class End { answered, timedOut, cancelled, alreadyAnswered, unknown };
  struct Case {
    const char* name;
    End end;
    std::optional<VelmoAnswer> expected;
    // The state of the real request r. In the unknown case the callback waits on another id, so r
    // stays pending.
    State state;
  };
  const VelmoAnswer allowed = decision(Decision::allow);
  for (const Case& c : {Case{"answered", End::answered, allowed, State::answered},
                        Case{"timed out", End::timedOut, std::nullopt, State::expired},
                        Case{"cancelled", End::cancelled, std::nullopt, State::expired},
                        Case{"answered before", End::alreadyAnswered, allowed, State::answered},
                        Case{"unknown", End::unknown, std::nullopt, State::pending}}) {
    SCOPED_TRACE(c.name);
    store = makeStore(500, 500);
    const VelmoRequest r = permission();
    auto other = wait(r.id, 300s);
    if (c.end == End::alreadyAnswered) store->answer(r.id, allowed);
    asio::cancellation_signal signal;
    int calls = 0;
    std::optional<VelmoAnswer> got;
    store->whenAnswered(c.end == End::unknown ? "nosuch" : r.id, 10s, signal.slot(),
                        [&](std::optional<VelmoAnswer> outcome) {
                          ++calls;
                          got = std::move(outcome);
                        });
    // Holds even when the outcome was known beforehand: the callback is delivered through the
    // loop, so a caller can finish its own setup before it runs.
    EXPECT_EQ(calls, 0);
    switch (c.end) {
      case End::answered: store->answer(r.id, allowed); break;
      case End::timedOut: advance(10s); break;
      case End::cancelled: signal.emit(asio::cancellation_type::terminal); break;
      // Nothing to do for a request already answered or unknown; turning the loop is enough to
      // deliver the callback.
      default: break;
    }
    loop.settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(store->get(r.id)->state, c.state);
    // In the unknown case the other waiter is still suspended on r, so it has no value to check
    // yet.
    if (c.state != State::pending) {
      ASSERT_TRUE(other.done());
      EXPECT_EQ(other.value(), c.expected);
    }
    signal.emit(asio::cancellation_type::terminal);  // after the end: nothing more happens
    loop.settle();
    EXPECT_EQ(calls, 1);
    // Only the unknown case still has a pending request here. Closing it ends the other waiter,
    // whose 300s timer would otherwise still be counted below. For the remaining cases the close
    // finds nothing to end.
    store->close(r.id);
    loop.settle();
    EXPECT_EQ(clock.waiting(), 0u);
  }
}

TEST_F(RequestStoreTest, TheFirstTimeoutToElapseExpiresTheRequest) {
  const VelmoRequest r = permission();
  auto shortWait = wait(r.id, 10s);
  auto longWait = wait(r.id, 60s);
  // Stops one millisecond short of the shorter timeout, to pin down that it does not fire early.
  advance(9999ms);
  EXPECT_FALSE(shortWait.done());
  advance(1ms);
  // The 10s timeout expires the request itself, so the wait with 50s left ends at the same moment
  // and with the same empty result.
  ASSERT_TRUE(shortWait.done() && longWait.done());
  EXPECT_EQ(shortWait.value(), std::nullopt);
  EXPECT_EQ(longWait.value(), std::nullopt);
  EXPECT_EQ(store->get(r.id)->state, State::expired);
  EXPECT_EQ(clock.waiting(), 0u);
  EXPECT_EQ(errorOf([&] { store->answer(r.id, decision(Decision::allow)); }), Code::alreadyResolved);
}

TEST_F(RequestStoreTest, AnAnswerAtOrAfterExpiresAtExpiresTheRequest) {
  struct Case {
    Clock::duration after;
    bool accepted;
  };
  // The lifetime is 120s and its end is exclusive: an answer at 119999ms is accepted, one at
  // exactly 120s is not.
  for (const Case& c : {Case{119999ms, true}, Case{120s, false}, Case{121s, false}}) {
    SCOPED_TRACE(std::to_string(c.after.count()) + " ns");
    store = makeStore(500, 500);
    const VelmoRequest r = permission("s1", "Bash", "ls", 120s);
    auto waiter = wait(r.id, 300s);
    advance(c.after);
    ASSERT_FALSE(waiter.done()) << "create starts no timer of its own";
    // The late answer is itself what discovers the expiry: the call marks the request expired,
    // publishes the event, wakes the waiter and then throws.
    const auto error = errorOf([&] { store->answer(r.id, decision(Decision::allow)); });
    loop.settle();
    ASSERT_TRUE(waiter.done());
    if (c.accepted) {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(waiter.value(), decision(Decision::allow));
    } else {
      EXPECT_EQ(error, Code::alreadyResolved);
      EXPECT_EQ(store->get(r.id)->state, State::expired);
      EXPECT_EQ(waiter.value(), std::nullopt);
    }
    EXPECT_EQ(eventKindsAfter(0), (std::vector<EventKind>{EventKind::created, EventKind::resolved}));
  }
}

TEST_F(RequestStoreTest, AnswersAreCheckedAndRecordedByKind) {
  enum class Target { permission, permissionWithOffer, question, test, demo };
  using C = VelmoAnswer::Channel;
  // The lambda puts the channel last because few rows set it, while VelmoAnswer takes it before
  // the note.
  const auto answer = [](std::optional<Decision> d, std::optional<std::string> text = std::nullopt,
                         std::optional<std::string> note = std::nullopt,
                         std::optional<C> via = std::nullopt) { return VelmoAnswer{d, text, via, note}; };
  struct Case {
    const char* name;
    Target target;
    VelmoAnswer sent;
    std::optional<VelmoAnswer> recorded;  // nothing: invalidAnswer
  };
  // The rules the rows pin down: an allowed permission drops text and note, while a denied one
  // keeps its text and a trimmed note. A question needs text that is not empty, though blanks
  // count, and refuses ack. A test takes only ack and ignores a note, whereas a demo refuses text
  // and notes and takes ack or its own demo decisions.
  const std::vector<Case> cases = {
      {"allow drops text, note and via", Target::permission, answer(Decision::allow, "t", "n", C::lan),
       answer(Decision::allow)},
      {"deny keeps text, cleans note", Target::permission, answer(Decision::deny, "why", "  careful\n", C::icloud),
       answer(Decision::deny, "why", "careful")},
      {"deny with a blank note", Target::permission, answer(Decision::deny, std::nullopt, " \n "),
       answer(Decision::deny)},
      {"allow_always without offer", Target::permission, answer(Decision::allowAlways), std::nullopt},
      {"allow_always with offer", Target::permissionWithOffer, answer(Decision::allowAlways, "t"),
       answer(Decision::allowAlways)},
      {"permission ack", Target::permission, answer(Decision::ack), std::nullopt},
      {"permission demo_allow", Target::permission, answer(Decision::demoAllow), std::nullopt},
      {"permission without decision", Target::permission, answer(std::nullopt, "yes"), std::nullopt},
      {"question text only", Target::question, answer(std::nullopt, "b", "n", C::lan), answer(std::nullopt, "b")},
      {"question allow with text", Target::question, answer(Decision::allow, "b"), answer(Decision::allow, "b")},
      {"question blank text kept", Target::question, answer(std::nullopt, "   "), answer(std::nullopt, "   ")},
      {"question empty text", Target::question, answer(Decision::deny, ""), std::nullopt},
      {"question without text", Target::question, answer(Decision::allow), std::nullopt},
      {"question ack", Target::question, answer(Decision::ack, "b"), std::nullopt},
      {"test ack with text", Target::test, answer(Decision::ack, "hi"), std::nullopt},
      {"test ack with note", Target::test, answer(Decision::ack, "", "n", C::icloud), answer(Decision::ack, {}, {}, C::lan)},
      {"test demo_allow", Target::test, answer(Decision::demoAllow), std::nullopt},
      {"demo demo_deny", Target::demo, answer(Decision::demoDeny, std::nullopt, std::nullopt, C::icloud),
       answer(Decision::demoDeny, {}, {}, C::lan)},
      {"demo ack", Target::demo, answer(Decision::ack), answer(Decision::ack, {}, {}, C::lan)},
      {"demo allow", Target::demo, answer(Decision::allow), std::nullopt},
      {"demo ack with note", Target::demo, answer(Decision::ack, std::nullopt, "n"), std::nullopt},
      {"demo with text", Target::demo, answer(Decision::demoAllow, "x"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = makeStore(500, 500);
    VelmoRequest r;
    switch (c.target) {
      case Target::permission:
        r = permission();
        break;
      case Target::permissionWithOffer:
        r = store->create("claude",
                          HookPayload{.session = "s1",
                                      .title = "Bash",
                                      .detail = "rm x",
                                      .kind = Kind::permission,
                                      .alwaysAllow = AlwaysAllowOffer(AlwaysAllowOffer::Scope::session, "Bash(rm:*)")},
                          60s);
        break;
      case Target::question:
        r = question();
        break;
      case Target::test:
        // Tests and demos have their own create calls because they are aimed at one phone, given
        // by the first argument.
        r = store->createTest("0123456789abcdef", "Test", "", 600s);
        break;
      case Target::demo:
        r = store->createDemo("0123456789abcdef", DemoCard{"claude"}, "Demo", "", std::nullopt, std::nullopt, 600s);
        break;
    }
    auto waiter = wait(r.id);
    std::optional<VelmoRequest> updated;
    // The channel passed here is separate from the one inside the answer. Tests and demos record
    // this one, so a sent icloud becomes lan; permissions and questions record none.
    const auto error = errorOf([&] { updated = store->answer(r.id, c.sent, VelmoAnswer::Channel::lan); });
    loop.settle();
    if (c.recorded) {
      ASSERT_EQ(error, std::nullopt);
      EXPECT_EQ(updated->state, State::answered);
      EXPECT_EQ(updated->answer, c.recorded);
      EXPECT_EQ(store->get(r.id), updated);
      ASSERT_TRUE(waiter.done());
      // The waiter gets the cleaned answer, the same one that is stored and returned to the
      // caller.
      EXPECT_EQ(waiter.value(), c.recorded);
    } else {
      EXPECT_EQ(error, Code::invalidAnswer);
      // Compares the whole record, so a refusal must leave the request open for a later, valid
      // answer.
      EXPECT_EQ(store->get(r.id), r) << "a refused answer changed the request";
      EXPECT_FALSE(waiter.done()) << "a refused answer woke the waiter";
    }
  }
}

TEST_F(RequestStoreTest, AnswerErrors) {
  const VelmoRequest notice = store->notify("claude", HookPayload{.title = "Done"});
  const VelmoRequest answered = permission();
  store->answer(answered.id, decision(Decision::allow));
  EXPECT_EQ(errorOf([&] { store->answer("nosuch", decision(Decision::allow)); }), Code::notFound);
  // A notice is answered from the start, so even a harmless ack comes too late. Only an id the
  // store does not hold gives notFound.
  EXPECT_EQ(errorOf([&] { store->answer(notice.id, decision(Decision::ack)); }), Code::alreadyResolved);
  EXPECT_EQ(errorOf([&] { store->answer(answered.id, decision(Decision::deny)); }), Code::alreadyResolved);
  // The refused deny must not overwrite the first answer.
  EXPECT_EQ(store->get(answered.id)->answer, decision(Decision::allow));
}

TEST_F(RequestStoreTest, TestRequestsAreReusedWhilePendingAndExpireByThemselves) {
  const std::string phone = "0123456789abcdef";
  const VelmoRequest first = store->createTest(phone, "Test", "one", 600s);
  // The wait would last 900s, so when it ends at 600s the cause is the request's own expiry timer,
  // which a plain create does not start.
  auto waiter = wait(first.id, 900s);
  // The pending request is returned as it was, still with the detail "one", and no second created
  // event is published.
  EXPECT_EQ(store->createTest(phone, "Test", "two", 600s), first);
  EXPECT_EQ(eventKindsAfter(0), std::vector<EventKind>{EventKind::created});
  EXPECT_EQ(first.agent, VelmoRequest::testAgent);
  EXPECT_EQ(first.target, phone);
  EXPECT_FALSE(first.session);

  advance(600s);
  EXPECT_EQ(store->get(first.id)->state, State::expired);
  ASSERT_TRUE(waiter.done());
  EXPECT_EQ(waiter.value(), std::nullopt);
  EXPECT_EQ(eventKindsAfter(0), (std::vector<EventKind>{EventKind::created, EventKind::resolved}));
  // An expired test is no longer reused, so this makes a new one. It stays pending to the end of
  // the test.
  EXPECT_NE(store->createTest(phone, "Test", "three", 600s).id, first.id);

  // A plain test does not stand in for a demo, but a demo stands in for a test.
  const std::string other = "fedcba9876543210";
  const VelmoRequest plain = store->createTest(other, "Test", "", 600s);
  const VelmoRequest demo = store->createDemo(other, DemoCard{"codex"}, "Demo", "", "/w", std::nullopt, 600s);
  EXPECT_NE(demo.id, plain.id);
  EXPECT_EQ(demo.demo, DemoCard{"codex"});
  EXPECT_EQ(demo.cwd, "/w");
  // The plain test has to be finished first; otherwise createTest could return it, and the next
  // check would not show that the demo is reused.
  store->answer(plain.id, decision(Decision::ack));
  EXPECT_EQ(store->createTest(other, "Test", "", 600s), demo);

  store->answer(demo.id, decision(Decision::demoAllow));
  loop.settle();
  // The one left is the request titled "Test" with detail "three". Answering the plain test and
  // the demo must have cancelled their timers.
  EXPECT_EQ(clock.waiting(), 1u) << "only the pending test request still needs its expiry timer";
}

TEST_F(RequestStoreTest, CloseBySessionClosesPendingPermissionsAndQuestions) {
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::optional<std::string> detail;
    std::vector<int> closed;  // indexes into the requests below
  };
  // Requests 0, 1, 5 and 6 are the open permissions and questions of claude's session s1. The
  // others stay open or unchanged for one reason each: 2 is a notice, 3 is a test, 4 belongs to
  // another agent and 7 to another session.
  const std::vector<Case> cases = {
      {"without title: all of that session", std::nullopt, std::nullopt, {0, 1, 5, 6}},
      {"with title: the oldest match only", "Bash", "ls", {0}},
      {"absent detail matches an empty one", "Edit", std::nullopt, {6}},
      {"detail must match", "Bash", "pwd", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = makeStore(500, 500);
    std::vector<VelmoRequest> r = {
        permission("s1", "Bash", "ls"),                                                          // 0
        question("s1"),                                                                          // 1
        store->notify("claude", HookPayload{.session = "s1", .title = "Bash", .detail = "ls"}),  // 2
        store->create("claude", HookPayload{.session = "s1", .title = "Bash", .detail = "ls", .kind = Kind::test},
                      60s),  // 3
        store->create("codex", HookPayload{.session = "s1", .title = "Bash", .detail = "ls", .kind = Kind::permission},
                      60s),              // 4
        permission("s1", "Bash", "ls"),  // 5
        permission("s1", "Edit", ""),    // 6
        permission("s2", "Bash", "ls"),  // 7
    };
    auto waiter = wait(r[0].id);
    // Taken after the eight requests are made, so the events counted below are those of the close
    // alone.
    const auto cursor = store->eventCursor();

    const auto closed = store->close("claude", "s1", c.title, c.detail);
    loop.settle();
    std::vector<std::string> expected;
    for (int i : c.closed) expected.push_back(r[static_cast<std::size_t>(i)].id);
    EXPECT_EQ(ids(closed), expected);
    EXPECT_EQ(eventsAfter(cursor).size(), expected.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      const bool isClosed = std::find(expected.begin(), expected.end(), r[i].id) != expected.end();
      // Requests outside the expected list must keep the state they were created with, including
      // the notice, which is already answered.
      EXPECT_EQ(store->get(r[i].id)->state, isClosed ? State::closed : r[i].state) << i;
    }
    // The waiter sits on request 0. The expected lists are in creation order, so 0 can only be
    // their first entry.
    EXPECT_EQ(waiter.done(), c.closed.size() > 0 && c.closed[0] == 0);
    if (waiter.done()) {
      EXPECT_EQ(waiter.value(), std::nullopt);
    }
  }
}

TEST_F(RequestStoreTest, SessionsAndFoldersAreBoundedAndStillCloseTheirRequests) {
  const std::string huge(1'000'000, 's');
  // Cut before a character, never inside one: "é" is two bytes.
  const std::string accented = std::string(255, 'a') + "\xc3\xa9" + "tail";
  const VelmoRequest p = permission(huge);
  const VelmoRequest q = store->create("claude", HookPayload{.session = accented, .cwd = std::string(10'000, 'd'), .title = "Which?", .detail = "", .kind = Kind::question, .options = {"a"}}, 120s);
  // Its first 256 bytes equal those of the huge name, so both are stored under the same session.
  const VelmoRequest other = permission(std::string(256, 's') + "other");
  EXPECT_EQ(p.session, std::string(256, 's'));
  // The limit of 256 bytes would fall in the middle of the two-byte "é", so the whole character
  // goes and 255 bytes remain.
  EXPECT_EQ(q.session, std::string(255, 'a'));
  EXPECT_EQ(q.cwd, std::string(4096, 'd'));
  EXPECT_EQ(store->get(p.id)->session, p.session);

  // The closing event names the session in full, as the agent sent it.
  EXPECT_EQ(ids(store->close("claude", accented, std::nullopt, std::nullopt)), std::vector<std::string>{q.id});
  // Names that share the first 256 bytes are one session to the store.
  EXPECT_EQ(ids(store->close("claude", huge, std::nullopt, std::nullopt)), (std::vector<std::string>{p.id, other.id}));
  // A text within the limit comes back unchanged.
  EXPECT_EQ(VelmoRequest::bounded("short", 256), "short");
}

TEST_F(RequestStoreTest, CloseByIDOnlyEndsPendingPermissionsAndQuestions) {
  const VelmoRequest p = permission();
  const VelmoRequest q = question();
  const VelmoRequest t = store->createTest("0123456789abcdef", "Test", "", 600s);
  const VelmoRequest n = store->notify("claude", HookPayload{.title = "Done"});
  auto waiter = wait(p.id);

  // The optional second argument is the reason, kept in passedThrough. With this value the closed
  // request reads as let through, just like one made by recordLetThrough; without a reason the
  // field stays empty.
  const auto closed = store->close(p.id, std::string(VelmoRequest::readOnlyPass));
  loop.settle();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->state, State::closed);
  EXPECT_TRUE(closed->isLetThroughReadOnly());
  ASSERT_TRUE(waiter.done());
  EXPECT_EQ(waiter.value(), std::nullopt);

  const auto plain = store->close(q.id);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->passedThrough);

  const auto cursor = store->eventCursor();
  // Four ways to have nothing to close: a pending test, a notice, a permission already closed and
  // an unknown id. Each returns nothing, and the unchanged cursor shows that no event was
  // published.
  for (const std::string& id : {t.id, n.id, p.id, std::string("nosuch")}) {
    EXPECT_EQ(store->close(id, "x"), std::nullopt) << id;
  }
  EXPECT_EQ(store->get(t.id)->state, State::pending);
  EXPECT_EQ(store->eventCursor(), cursor);
}

TEST_F(RequestStoreTest, PruneDropsOldestFinishedRequestsAndKeepsPendingOnes) {
  // The limit of two is exceeded at once by three pending requests, and all of them stay, since
  // only finished ones may be dropped.
  store = makeStore(2, 500);
  const VelmoRequest a = permission();
  const VelmoRequest b = permission();
  const VelmoRequest c = permission();
  EXPECT_EQ(ids(store->list()), (std::vector<std::string>{a.id, b.id, c.id}));

  store->answer(b.id, decision(Decision::allow));
  EXPECT_EQ(store->list().size(), 3u) << "only an insert prunes";
  // The insert makes four, and b is the only finished one, so it goes. Three pending requests
  // remain, still above the limit.
  const VelmoRequest d = permission();
  EXPECT_EQ(ids(store->list()), (std::vector<std::string>{a.id, c.id, d.id}));
  EXPECT_EQ(store->get(b.id), std::nullopt);
  EXPECT_EQ(errorOf([&] { store->answer(b.id, decision(Decision::allow)); }), Code::notFound);

  // A finished record can be pruned by its own insert; its event goes out all the same.
  const auto cursor = store->eventCursor();
  // The store is over its limit and everything else is pending, so the new notice is the only
  // candidate and is removed as it is added.
  const VelmoRequest notice = store->notify("claude", HookPayload{.title = "Done"});
  EXPECT_EQ(ids(store->list()), (std::vector<std::string>{a.id, c.id, d.id}));
  EXPECT_EQ(eventKindsAfter(cursor), std::vector<EventKind>{EventKind::notice});

  store->answer(a.id, decision(Decision::deny));
  EXPECT_EQ(ids(store->list(State::pending)), (std::vector<std::string>{c.id, d.id}));
  // The answered request is still listed although the store is over its limit, because no insert
  // has followed the answer.
  EXPECT_EQ(ids(store->list(State::answered)), std::vector<std::string>{a.id});
}

TEST_F(RequestStoreTest, DestroyingTheStoreEndsEveryWait) {
  const VelmoRequest r = permission();
  auto waiter = wait(r.id);
  auto poll = loop.start(store->eventsAfter(store->eventCursor(), 30s));
  // The stream outlives the store in this test, so its reader must be told of the end and its
  // later destruction must cope with the store being gone.
  auto stream = std::make_unique<RequestStore::EventStream>(store->events());
  auto next = loop.start(stream->next());
  // This event completes the first next(). The pending test request also leaves an expiry timer
  // running, which destroying the store has to cancel.
  store->createTest("0123456789abcdef", "Test", "", 600s);
  loop.settle();
  ASSERT_TRUE(next.done());
  // A second read, made with the buffer empty, so that a reader is suspended at the moment the
  // store is destroyed.
  auto afterNext = loop.start(stream->next());

  store.reset();
  loop.settle();
  ASSERT_TRUE(waiter.done() && poll.done() && afterNext.done());
  EXPECT_EQ(waiter.value(), std::nullopt);
  // An empty result is how a stream reports that it has ended.
  EXPECT_EQ(afterNext.value(), std::nullopt);
  // Covers the timers of the waits as well as the expiry timer of the test request that was still
  // pending.
  EXPECT_EQ(clock.waiting(), 0u);
}

}  // namespace
}  // namespace velmo
