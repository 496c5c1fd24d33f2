// Message and status records of conversations: when a change is written, how status writes are
// spaced, when a flush comes, and which records leave the store.

#include "tests/VelmoBridgeCore/MirrorTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using testing::answered;
using testing::chat;
using testing::messageName;
using testing::snapshotName;
using testing::statusName;
using ::testing::ElementsAre;
using Role = ConversationMessage::Role;
using State = SessionActivity::State;

const Date t0 = ManualClock::defaultDate;

// The id is made from the date, so two messages of one test need different dates to count as
// different messages. The delivery status carries the same date as the message.
ConversationMessage phoneMessage(const std::string& sessionID, Date at, DeliveryStatus::State state) {
  return ConversationMessage("p" + std::to_string(at.time_since_epoch().count()), "claude", sessionID, Role::user,
                             "from the phone", at, std::nullopt, "c-1", DeliveryStatus(state, at));
}

// Calls wantsStatus directly, without a bridge or store. Its answer depends on the conversation
// now, on whether the user is away and on the copy last written, where a null pointer means that
// no status was written yet.
TEST(WantsStatus, OnlyWhatThePhoneShowsDifferentlyFromTheLastWrite) {
  const Conversation idle = answered("s", t0);
  Conversation working = chat("s", t0, {Role::user}, SessionActivity{State::working, t0 + 1s});
  Conversation delivering = idle;
  delivering.messages.push_back(phoneMessage("s", t0 + 2s, DeliveryStatus::State::queued));
  Conversation delivered = delivering;
  delivered.messages.back().delivery = DeliveryStatus(DeliveryStatus::State::delivered, t0 + 3s);
  // A newer user message typed at the Mac, after the delivered one, has no delivery status.
  Conversation typedAfter = delivering;
  // Copied from delivering, so its phone message is still queued but is no longer the newest user
  // message. Against a written copy of delivering, a write is wanted so that the phone stops
  // showing the delivery as in progress.
  typedAfter.messages.emplace_back("u9", "claude", "s", Role::user, "typed here", t0 + 4s);
  Conversation retitled = idle;
  retitled.title = "Another title";

  struct Case {
    const char* name;
    const Conversation* current;
    bool away;
    const Conversation* written;
    bool wanted;
  };
  const std::vector<Case> cases = {
      {"nothing written, nothing delivering or working", &idle, true, nullptr, false},
      {"the same newest messages and fields as written", &working, true, &working, false},
      {"the newest user message has a delivery status", &delivered, false, nullptr, true},
      {"working while away", &working, true, nullptr, true},
      {"working at the Mac, nothing written", &working, false, nullptr, false},
      {"the phone still shows the agent working", &idle, false, &working, true},
      {"the phone still shows a delivery in progress", &typedAfter, false, &delivering, true},
      {"a change the phone does not show as status", &retitled, false, &idle, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlertBridge::wantsStatus(*c.current, c.away, c.written), c.wanted) << c.name;
  }
}

using ConversationMirroring = testing::MirrorTest;

// Away begins at 60 idle seconds inclusive: 60 is written and 59.9 is not. An unknown idle time
// counts here as not away, so nothing is written for it.
TEST_F(ConversationMirroring, AMessageRecordOnlyForAFinishedAnswerWhileAway) {
  struct Case {
    const char* name;
    std::optional<double> idle;
    Conversation conversation;
    bool written;
  };
  // All cases run against one connected bridge, so each has its own session to keep its saves
  // apart, while the counters add up from case to case.
  const std::vector<Case> cases = {
      {"away, finished answer", 600, answered("a", t0), true},
      {"idle exactly the threshold", 60, answered("b", t0), true},
      {"away, an answer without activity", 600, chat("c", t0, {Role::user, Role::assistant}), true},
      {"at the Mac", 59.9, answered("d", t0), false},
      {"idle time unknown, as on a headless host", std::nullopt, answered("e", t0), false},
      {"away, the user spoke last", 600, chat("f", t0, {Role::assistant, Role::user}), false},
      {"away, still working", 600, chat("g", t0, {Role::assistant}, SessionActivity{State::working, t0}), false},
      {"away, no messages", 600, chat("h", t0, {}), false},
  };
  connect();
  std::int64_t keptLocal = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    idle = c.idle;
    changed(c.conversation);
    const std::vector<std::string> saved = saves(messageName(c.conversation.sessionID()));
    EXPECT_EQ(saved.size(), c.written ? 1u : 0u);
    // Each conversation that is not written must raise the kept-local count by exactly one,
    // whatever the reason. With eight cases, three end up saved and five kept local.
    keptLocal += c.written ? 0 : 1;
    EXPECT_EQ(bridge->counts().messagesKeptLocal, keptLocal);
  }
  EXPECT_EQ(bridge->counts().messagesSaved, 3);
  // The message record carries the newest messages, sealed for the phone.
  const AlertRecord& record = store->records().at(messageName("a"));
  EXPECT_EQ(record.keyIDs(), keyIDs(keys));
}

TEST_F(ConversationMirroring, AStatusChangeTooSoonAfterAWriteWaitsForTheInterval) {
  connect();
  Conversation working = chat("s", t0, {Role::user}, SessionActivity{State::working, t0});
  changed(working);
  // The first status is written at once, as there is no earlier write to keep a distance from. The
  // interval starts here.
  ASSERT_THAT(saves(statusName("s")), ElementsAre(statusName("s")));

  // The interval is 2 s, so 500 ms after the write 1500 ms of it are left, which is the second
  // wait expected below.
  elapse(500ms);
  working.messages.push_back(phoneMessage("s", clock.date(), DeliveryStatus::State::received));
  changed(working);
  EXPECT_EQ(saves(statusName("s")).size(), 1u);
  // The status flush asked for the rest of the interval; the snapshot's later wait did not
  // replace it.
  EXPECT_THAT(flushWaits, ElementsAre(3s, 1500ms));

  // 500 ms and 1400 ms make 1.9 s since the first write, still too soon. The next 100 ms reach
  // exactly 2 s, and the held status goes out without another change.
  elapse(1400ms);
  EXPECT_EQ(saves(statusName("s")).size(), 1u);
  elapse(100ms);
  EXPECT_EQ(saves(statusName("s")).size(), 2u);
  EXPECT_EQ(bridge->counts().statusSaved, 2);
  EXPECT_EQ(bridge->counts().messagesSaved, 0);
}

// Timeline from the connect at 0 s: the status flush comes at 1 s, the snapshot at 5 s and the
// capabilities at 10 s. A new flush is asked for only when it would come before the one already
// waited for, and whatever is not yet due when a flush runs asks again for the time it has left.
TEST_F(ConversationMirroring, EveryScheduledFlushDeliversAndALaterOneWaitsForAnEarlierOne) {
  // The snapshot asks for 5 s, the status for 1 s, the start capabilities for 10 s.
  snapshotQuiet = 5s;
  snapshotMaxDelay = 60s;
  statusInterval = 1s;
  capsQuiet = 10s;
  capsCheckInterval = 0s;
  source->options = StartOptions(true, std::vector<std::string>{"claude"}, {}, {});
  connect();
  Conversation working = chat("s", t0, {Role::user}, SessionActivity{State::working, t0});
  changed(working);
  // This status was written at once, so only the snapshot has to wait.
  EXPECT_THAT(flushWaits, ElementsAre(5s));

  // The added agent makes the start capabilities differ from those first saved, so a second save
  // is due after their 10 s of quiet.
  source->options = StartOptions(true, std::vector<std::string>{"claude", "codex"}, {}, {});
  working.messages.push_back(phoneMessage("s", t0, DeliveryStatus::State::received));
  changed(working);
  EXPECT_THAT(flushWaits, ElementsAre(5s, 1s)) << "the 10 s and 5 s asks wait for the 1 s flush";

  elapse(1s);
  EXPECT_EQ(saves(statusName("s")).size(), 2u) << "the 1 s flush";
  // After it, the next asks are the capabilities' rest and the snapshot's rest.
  EXPECT_THAT(flushWaits, ElementsAre(5s, 1s, 9s, 4s));
  // Reaches 5 s, when the snapshot's quiet time ends. The 5 s more below reach 10 s, when the
  // capabilities are due.
  elapse(4s);
  EXPECT_EQ(saves(snapshotName("s")).size(), 1u) << "the first 5 s flush, never cancelled";
  elapse(5s);
  EXPECT_EQ(bridge->counts().startCapsSaved, 2);
}

// A failed save is counted and logged but not lost. The conversation stays due, and a newer
// version takes the place of the queued one instead of being sent after it.
TEST_F(ConversationMirroring, AFailedSaveKeepsTheNewestCopyQueued) {
  connect();
  store->failNext(1);
  changed(answered("s", t0));
  EXPECT_EQ(bridge->counts().storeFailures, 1);
  EXPECT_THAT(lines.back(), ::testing::StartsWith("store save failed: "));
  EXPECT_TRUE(store->records().empty());

  Conversation newer = answered("s", t0 + 5s);
  newer.title = "Newer";
  elapse(5s);
  changed(newer);
  // The failed try is among the saves, so 2 means one failure and one success. The old copy was
  // not sent separately.
  EXPECT_EQ(saves(messageName("s")).size(), 2u);
  EXPECT_EQ(bridge->counts().messagesSaved, 1);
  const AlertRecord& record = store->records().at(messageName("s"));
  // The stored date shows which copy won: t0 + 5s belongs to the newer one.
  EXPECT_EQ(*record.fields().at("createdAt").asDate(), t0 + 5s);
}

// The record has no fields, so a deletion pass can go only by its name.
AlertRecord stored(const std::string& name) { return AlertRecord(name, {}, {"k"}); }

TEST_F(ConversationMirroring, RecordsOfConversationsTheHubNoLongerHasAreDeletedInOrder) {
  const std::vector<std::string> gone = {"x1", "x2", "x3"};
  std::vector<AlertRecord> records;
  for (const std::string& session : gone) {
    for (const std::string& name : {messageName(session), statusName(session), snapshotName(session)}) {
      records.push_back(stored(name));
    }
  }
  for (const std::string& name : {messageName("kept"), statusName("kept"), snapshotName("kept")}) records.push_back(stored(name));
  // Another Mac's record of a conversation this one does not list either.
  records.push_back(stored(*MessageSchema::recordName("ffff0000", "claude", "x1")));
  // Deletes are expected in the order of the record names, not in that of the sessions x1, x2, x3.
  const auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };

  // A hub that lists nothing known costs nothing.
  store = std::make_shared<InMemoryAlertStore>(records);
  // No list at all must not be taken for an empty list, which would make each stored conversation
  // look gone and delete its records.
  connect(std::nullopt);
  EXPECT_TRUE(deletes("").empty());
  // The first run has to end before the second connect, so that two bridges do not work on the
  // same store.
  running->cancel();
  loop.settle();

  // The list now names only "kept", so the nine records of x1, x2 and x3 go, while those of "kept"
  // and the record under the other Mac's id stay.
  connect(std::vector<Conversation>{answered("kept", t0)});
  EXPECT_EQ(deletes("msg."), sorted({messageName("x1"), messageName("x2"), messageName("x3")}));
  EXPECT_EQ(deletes("mst."), sorted({statusName("x1"), statusName("x2"), statusName("x3")}));
  EXPECT_EQ(deletes("cnv."), sorted({snapshotName("x1"), snapshotName("x2"), snapshotName("x3")}));
  EXPECT_EQ(bridge->counts().messagesDeleted, 3);
  EXPECT_EQ(bridge->counts().statusDeleted, 3);
  EXPECT_EQ(bridge->counts().snapshotsDeleted, 3);
  EXPECT_TRUE(store->records().contains(messageName("kept")));
  EXPECT_TRUE(store->records().contains(*MessageSchema::recordName("ffff0000", "claude", "x1")));
}

TEST_F(ConversationMirroring, AFailedDeleteEndsThePassAndIsTriedAgain) {
  std::vector<std::string> messages = {messageName("x1"), messageName("x2")};
  // Sorted so that messages[0] is the one the pass tries first. Its failure then has to hold back
  // both other records.
  std::sort(messages.begin(), messages.end());
  store = std::make_shared<InMemoryAlertStore>(
      std::vector<AlertRecord>{stored(messages[0]), stored(messages[1]), stored(snapshotName("x1"))});
  failingOnce = {messages[0]};
  connect();
  EXPECT_EQ(bridge->counts().storeFailures, 1);
  EXPECT_THAT(lines.back(), ::testing::StartsWith("store delete failed: "));
  // A failed delete is not among the deletes, unlike a failed save, which is among the saves.
  EXPECT_TRUE(deletes("").empty()) << "the rest waits for the next pass";

  pass();
  // The second pass starts over with the record that failed, and message records go before the
  // snapshot.
  EXPECT_THAT(deletes(""), ElementsAre(messages[0], messages[1], snapshotName("x1")));
  EXPECT_TRUE(store->records().empty());
}

}  // namespace
}  // namespace velmo
