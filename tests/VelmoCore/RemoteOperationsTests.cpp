/*
 * Exercises RemoteOperations::perform, which takes an opened request and the caller's key id and
 * gives JSON text: ok with a result, or not ok with an error code. Two hubs share one store, one
 * without the optional services and one with fakes that record their calls. Operations that must
 * not wait go through the perform helper, which fails the test if they do; long polls go through
 * start, after which the test moves the clock or causes a change and settles the loop. The key id
 * decides which test notifications a phone can see and answer.
 */
#include "VelmoCore/Remote/RemoteOperations.h"
#include "VelmoCore/Start/AgentStarter.h"
#include "VelmoShared/Remote/RemoteResponse.h"
#include "VelmoShared/Remote/RemoteResults.h"

#include "FakeLauncher.h"
#include "RemoteTestSupport.h"
#include "RequestStoreFixture.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

using nlohmann::json;
using Decision = VelmoAnswer::Decision;

// The manual clock's fixed start, which lets expected JSON spell dates out.
const Date t0 = ManualClock::defaultDate;

// Builds messages m0, m1 and so on, one second apart from t0, so the last one is also the newest.
// A count of zero gives a conversation without messages.
Conversation conversationOf(std::string agent, std::string session, int messages) {
  std::vector<ConversationMessage> list;
  for (int i = 0; i < messages; ++i) {
    list.emplace_back("m" + std::to_string(i), agent, session, ConversationMessage::Role::assistant,
                      "text " + std::to_string(i), t0 + std::chrono::seconds(i));
  }
  return Conversation(agent, session, std::nullopt, std::nullopt, t0, std::move(list), false);
}

class RemoteOperationsTest : public RequestStoreTest {
 protected:
  FakeConversations conversations{loop.executor(), clock};
  FakeSender sender;
  // Shares the call list of the conversations, so that one list shows the order of calls across
  // both fakes; it therefore has to be declared after them.
  FakeTitles titles{conversations.calls};
  FakeSink sink;
  MessagingSettings messaging;
  int relayReads = 0;
  Phone phone;

  // A hub without a Mac id and without any of the optional services.
  RemoteOperations bare{*store, "Desk", std::nullopt, "0.1.0", [] { return RelaySettings::always(); }};
  // Holds pointers to the fakes above, so they are declared first and outlive it. There is no
  // starter among the services, which the dispatch test relies on.
  RemoteOperations full{*store,
                        "Desk",
                        "0a1b2c3d",
                        "0.1.0",
                        [this] {
                          ++relayReads;
                          return RelaySettings(RelaySettings::When::away, 300);
                        },
                        RemoteServices{&conversations, &sender, &titles, [this] { return messaging; }, &sink}};

  // The time stamp of 0 and the constant rid do no harm here: stamps and replays are checked when
  // a request is admitted, not when its operation is performed.
  Spawned<std::optional<std::string>> start(RemoteOperations& operations, std::string op, RemoteArgs args = {},
                                            std::optional<std::string> keyID = std::nullopt) {
    return loop.start(operations.perform(RemoteRequest(std::move(op), 0, "rid", std::move(args)), keyID.value_or(phone.keyID)));
  }
  // The response of an operation that finishes without the clock moving.
  json perform(RemoteOperations& operations, std::string op, RemoteArgs args = {},
               std::optional<std::string> keyID = std::nullopt) {
    auto running = start(operations, std::move(op), std::move(args), std::move(keyID));
    EXPECT_TRUE(running.done()) << "the operation waits";
    // An operation that still waits, or gives no text, becomes a null JSON value, so the caller's
    // comparison fails without reading an unfinished result.
    if (!running.done() || !running.value()) return json();
    return VelmoJSON::parse(*running.value());
  }
  static json responseOf(const Spawned<std::optional<std::string>>& running) {
    return VelmoJSON::parse(running.value().value());
  }

  // A test notification belongs to the phone whose key id it carries. Its 600 seconds outlast the
  // clock moves of the tests here, so it does not expire midway.
  VelmoRequest testFor(const std::string& keyID) {
    return store->createTest(keyID, "Test notification", "From Desk", 600s);
  }
};

// The rows fix the order of the checks: the operation's name, then the service it needs, then its
// arguments. That is why "send" without arguments gives unknown_op on the bare hub but
// invalid_args on the full one.
TEST_F(RemoteOperationsTest, DispatchAnswersUnknownOpsMissingServicesAndMissingArgumentsInBand) {
  RemoteArgs agentOnly;
  agentOnly.agent = "claude";
  RemoteArgs noText = agentOnly;
  noText.sessionID = "s1";
  // A plain copy, named for what it lacks as a markRead request: agent and session are there, the
  // date to mark up to is not.
  RemoteArgs noUpTo = noText;
  RemoteArgs idOnly;
  idOnly.id = "abcdef";
  RemoteArgs capitalState;
  capitalState.state = "Pending";
  RemoteArgs badTokens;
  badTokens.liveTokens = LiveTokens{.activityID = "a1", .updatedAt = 1};  // an activity id needs its token
  // Has all the arguments a start needs, so its unknown_op can only come from the missing starter.
  RemoteArgs fullStart = noText;
  fullStart.folder = "/work";
  fullStart.text = "go";
  fullStart.clientID = "c1";

  struct Case {
    const char* op;
    RemoteArgs args;
    bool services;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Hello", {}, true, RemoteErrorCode::unknownOp},
      {"mark_read", {}, true, RemoteErrorCode::unknownOp},
      {"", {}, true, RemoteErrorCode::unknownOp},
      // A missing service is told before a missing argument.
      {"conversations", {}, false, RemoteErrorCode::unknownOp},
      {"conversation", {}, false, RemoteErrorCode::unknownOp},
      {"send", {}, false, RemoteErrorCode::unknownOp},
      {"forget", {}, false, RemoteErrorCode::unknownOp},
      {"liveTokens", {}, false, RemoteErrorCode::unknownOp},
      {"markRead", {}, false, RemoteErrorCode::unknownOp},
      {"start", fullStart, true, RemoteErrorCode::unknownOp},
      {"list", capitalState, true, RemoteErrorCode::invalidArgs},
      {"answer", {}, true, RemoteErrorCode::invalidAnswer},
      {"answer", idOnly, true, RemoteErrorCode::invalidAnswer},
      {"poll", {}, true, RemoteErrorCode::invalidArgs},
      {"conversation", agentOnly, true, RemoteErrorCode::invalidArgs},
      {"send", noText, true, RemoteErrorCode::invalidArgs},
      {"forget", agentOnly, true, RemoteErrorCode::invalidArgs},
      {"liveTokens", {}, true, RemoteErrorCode::invalidArgs},
      {"liveTokens", badTokens, true, RemoteErrorCode::invalidArgs},
      {"markRead", noUpTo, true, RemoteErrorCode::invalidArgs},
  };
  for (const auto& c : cases) {
    const json response = perform(c.services ? full : bare, c.op, c.args);
    EXPECT_EQ(response, json({{"ok", false}, {"error", c.expected}})) << c.op;
  }
  // The fakes saw no call, so each request was turned down before it reached a service.
  EXPECT_TRUE(sender.calls.empty());
  EXPECT_TRUE(sink.accepted.empty());
  EXPECT_TRUE(conversations.calls.empty());
}

TEST_F(RemoteOperationsTest, HelloTellsWhoTheHubIsAndReadsTheRelaySettingsEachTime) {
  // Compares encoded text, so that a hub without a Mac id is shown to leave the key out instead of
  // sending null.
  EXPECT_EQ(VelmoJSON::encode(perform(bare, "hello")),
            R"({"ok":true,"result":{"mac":"Desk","relay":{"awayAfterSeconds":120,"relayWhen":"always"},"version":"0.1.0"}})");
  EXPECT_EQ(VelmoJSON::encode(perform(full, "hello")["result"]),
            R"({"mac":"Desk","macID":"0a1b2c3d","relay":{"awayAfterSeconds":300,"relayWhen":"away"},"version":"0.1.0"})");
  perform(full, "hello");
  // Two hello calls on the full hub and two reads: the settings are not cached, so a change in the
  // app shows at the next hello.
  EXPECT_EQ(relayReads, 2);
  // With no function for the relay settings, the answer has no relay part at all, and hello still
  // succeeds.
  RemoteOperations silent(*store, "Desk", std::nullopt, "0.1.0", nullptr);
  EXPECT_EQ(perform(silent, "hello")["result"], json({{"mac", "Desk"}, {"version", "0.1.0"}}));
}

TEST_F(RemoteOperationsTest, ListFiltersByStateAndHidesOtherPhonesTests) {
  const VelmoRequest open = permission("s1");
  const VelmoRequest soon = permission("s2", "Bash", "ls", 1s);
  // The one-second wait is over once the clock has moved two seconds, which leaves this request
  // expired for the state filter below.
  auto waiting = wait(soon.id, 1s);
  const VelmoRequest mine = testFor(phone.keyID);
  Phone other;
  testFor(other.keyID);
  advance(2s);
  ASSERT_TRUE(waiting.done());

  // Keeps the order of the response, so the comparisons check the oldest-first order as well as
  // the contents.
  auto ids = [](const json& response) {
    std::vector<std::string> out;
    for (const auto& r : response["result"]["requests"]) out.push_back(r["id"]);
    return out;
  };
  EXPECT_EQ(ids(perform(full, "list")), (std::vector<std::string>{open.id, soon.id, mine.id}));
  RemoteArgs expired;
  expired.state = "expired";
  EXPECT_EQ(ids(perform(full, "list", expired)), (std::vector<std::string>{soon.id}));
  RemoteArgs answered;
  answered.state = "answered";
  EXPECT_EQ(VelmoJSON::encode(perform(full, "list", answered)), R"({"ok":true,"result":{"requests":[]}})");
  // The other phone sees its own test and not this one's.
  EXPECT_EQ(ids(perform(full, "list", {}, other.keyID)).size(), 3u);
}

TEST_F(RemoteOperationsTest, AnswerRecordsThePhonesAnswerOrSaysWhyNot) {
  const VelmoRequest ask = permission();
  const VelmoRequest which = question("s2");
  const VelmoRequest mine = testFor(phone.keyID);
  Phone other;
  const VelmoRequest theirs = testFor(other.keyID);

  auto answer = [&](const std::string& id, Decision d) {
    RemoteArgs args;
    args.id = id;
    args.answer = decision(d);
    return perform(full, "answer", args);
  };
  struct Case {
    std::string id;
    Decision decision;
    std::string expected;
  };
  // The order of the rows matters, since ask is allowed first and only then denied, which finds it
  // resolved. Another phone's test gives the same not_found as an id that does not exist, so the
  // reply does not reveal it.
  const Case cases[] = {
      {theirs.id, Decision::ack, "not_found"},
      {"zzzzzz", Decision::allow, "not_found"},
      {which.id, Decision::allow, "invalid_answer"},
      {ask.id, Decision::allow, "ok"},
      {ask.id, Decision::deny, "already_resolved"},
      {mine.id, Decision::ack, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcomeOf(answer(c.id, c.decision)), c.expected) << c.id;

  EXPECT_EQ(store->get(theirs.id)->state, VelmoRequest::State::pending);  // untouched
  // The refused allow left the question open, so a fitting answer still goes through, and the
  // response carries the request as the store now holds it.
  RemoteArgs text;
  text.id = which.id;
  text.answer = VelmoAnswer{std::nullopt, "b", std::nullopt, std::nullopt};
  const json result = perform(full, "answer", text)["result"];
  EXPECT_EQ(RemoteAnswered::fromJSON(result).request, *store->get(which.id));
  EXPECT_EQ(store->get(mine.id)->answer->via, VelmoAnswer::Channel::lan);  // the store keeps it for tests
}

TEST_F(RemoteOperationsTest, PollWaitsAtMostTwentyFiveSecondsForTheNextVisibleEvent) {
  permission("s1");
  const std::int64_t cursor = store->eventCursor();

  RemoteArgs now;
  // A cursor of -1 asks where the log stands now: the reply has the current cursor and no events,
  // although one was recorded before.
  now.cursor = -1;
  EXPECT_EQ(perform(full, "poll", now)["result"], json({{"cursor", cursor}, {"events", json::array()}}));
  // A missing, zero or negative wait all mean "do not wait", and the perform helper fails if the
  // poll is still running.
  for (std::optional<std::int64_t> wait : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0), std::optional<std::int64_t>(-5)}) {
    RemoteArgs args;
    args.cursor = cursor;
    args.wait = wait;
    EXPECT_EQ(perform(full, "poll", args)["result"]["events"], json::array());
  }

  RemoteArgs long_;
  long_.cursor = cursor;
  // Asks for 60 seconds but is cut to 25: still open after 24, done one second later, with the
  // cursor unchanged because nothing happened.
  long_.wait = 60;
  auto waiting = start(full, "poll", long_);
  advance(24s);
  EXPECT_FALSE(waiting.done());
  advance(1s);
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(responseOf(waiting)["result"]["cursor"], cursor);

  // Another phone's test moves the cursor on without being shown; the next event ends the wait.
  Phone other;
  auto next = start(full, "poll", long_);
  testFor(other.keyID);
  loop.settle();
  ASSERT_TRUE(next.done());
  // The hidden event ends the wait with an empty page and a cursor one further on. Were the cursor
  // left behind, the next poll would meet the same hidden event at once, again and again.
  EXPECT_EQ(responseOf(next)["result"], json({{"cursor", cursor + 1}, {"events", json::array()}}));
  const VelmoRequest mine = testFor(phone.keyID);
  long_.cursor = cursor + 1;
  // The phone's own test was created before this poll, so it returns at once despite its wait,
  // with the second new event.
  const json page = perform(full, "poll", long_)["result"];
  ASSERT_EQ(page["events"].size(), 1u);
  EXPECT_EQ(RemoteEvent::fromJSON(page["events"][0]), (RemoteEvent{cursor + 2, "request.created", mine}));
}

// Three notices are more than this small store's log keeps, so events after cursor 0 are gone. The
// error tells the phone so, where a normal page would hide the gap.
TEST_F(RemoteOperationsTest, PollOfACursorTheLogNoLongerHoldsIsTooOld) {
  auto small = makeStore(500, 2);
  RemoteOperations operations(*small, "Desk", std::nullopt, "0.1.0", nullptr);
  for (const char* session : {"a", "b", "c"})
    small->notify("claude", HookPayload{.session = session, .title = "t", .detail = "d"});
  RemoteArgs args;
  args.cursor = 0;
  EXPECT_EQ(outcomeOf(perform(operations, "poll", args)), "cursor_too_old");
}

TEST_F(RemoteOperationsTest, PollWithAConversationVersionAlsoEndsOnConversationChanges) {
  conversations.change();
  conversations.change();  // version 2
  const std::int64_t cursor = store->eventCursor();
  RemoteArgs args;
  args.cursor = cursor;
  args.wait = 25;

  // The phone knows version 1 and the hub is at 2, so the poll ends at once and reports the
  // current version, whatever wait was asked for.
  args.messages = 1;  // behind: at once
  EXPECT_EQ(perform(full, "poll", args)["result"]["messages"], 2);

  // Now the versions match, so the poll waits for whichever comes first, a request event or a
  // conversation change. The one that comes first must also end the other wait, or each poll would
  // leave a waiter behind.
  args.messages = 2;
  auto byChange = start(full, "poll", args);
  advance(10s);
  EXPECT_FALSE(byChange.done());
  conversations.change();
  loop.settle();
  ASSERT_TRUE(byChange.done());
  // A change of conversations alone leaves the cursor and the events as they were; only the
  // version moves, from 2 to 3.
  EXPECT_EQ(responseOf(byChange)["result"], json({{"cursor", cursor}, {"events", json::array()}, {"messages", 3}}));
  EXPECT_EQ(clock.waiting(), 0u);  // the request store's wait ended with it

  args.messages = 3;
  auto byEvent = start(full, "poll", args);
  const VelmoRequest created = permission();
  loop.settle();
  ASSERT_TRUE(byEvent.done());
  EXPECT_EQ(responseOf(byEvent)["result"]["events"][0]["request"]["id"], created.id);
  EXPECT_EQ(conversations.waiting(), 0u);  // the conversation wait ended with it
  EXPECT_EQ(clock.waiting(), 0u);

  args.messages = 0;  // a hub without conversations ignores the version
  EXPECT_FALSE(perform(bare, "poll", args)["result"].contains("messages"));
}

TEST_F(RemoteOperationsTest, APollWhoseClientGoesAwayEndsBothWaits) {
  RemoteArgs args;
  args.cursor = store->eventCursor();
  args.wait = 25;
  // Equal to the version of conversations that have not changed yet, so the poll really waits on
  // both sources before it is cancelled.
  args.messages = 0;
  auto running = start(full, "poll", args);
  EXPECT_EQ(conversations.waiting(), 1u);
  running.cancel();
  loop.settle();
  EXPECT_TRUE(running.done());
  EXPECT_EQ(conversations.waiting(), 0u);
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(RemoteOperationsTest, ConversationOperationsReachTheStoreWithTheMessagingSettings) {
  conversations.conversations = {conversationOf("codex", "s1", 3), conversationOf("amp", "s2", 2)};
  messaging.allowed = {{"codex", true}, {"amp", true}};
  conversations.change();

  // Titles first, then the version, then the list (which may prune and so change the version).
  conversations.changesWhenListed = true;
  const json listed = perform(full, "conversations")["result"];
  EXPECT_EQ(conversations.calls, (std::vector<std::string>{"refresh", "list"}));
  // The one change before the call gave version 1, and listing raises it to 2. Sending the older
  // number is the careful choice: the next poll with 1 is behind and ends at once, so the change
  // made during listing is not missed.
  EXPECT_EQ(listed["version"], 1);
  EXPECT_EQ(conversations.version(), 2);
  const RemoteConversations result = RemoteConversations::fromJSON(listed);
  ASSERT_EQ(result.conversations.size(), 2u);
  // The list carries only the newest message of each conversation, here one of three; the single
  // conversation below brings them all.
  EXPECT_EQ(result.conversations[0], conversationOf("codex", "s1", 3).latest(1).withMessaging(messaging));
  EXPECT_TRUE(result.conversations[0].canSend);
  EXPECT_FALSE(result.conversations[1].canSend);  // amp takes no messages, whatever the file says
  EXPECT_EQ(result.conversations[1].messages.size(), 1u);

  RemoteArgs which;
  which.agent = "codex";
  which.sessionID = "s1";
  EXPECT_EQ(RemoteConversation::fromJSON(perform(full, "conversation", which)["result"]).conversation,
            conversationOf("codex", "s1", 3).withMessaging(messaging));
  which.upTo = t0 + 90s;
  // The read mark comes back as given, 90 seconds after t0, in whole seconds and UTC.
  EXPECT_EQ(VelmoJSON::encode(perform(full, "markRead", which)["result"]), R"({"lastReadAt":"2025-01-01T00:01:30Z"})");
  EXPECT_EQ(perform(full, "forget", which)["result"], json({{"forgotten", true}}));
  // Forgetting twice is no error: the second call just reports that nothing was there to forget.
  // Opening the conversation afterwards does fail.
  EXPECT_EQ(perform(full, "forget", which)["result"], json({{"forgotten", false}}));
  EXPECT_EQ(outcomeOf(perform(full, "conversation", which)), "unknown_conversation");
}

TEST_F(RemoteOperationsTest, SendHandsTheMessageToTheSenderAndPassesItsRefusalOn) {
  RemoteArgs args;
  args.agent = "claude";
  args.sessionID = "s1";
  args.text = "hello";
  // Images left out of the request reach the sender as an empty list, whereas a client id left out
  // stays absent and is not turned into an empty string.
  EXPECT_EQ(perform(full, "send", args)["result"], json({{"status", "queued"}}));
  ASSERT_EQ(sender.calls.size(), 1u);
  EXPECT_TRUE(sender.calls[0].images.empty());
  EXPECT_EQ(sender.calls[0].clientID, std::nullopt);

  args.images = std::vector<std::vector<std::uint8_t>>{{1, 2, 3}};
  args.clientID = "c1";
  sender.outcome = SendStatus::delivered;
  EXPECT_EQ(perform(full, "send", args)["result"], json({{"status", "delivered"}}));
  EXPECT_EQ(sender.calls[1].images, args.images);
  EXPECT_EQ(sender.calls[1].clientID, "c1");
  EXPECT_EQ(sender.calls[1].text, "hello");

  // The sender's refusal code becomes the error of the response unchanged, so the phone sees the
  // sender's own reason.
  sender.outcome = RemoteServices::Sender::Refused{"not_allowed"};
  EXPECT_EQ(outcomeOf(perform(full, "send", args)), "not_allowed");
}

TEST_F(RemoteOperationsTest, LiveTokensReachTheSinkWithTheCallersKeyID) {
  RemoteArgs args;
  args.liveTokens = LiveTokens{.start = std::string(16, 'a'), .updatedAt = 5};
  EXPECT_EQ(perform(full, "liveTokens", args)["result"], json({{"push", false}, {"stored", true}}));
  ASSERT_EQ(sink.accepted.size(), 1u);
  // The key id is taken from the caller and not from the arguments, so a phone can only store
  // tokens under its own id.
  EXPECT_EQ(sink.accepted[0].first, phone.keyID);
  EXPECT_EQ(sink.accepted[0].second, *args.liveTokens);
}

TEST_F(RemoteOperationsTest, StartHandsThePromptAndClientIDToTheStarterAndHelloOffersItsOptions) {
  TemporaryHome home;
  std::filesystem::create_directories(home.path() / "proj");
  // The canonical form matters because a temporary directory may lie behind a symbolic link, and
  // the folder is compared as text in the response, the log and hello.
  const std::string folder = std::filesystem::canonical(home.path() / "proj").string();
  std::vector<std::string> log;
  AgentStarter starter(loop.executor(), clock,
                       AgentStarter::Services{
                           .home = home.home(),
                           .settings = [&] { return StartSettings(true, std::vector<std::string>{folder}); },
                           .locate = [](std::string_view agent) { return std::filesystem::path("/bin") / agent; },
                           .launcher = std::make_shared<FakeLauncher>(loop.executor(), clock),
                           .log = [&](std::string_view line) { log.emplace_back(line); },
                       });
  // Only the starter is set, which shows that start works without any of the other services.
  RemoteServices services;
  services.starter = &starter;
  RemoteOperations operations(*store, "Desk", std::nullopt, "0.1.0", nullptr, services);

  RemoteArgs args;
  args.agent = "codex";
  args.folder = folder;
  args.text = "go";
  // All but the client id is given, and that alone makes the request invalid.
  EXPECT_EQ(perform(operations, "start", args), json({{"ok", false}, {"error", "invalid_args"}}));
  args.clientID = "start-0001";
  const json started = perform(operations, "start", args);
  EXPECT_EQ(started, json({{"ok", true},
                           {"result", {{"agent", "codex"}, {"folder", folder}, {"startID", "start-0001"}}}}));
  EXPECT_EQ(log, std::vector<std::string>{"started codex in " + folder + " from the iPhone (lan)"});
  args.text = "something else";
  // The same client id returns the first answer even though the prompt has changed, so a phone
  // that sends again after a lost reply gets the start it already made.
  EXPECT_EQ(perform(operations, "start", args), started);
  // A new client id is needed here, or the stored answer would come back before the blank prompt
  // is looked at. Blank text gets its own error code, unlike a missing argument.
  args.clientID = "start-0002";
  args.text = " ";
  EXPECT_EQ(perform(operations, "start", args), json({{"ok", false}, {"error", "start_invalid_prompt"}}));

  // The start options appear in hello because this hub has a starter; the hubs without one gave no
  // such key above.
  EXPECT_EQ(perform(operations, "hello")["result"]["start"],
            json({{"agents", {"claude", "codex", "hermes"}},
                  {"comingLater", {"gemini", "cursor"}},
                  {"enabled", true},
                  {"folders", {{{"path", folder}}}}}));
}

}  // namespace
}  // namespace velmo::testing
