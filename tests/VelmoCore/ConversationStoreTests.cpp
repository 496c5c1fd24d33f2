// The conversation store's recording, reading, forgetting, pruning and change signals, on a
// manual clock.

#include "tests/VelmoCore/ConversationStoreFixture.h"

#include "tests/Support/TestSupport.h"
#include "VelmoShared/Text/Text.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Lists the message texts in stored order, oldest first, so one matcher can check a conversation's
// whole content.
std::vector<std::string> texts(const Conversation& c) {
  std::vector<std::string> out;
  for (const auto& m : c.messages) out.push_back(m.text());
  return out;
}

// MARK: Recording

TEST_F(ConversationStoreTest, RefusesWhatItCannotKeepAndCreatesNothing) {
  // Each row breaks one rule and keeps the other fields acceptable, so a refusal can only come
  // from the rule it names. The last row mixes in U+2028, a line separator outside ASCII, which
  // has to count as white space too.
  struct Case {
    const char* what;
    std::string agent, session, text;
  };
  const Case cases[] = {
      {"an agent whose conversations are not kept", "copilot", "s1", "hi"},
      {"a session id starting with a dot", "claude", ".s1", "hi"},
      {"a session id of 129 bytes", "claude", std::string(129, 'a'), "hi"},
      {"only white space and line breaks", "claude", "s1", " \n\t\u2028 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store->record({.agent = c.agent, .sessionID = c.session, .role = Role::assistant, .text = c.text}),
              std::nullopt)
        << c.what;
  }
  EXPECT_THAT(store->list(), IsEmpty());
  // A refused message must leave the version alone as well, since a raised version would tell
  // waiters of a change that never happened.
  EXPECT_EQ(store->version(), 0);
}

TEST_F(ConversationStoreTest, ANewConversationStartsUnreadSinceTheEpochAndClosedToThePhone) {
  // The text is trimmed at both ends before it is stored, and the returned message already shows
  // the stored form.
  const auto message = reply("  Done.\n");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text(), "Done.");
  const Conversation c = stored();
  // A value-initialised date lies before the first message, so a conversation nobody has opened
  // counts as unread from its start.
  EXPECT_EQ(c.lastReadAt, Date{});
  EXPECT_FALSE(c.canSend);
  EXPECT_EQ(c.sendSupport, std::nullopt);
  EXPECT_EQ(c.updatedAt, clock.date());
  // A reply sets the activity to done at its own time, even when no call marked the session
  // working first.
  EXPECT_EQ(c.activity, (SessionActivity{Activity::done, clock.date()}));
  EXPECT_THAT(c.messages, ElementsAre(*message));
}

TEST_F(ConversationStoreTest, ImagesAreCutToFourAndAnEmptyListIsNone) {
  // The list is shortened to its first four names in their order; the message itself is still
  // accepted.
  const std::vector<std::string> six{"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg"};
  const auto many = store->record({
      .agent = "claude",
      .sessionID = "s1",
      .role = Role::user,
      .text = "look",
      .images = six,
      .clientID = "c-1",
      .delivery = State::received,
  });
  EXPECT_EQ(many->images(), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg", "4.jpg"}));
  // An image carries a message that has no text; an empty list carries nothing.
  const auto imageOnly = store->record({
      .agent = "claude",
      .sessionID = "s2",
      .role = Role::user,
      .text = " \n",
      .images = std::vector<std::string>{"a.jpg"},
  });
  ASSERT_TRUE(imageOnly);
  EXPECT_EQ(imageOnly->text(), "");
  // With the text trimmed to nothing and no image in the list, nothing is left to keep, so the
  // message is refused just like blank text alone.
  EXPECT_EQ(store->record({
                .agent = "claude",
                .sessionID = "s3",
                .role = Role::user,
                .text = " ",
                .images = std::vector<std::string>{},
            }),
            std::nullopt);
}

TEST_F(ConversationStoreTest, TextsAreClippedInCharactersToTheirRolesLimit) {
  // Each character is two scalars and three bytes, so only a count of characters gets this right.
  const std::string e = "e\u0301";
  struct Case {
    Role role;
    std::size_t limit;
  };
  // At the user limit the text is 2000 characters, 4000 scalars and 6000 bytes, and comes back
  // whole. The longer one has 2002 characters and is cut to 1999 plus the ellipsis, so the
  // ellipsis takes its place within the limit. The two texts differ, which keeps the second user
  // message from being refused as a repeat.
  for (const Case c : {Case{Role::user, 2000}, Case{Role::assistant, 8000}}) {
    const auto atLimit = store->record({
        .agent = "claude",
        .sessionID = "s1",
        .role = c.role,
        .text = repeat(e, c.limit),
    });
    EXPECT_EQ(atLimit->text(), repeat(e, c.limit));
    const auto over = store->record({
        .agent = "claude",
        .sessionID = "s1",
        .role = c.role,
        .text = repeat(e, c.limit + 1) + "x",
    });
    EXPECT_EQ(over->text(), repeat(e, c.limit - 1) + std::string(Text::ellipsis));
  }
}

TEST_F(ConversationStoreTest, TitleAndFolderAreCutAndOnlyAGivenOneReplacesTheStoredOne) {
  // Title and folder are cut to 200 and 1024 without an ellipsis, unlike a message's text.
  store->record({
      .agent = "claude",
      .sessionID = "s1",
      .role = Role::assistant,
      .text = "one",
      .title = std::string(250, 't'),
      .cwd = std::string(1100, 'f'),
  });
  EXPECT_EQ(stored().title, std::string(200, 't'));
  EXPECT_EQ(stored().cwd, std::string(1024, 'f'));
  // An empty title or folder counts as not given. Storing it would wipe what an earlier message
  // supplied.
  store->record({
      .agent = "claude",
      .sessionID = "s1",
      .role = Role::assistant,
      .text = "two",
      .title = "",
      .cwd = "",
  });
  EXPECT_EQ(stored().title, std::string(200, 't'));
  EXPECT_EQ(stored().cwd, std::string(1024, 'f'));
  store->record({
      .agent = "claude",
      .sessionID = "s1",
      .role = Role::assistant,
      .text = "three",
      .title = "Fix the build",
      .cwd = "/work/app",
  });
  EXPECT_EQ(stored().title, "Fix the build");
  EXPECT_EQ(stored().cwd, "/work/app");
}

// Thirty replies fill the conversation. The outcome is stored as a message with a text of its own
// and becomes the thirty-first, so r1 goes and r2 is the oldest left.
TEST_F(ConversationStoreTest, TheThirtyFirstMessageDropsTheOldestAndAnOutcomeCounts) {
  for (int i = 1; i <= 30; ++i) reply("r" + std::to_string(i));
  EXPECT_EQ(store->recordOutcome("claude", "s1", TurnOutcome::failed)->text(), "Could not reply (error).");
  const Conversation c = stored();
  ASSERT_EQ(c.messages.size(), 30u);
  EXPECT_EQ(c.messages.front().text(), "r2");
  EXPECT_EQ(c.messages.back().outcome(), TurnOutcome::failed);
  // An outcome needs an existing conversation. Unlike a recorded message, it does not start one.
  EXPECT_EQ(store->recordOutcome("claude", "other", TurnOutcome::interrupted), std::nullopt);
}

TEST_F(ConversationStoreTest, AHookPromptThePhoneOrTheLastPromptAlreadyGaveIsRecordedOnce) {
  // These two form the trailing run of user messages: a phone message followed by a hook prompt,
  // with no assistant message after them.
  ASSERT_TRUE(phone("Run the tests"));
  ASSERT_TRUE(prompt("Also lint"));
  // Equal to the last user message, or to a phone message of the trailing run: refused, and
  // its title is not stored either.
  EXPECT_EQ(prompt("Also lint"), std::nullopt);
  // The last prompt is "Also lint", so this one is caught by the phone message before it. The
  // comparison uses the trimmed text, which is why the added space and line break make no
  // difference.
  EXPECT_EQ(store->record({
                .agent = "claude",
                .sessionID = "s1",
                .role = Role::user,
                .text = " Run the tests\n",
                .title = "A new title",
            }),
            std::nullopt);
  EXPECT_EQ(stored().title, std::nullopt);
  // Canonically equivalent texts are equal.
  ASSERT_TRUE(prompt("caf\u00e9"));
  EXPECT_EQ(prompt("cafe\u0301"), std::nullopt);
  // A phone message is never a repeat; once the assistant answered, a prompt counts again.
  EXPECT_TRUE(phone("cafe\u0301"));
  // The reply ends the trailing run. From here the earlier phone message no longer blocks a prompt
  // with the same text.
  reply("Done.");
  EXPECT_TRUE(prompt("Run the tests"));
  // The six are the phone's "Run the tests", "Also lint", both spellings of the café text, "Done."
  // and the repeated "Run the tests". The three refused prompts added nothing.
  EXPECT_EQ(stored().messages.size(), 6u);
}

TEST_F(ConversationStoreTest, OnlyUserMessagesKeepAClientIDAndADeliveryState) {
  const auto sent = store->record({
      .agent = "claude",
      .sessionID = "s1",
      .role = Role::user,
      .text = "hi",
      .clientID = "c-9",
      .delivery = State::failed,
      .reason = "hub_gone",
  });
  EXPECT_EQ(sent->clientID(), "c-9");
  // The store stamps the delivery state with its own clock and keeps the reason beside it.
  EXPECT_EQ(sent->delivery, DeliveryStatus(State::failed, clock.date(), "hub_gone"));
  const auto answer = store->record({
      .agent = "claude",
      .sessionID = "s1",
      .role = Role::assistant,
      .text = "yo",
      .clientID = "c-9",
      .delivery = State::received,
  });
  // On an assistant message both fields are dropped silently; the message is still recorded.
  EXPECT_EQ(answer->clientID(), std::nullopt);
  EXPECT_EQ(answer->delivery, std::nullopt);
  // Without a delivery state a user message has none, client id or not.
  const auto again =
      store->record({.agent = "claude", .sessionID = "s1", .role = Role::user, .text = "again", .clientID = "c-9"});
  EXPECT_EQ(again->delivery, std::nullopt);
}

TEST_F(ConversationStoreTest, WorkingAndDoneMoveOnlyWhenTheyChangeSomething) {
  EXPECT_FALSE(store->markWorking("claude", "s1", false));  // no conversation
  reply("hi");
  EXPECT_FALSE(store->markDone("claude", "s1", false));  // done already
  EXPECT_TRUE(store->markWorking("claude", "s1", false));
  const Date since = clock.date();
  advance(5s);
  // Without the last argument, marking a working session again is no change, and the start time
  // stays at the first mark. With it set, as below, the same state is entered anew and its time
  // moves five seconds on.
  EXPECT_FALSE(store->markWorking("claude", "s1", false));
  EXPECT_EQ(stored().activity->since, since);
  EXPECT_TRUE(store->markWorking("claude", "s1", true));
  EXPECT_EQ(stored().activity, (SessionActivity{Activity::working, clock.date()}));
  EXPECT_TRUE(store->markDone("claude", "s1", true));
  EXPECT_EQ(stored().activity, (SessionActivity{Activity::done, clock.date()}));
  // Changes of activity leave updatedAt at the time of the reply. The clock had not moved between
  // the reply and the first mark, so that time equals since.
  EXPECT_EQ(stored().updatedAt, since);
}

TEST_F(ConversationStoreTest, DeliveryOnlyMovesForwardFromAState) {
  // Of these three messages only the phone's has a delivery state, and it starts at received.
  const std::string id = phone("hi")->id();
  const std::string hookPrompt = prompt("typed at the desk")->id();
  const std::string answer = reply("ok")->id();
  struct Move {
    std::string id;
    State to;
    bool moves;
  };
  // The rows build on each other and must run in this order: received moves to queued, a second
  // queued changes nothing, delivered follows, and failed can no longer replace delivered. The
  // reply and the hook prompt have no state to move from, and an unknown id matches no message.
  const Move moves[] = {
      {id, State::queued, true},     {id, State::queued, false},         {id, State::delivered, true},
      {id, State::failed, false},    {answer, State::delivered, false},  {hookPrompt, State::delivered, false},
      {"nothing-here", State::failed, false},
  };
  for (const Move& m : moves) {
    // A second passes before each move, so a move that wrongly touched updatedAt would show in the
    // check after the loop.
    advance(1s);
    EXPECT_EQ(store->setDelivery("claude", "s1", m.id, m.to), m.moves) << m.id << " to " << rawValue(m.to);
  }
  const Conversation c = stored();
  EXPECT_EQ(c.messages.front().delivery, DeliveryStatus(State::delivered, c.messages.front().delivery->at()));
  EXPECT_EQ(c.updatedAt, c.messages.back().createdAt());
  // A conversation that does not exist gives the same plain false as an unknown message.
  EXPECT_FALSE(store->setDelivery("claude", "gone", id, State::failed));
}

TEST_F(ConversationStoreTest, TitlesFromOutsideAreStoredWithoutAnAnnouncement) {
  reply("hi", "s1", "hermes");
  auto events = store->events();
  const std::int64_t version = store->version();
  // One batch covers three cases: the known session gets its title, cut from 210 to 200
  // characters; the other two name no stored conversation, and a title does not create one.
  store->setTitles({{"s1", std::string(210, 'T')}, {"unknown", "Nobody"}, {"s2", ""}}, "hermes");
  EXPECT_EQ(stored("s1", "hermes").title, std::string(200, 'T'));
  EXPECT_EQ(store->get("hermes", "unknown"), std::nullopt);
  // The title is readable at once, yet the version stands still and no event is sent, so
  // subscribers learn of it only when they next read the conversation.
  EXPECT_EQ(store->version(), version);
  EXPECT_THAT(waiting(events), IsEmpty());
}

TEST_F(ConversationStoreTest, TurnMarksKeepTheNewestThirtyTwo) {
  reply("hi");
  // Thirty-three marks are one too many, so t1 is dropped and t2 to t33 remain.
  for (int i = 1; i <= 33; ++i) store->addTurnMark("claude", "s1", "t" + std::to_string(i), 'a');
  EXPECT_FALSE(store->hasTurnMark("claude", "s1", "t1", 'a'));
  EXPECT_TRUE(store->hasTurnMark("claude", "s1", "t2", 'a'));
  EXPECT_TRUE(store->hasTurnMark("claude", "s1", "t33", 'a'));
  // The character is part of the mark: the same turn marked with 'a' is still unmarked for 'u'.
  EXPECT_FALSE(store->hasTurnMark("claude", "s1", "t33", 'u'));
  // Marks of a conversation that is gone go with the next prune.
  store->addTurnMark("claude", "nobody", "t1", 'u');
  // The returned list is not needed here; the call is made because listing prunes.
  store->list();
  EXPECT_FALSE(store->hasTurnMark("claude", "nobody", "t1", 'u'));
}

// MARK: Reading, read marks and forgetting

TEST_F(ConversationStoreTest, TheListIsNewestFirstAndTiesPutTheGreaterKeyFirst) {
  EXPECT_THAT(store->list(), IsEmpty());
  // Conversations a and b share one timestamp, so only the key can order them: "claude|b" comes
  // before "claude|a". The codex one is a second younger and leads.
  reply("a", "a");
  reply("b", "b");
  advance(1s);
  reply("c", "c", "codex");
  std::vector<std::string> keys;
  for (const Conversation& c : store->list()) keys.push_back(c.id());
  EXPECT_THAT(keys, ElementsAre("codex|c", "claude|b", "claude|a"));
  advance(1s);
  // Equal assistant texts are all recorded, as only hook prompts are checked for repeats.
  // Conversation a now holds four messages and is the newest, so it is the front of both lists
  // below.
  for (int i = 0; i < 3; ++i) reply("more", "a");
  EXPECT_EQ(store->list().front().messages.size(), 4u);
  // The argument limits how many messages each listed conversation carries: one here, against four
  // without it.
  EXPECT_EQ(store->list(1).front().messages.size(), 1u);
}

TEST_F(ConversationStoreTest, TheReadMarkNeverPassesTheClockAndNeverGoesBack) {
  reply("hi");
  // A mark an hour ahead is held at the current time; otherwise messages of the next hour would
  // count as read before they arrive.
  EXPECT_EQ(store->markRead("claude", "s1", clock.date() + 1h), clock.date());
  auto events = store->events();
  const std::int64_t version = store->version();
  // The waiter starts at the current version with ten seconds to go. Only one second passes in
  // this test, so its end can come from the read mark alone and not from the timeout.
  auto waiter = loop.start(store->waitForChange(version, 10s));
  EXPECT_EQ(store->markRead("claude", "s1", clock.date() - 1h), clock.date());
  EXPECT_FALSE(waiter.done());
  advance(1s);
  EXPECT_EQ(store->markRead("claude", "s1", clock.date()), clock.date());
  loop.settle();
  EXPECT_TRUE(waiter.done());
  // A moved read mark raises the version once and wakes waiters but sends no event. The earlier
  // mark, which moved nothing, did neither.
  EXPECT_EQ(store->version(), version + 1);
  EXPECT_THAT(waiting(events), IsEmpty());
  EXPECT_EQ(stored().lastReadAt, clock.date());
  EXPECT_EQ(store->markRead("claude", "none", clock.date()), std::nullopt);
}

TEST_F(ConversationStoreTest, ForgettingAnnouncesOnceAndOnlyAConversationThatWasThere) {
  reply("hi");
  auto forgets = store->forgets();
  auto events = store->events();
  EXPECT_FALSE(store->forget("claude", "unknown"));
  // The one version step so far is the reply's; forgetting an unknown session adds none.
  EXPECT_EQ(store->version(), 1);
  EXPECT_TRUE(store->forget("claude", "s1"));
  EXPECT_FALSE(store->forget("claude", "s1"));
  EXPECT_EQ(store->version(), 2);
  // The second attempt on the same session finds nothing, so the stream holds a single event.
  // Forgetting is told on this stream and not on the one for changed conversations.
  EXPECT_THAT(waiting(forgets), ElementsAre(ConversationForgottenEvent("claude", "s1")));
  EXPECT_THAT(waiting(events), IsEmpty());
  EXPECT_EQ(store->get("claude", "s1"), std::nullopt);
  // The session starts afresh.
  reply("again");
  EXPECT_THAT(texts(stored()), ElementsAre("again"));
}

TEST_F(ConversationStoreTest, PruningDropsByAgeAndCountWithoutAWord) {
  reply("old", "old");
  advance(1s);
  reply("edge", "edge");
  auto forgets = store->forgets();
  const std::int64_t version = store->version();
  // This puts "old" one second past the limit and "edge" exactly on it. The limit itself still
  // counts as young enough.
  advance(ConversationStore::maxAge);
  EXPECT_EQ(store->get("claude", "old"), std::nullopt);
  EXPECT_TRUE(store->get("claude", "edge"));  // exactly a week old
  advance(1s);
  EXPECT_THAT(store->list(), IsEmpty());
  // Pruning differs from forgetting: the version stays put and no forgotten event goes out.
  EXPECT_EQ(store->version(), version);
  EXPECT_THAT(waiting(forgets), IsEmpty());

  // The conversations are one second apart, so their order is certain and none is near the age
  // limit. The 201st exceeds the count of 200 by one, and the oldest, s0, is dropped.
  for (int i = 0; i < 201; ++i) {
    reply("hi", "s" + std::to_string(i));
    clock.advance(1s);
  }
  const std::vector<Conversation> kept = store->list();
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front().sessionID(), "s200");
  EXPECT_EQ(kept.back().sessionID(), "s1");
}

TEST_F(ConversationStoreTest, OnlyAHermesSessionWorkingOverTwoHoursIsSetDone) {
  reply("hi", "h", "hermes");
  reply("hi", "c", "claude");
  store->markWorking("hermes", "h", false);
  store->markWorking("claude", "c", false);
  // Exactly at the timeout the session is still working; the extra second below tips it over.
  advance(ConversationStore::workingTimeout);
  EXPECT_EQ(stored("h", "hermes").activity->state, Activity::working);
  auto events = store->events();
  advance(1s);
  // The done state carries the time at which the change was made, not the time the session began
  // working, and it is announced once.
  EXPECT_EQ(stored("h", "hermes").activity, (SessionActivity{Activity::done, clock.date()}));
  EXPECT_EQ(waiting(events).size(), 1u);
  // The claude session has now been working for a day beyond the timeout and is left alone.
  advance(24h);
  EXPECT_EQ(stored("c").activity->state, Activity::working);
}

// MARK: Change signals

TEST_F(ConversationStoreTest, EveryAnnouncedChangeRaisesTheVersionAndSendsTheConversation) {
  // Subscribing comes before the first record, because a stream carries only what happens after it
  // was opened. Each of the six calls below changes something, which gives six versions and six
  // elements.
  auto events = store->events();
  const std::string id = phone("hi")->id();
  store->markWorking("claude", "s1", false);
  store->setDelivery("claude", "s1", id, State::delivered);
  store->recordOutcome("claude", "s1", TurnOutcome::interrupted);
  store->markWorking("claude", "s1", false);
  store->markDone("claude", "s1", false);
  EXPECT_EQ(store->version(), 6);
  const std::vector<Conversation> sent = waiting(events);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent.back(), stored());
  // Each element is a copy of the conversation as it stood after its change. The third belongs to
  // the delivery move.
  EXPECT_EQ(sent[2].messages.front().delivery->state(), State::delivered);
}

TEST_F(ConversationStoreTest, ASlowSubscriberGetsTheNewestSixtyFourOfSeventyAndNothingFromBefore) {
  reply("before");
  auto events = store->events();
  // Nothing reads the stream meanwhile, so it overflows by six: r1 to r6 are dropped, and the
  // first element left is the one whose last message is r7.
  for (int i = 1; i <= 70; ++i) reply("r" + std::to_string(i));
  const std::vector<Conversation> sent = waiting(events);
  ASSERT_EQ(sent.size(), 64u);
  EXPECT_EQ(sent.front().messages.back().text(), "r7");
  EXPECT_EQ(sent.back().messages.back().text(), "r70");
  // A stream ends with the store.
  auto next = loop.start(events.next());
  store.reset();
  loop.settle();
  ASSERT_TRUE(next.done());
  EXPECT_EQ(next.value(), std::nullopt);
}

TEST_F(ConversationStoreTest, AWaiterReturnsAtTheNextChangeItsTimeoutOrItsCancellation) {
  reply("hi");
  EXPECT_TRUE(loop.start(store->waitForChange(0, 10s)).done());  // behind the version
  EXPECT_TRUE(loop.start(store->waitForChange(1, 0s)).done());   // no time to wait

  auto first = loop.start(store->waitForChange(1, 10s));
  // The store's version is 1, so 5 lies ahead of it. The next change brings it only to 2, yet the
  // waiter returns: it waits for a change, not for its number to be reached.
  auto second = loop.start(store->waitForChange(5, 10s));  // ahead of a store that restarted
  EXPECT_FALSE(first.done());
  reply("again");
  loop.settle();
  EXPECT_TRUE(first.done());
  EXPECT_TRUE(second.done());
  // Both waits ended early and must take their timeouts off the clock with them.
  EXPECT_EQ(clock.waiting(), 0u);

  // The reply above made the version 2, so this wait starts up to date and can end only by its
  // timeout. It is still open after nine seconds and ends at exactly ten.
  auto timed = loop.start(store->waitForChange(2, 10s));
  advance(9s);
  EXPECT_FALSE(timed.done());
  advance(1s);
  EXPECT_TRUE(timed.done());

  auto cancelled = loop.start(store->waitForChange(2, 10s));
  cancelled.cancel();
  // Settling lets the cancelled wait unwind, so that its timer is gone before the clock is
  // checked.
  loop.settle();
  EXPECT_TRUE(cancelled.done());
  EXPECT_EQ(clock.waiting(), 0u);
}

}  // namespace
}  // namespace velmo::testing
