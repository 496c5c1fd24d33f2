// Conversation snapshots: their quiet time and longest delay, the limit of conversations, what
// a write carries, unchanged content, new keys, and the seeds of a connection.

#include "tests/VelmoBridgeCore/MirrorTestSupport.h"

#include "VelmoShared/Cloud/SealedConversation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using testing::answered;
using testing::chat;
using testing::mirrorMac;
using testing::snapshotName;
using ::testing::ElementsAre;
using Role = ConversationMessage::Role;

const Date t0 = ManualClock::defaultDate;

using SnapshotPublishing = testing::MirrorTest;

// The conversation in a snapshot record, as the phone with the first key opens it.
Conversation opened(const AlertRecord& record, const SealingKey& key) {
  const auto name = SnapshotSchema::parse(record.name());
  return SealedConversation::open(*record.fields().at("sealed").asBytes(), name->macID, name->sessionHash,
                                  std::vector<std::uint8_t>(key.key().begin(), key.key().end()), SnapshotSchema::kind);
}

// A conversation that grows by one message a second.
Conversation grown(int seconds) {
  std::vector<Role> roles(static_cast<std::size_t>(seconds) + 1, Role::assistant);
  Conversation conversation = chat("s", t0 + std::chrono::seconds(seconds), roles);
  return conversation;
}

TEST_F(SnapshotPublishing, AConversationThatNeverRestsIsWrittenAtTheLongestDelay) {
  connect();
  std::vector<int> writtenAt;
  for (int second = 0; second < 60; ++second) {
    if (second > 0) elapse(1s);
    changed(grown(second));
    if (saves("cnv.").size() > writtenAt.size()) writtenAt.push_back(second);
  }
  // Each write comes 15 s after the first change it carries, by the flush that falls due then.
  EXPECT_THAT(writtenAt, ElementsAre(15, 30, 45));
  elapse(3s);
  EXPECT_EQ(saves("cnv.").size(), 4u) << "the last change, once quiet";
}

TEST_F(SnapshotPublishing, OneChangeIsWrittenAfterTheQuietTimeByAScheduledFlush) {
  connect();
  changed(answered("s", t0));
  EXPECT_THAT(flushWaits, ElementsAre(3s));
  elapse(2900ms);
  EXPECT_TRUE(saves("cnv.").empty());
  elapse(100ms);
  EXPECT_THAT(saves("cnv."), ElementsAre(snapshotName("s")));
  EXPECT_EQ(lines.back(), "snapshots: saved=1 waiting=0");
  EXPECT_EQ(bridge->counts().snapshotsSaved, 1);
}

TEST_F(SnapshotPublishing, OnlyTheNewestThirtyAreWritten) {
  connect();
  for (int i = 0; i < 31; ++i) changed(answered("s" + std::to_string(i), t0 + std::chrono::seconds(i)));
  elapse(3s);
  EXPECT_EQ(saves("cnv.").size(), 30u);
  EXPECT_FALSE(store->records().contains(snapshotName("s0")));
  EXPECT_EQ(lines.back(), "snapshots: saved=30 waiting=0") << "the oldest left the queue";
}

TEST_F(SnapshotPublishing, AWriteTakesTheHubsFullConversationTrimmed) {
  std::vector<Role> roles(40, Role::assistant);
  const Conversation full = chat("s", t0, roles);
  source->full.insert_or_assign(full.id(), full);
  connect();
  // The event's copy has only its newest message.
  changed(full.latest(1));
  elapse(3s);
  const Conversation snapshot = opened(store->records().at(snapshotName("s")), keys[0]);
  EXPECT_EQ(snapshot, full.forSnapshot(30, 64000));
  EXPECT_EQ(snapshot.messages.size(), 30u);

  // Without the hub's copy, the event's copy is written.
  source->full.clear();
  const Conversation later = answered("s", t0 + 10s);
  changed(later);
  elapse(3s);
  EXPECT_EQ(opened(store->records().at(snapshotName("s")), keys[0]), later);
}

TEST_F(SnapshotPublishing, UnchangedContentIsNotWrittenAndNewKeysSealEverySnapshotAgain) {
  connect();
  changed(answered("a", t0));
  changed(answered("b", t0));
  elapse(3s);
  ASSERT_EQ(saves("cnv.").size(), 2u);

  changed(answered("a", t0));
  elapse(3s);
  EXPECT_EQ(saves("cnv.").size(), 2u);
  EXPECT_EQ(bridge->counts().snapshotsUnchanged, 1);
  EXPECT_EQ(lines.back(), "snapshots: saved=2 waiting=0") << "no line without a save";

  keys.push_back(test::sealingKey(2));
  pass();
  EXPECT_EQ(saves("cnv.").size(), 4u);
  for (const char* session : {"a", "b"}) {
    EXPECT_EQ(store->records().at(snapshotName(session)).keyIDs(), keyIDs(keys)) << session;
  }
}

TEST_F(SnapshotPublishing, ASaveFailureEndsThePassAndStillReportsTheEarlierSaves) {
  connect();
  changed(answered("old", t0));
  changed(answered("new", t0 + 1s));
  failingOnce = {snapshotName("old")};
  elapse(3s);
  EXPECT_THAT(saves("cnv."), ElementsAre(snapshotName("new")));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[lines.size() - 2], ::testing::StartsWith("store save failed: "));
  EXPECT_EQ(lines.back(), "snapshots: saved=1 waiting=1");
  // The failed one is due at once on the next pass.
  pass();
  EXPECT_THAT(saves("cnv."), ElementsAre(snapshotName("new"), snapshotName("old")));
}

TEST_F(SnapshotPublishing, TheSeedsOfAConnectionWriteOnlyWhatTheStoreLacks) {
  const std::set<std::string> ids = keyIDs(keys);
  // A freshness in the middle of a second; the stored dates count only whole seconds.
  const Date fresh = t0 + 5s + 700ms;
  const auto record = [](const std::string& session, std::set<std::string> keyIDs, Date createdAt) {
    return AlertRecord(snapshotName(session), {{"createdAt", AlertFieldValue::date(createdAt)}}, std::move(keyIDs));
  };
  store = std::make_shared<InMemoryAlertStore>(std::vector<AlertRecord>{
      record("current", ids, t0 + 5s),
      record("older", ids, t0 + 4s),
      record("other-keys", {"someone else"}, t0 + 5s),
  });
  std::vector<Conversation> listed;
  for (const char* session : {"current", "older", "other-keys", "missing"}) listed.push_back(answered(session, fresh));
  listed.push_back(chat("unreadable", fresh, {Role::assistant}, std::nullopt, "amp"));
  connect(listed);
  EXPECT_THAT(saves("cnv."), ::testing::UnorderedElementsAre(snapshotName("older"), snapshotName("other-keys"),
                                                             snapshotName("missing")));
  pass();
  EXPECT_EQ(saves("cnv.").size(), 3u) << "seeds are looked at once";
}

TEST_F(SnapshotPublishing, NewKeysSealAgainTheSnapshotsTheStoreHadBeforeTheBridgeStarted) {
  // Written by an earlier run of the bridge for the one phone, and current: the connection's
  // seeds leave both alone.
  const Date fresh = t0 + 5s;
  store = std::make_shared<InMemoryAlertStore>(std::vector<AlertRecord>{
      AlertRecord(snapshotName("a"), {{"createdAt", AlertFieldValue::date(fresh)}}, keyIDs(keys)),
      AlertRecord(snapshotName("b"), {{"createdAt", AlertFieldValue::date(fresh)}}, keyIDs(keys)),
  });
  std::vector<Conversation> listed;
  for (const char* session : {"a", "b"}) {
    const Conversation conversation = answered(session, fresh);
    source->full.insert_or_assign(conversation.id(), conversation);
    listed.push_back(conversation.latest(1));
  }
  connect(listed);
  ASSERT_TRUE(saves("cnv.").empty());

  // A second phone is paired: at the next pass it can open both.
  keys.push_back(test::sealingKey(2));
  pass();
  EXPECT_THAT(saves("cnv."), ::testing::UnorderedElementsAre(snapshotName("a"), snapshotName("b")));
  for (const char* session : {"a", "b"}) {
    const AlertRecord& record = store->records().at(snapshotName(session));
    EXPECT_EQ(record.keyIDs(), keyIDs(keys)) << session;
    EXPECT_EQ(opened(record, keys[1]), answered(session, fresh).forSnapshot(30, 64000)) << session;
  }
  pass();
  EXPECT_EQ(saves("cnv.").size(), 2u) << "sealed again once";
}

TEST_F(SnapshotPublishing, WhenConversationsAreNotPublishedTheQueueEmptiesAndStaleRecordsStillGo) {
  store = std::make_shared<InMemoryAlertStore>(std::vector<AlertRecord>{AlertRecord(snapshotName("gone"), {}, {"k"})});
  publishes = false;
  connect(std::vector<Conversation>{answered("kept", t0)});
  changed(answered("kept", t0));
  elapse(3s);
  EXPECT_THAT(deletes("cnv."), ElementsAre(snapshotName("gone")));
  EXPECT_TRUE(saves("cnv.").empty());
  publishes = true;
  pass();
  EXPECT_TRUE(saves("cnv.").empty()) << "neither the queue nor the seeds were kept";
}

}  // namespace
}  // namespace velmo
