/*
 * Checks the alert subscriptions against an in-memory database: their contents, the two ways of
 * saving them, and the text made from an error. make sets the list and its order; save writes it
 * in one call, while saveEach goes item by item and returns a description of what failed. Both
 * throw if the zone does not exist yet. A failure queued with failItem is used up by one attempt,
 * so the number queued decides which tries fail.
 */
#include "VelmoShared/Cloud/AlertSubscriptions.h"

#include "VelmoShared/Cloud/AlertSchema.h"

#include "Platform/Cloud/InMemoryCloudDatabase.h"

#include "../Support/CloudTestSupport.h"
#include "../Support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::cloudError;
using testing::repeat;
using Operation = InMemoryCloudDatabase::Operation;
using Code = CloudErrorCode;
using Arguments = std::optional<std::vector<std::string>>;

// make returns permission, question, test, message, while the database lists subscriptions by id,
// with velmo-message first. Sorting a copy makes the two comparable.
std::vector<QuerySubscription> byID(std::vector<QuerySubscription> subscriptions) {
  std::sort(subscriptions.begin(), subscriptions.end(),
            [](const auto& a, const auto& b) { return a.subscriptionID < b.subscriptionID; });
  return subscriptions;
}

TEST(AlertSubscriptions, FourSubscriptionsOnTheAlertRecordsByKind) {
  const auto made = AlertSubscriptions::make();
  // Must stop the test on a mismatch: the loop below runs to made.size(), and a fifth item would
  // read past the end of expected.
  ASSERT_EQ(made.size(), 4u);
  const struct {
    std::string_view id, kind, title;
    Arguments titleArgs;
    std::string_view body;
    Arguments bodyArgs;
    // True for messages alone, so a changed message record notifies again; the other kinds notify
    // on creation only.
    bool onUpdate;
  } expected[] = {
      {"velmo-permission", "permission", "VELMO_ALERT_TITLE", std::vector<std::string>{"agent"},
       "VELMO_ALERT_PERMISSION", std::vector<std::string>{"agent", "label"}, false},
      {"velmo-question", "question", "VELMO_ALERT_TITLE", std::vector<std::string>{"agent"}, "VELMO_ALERT_QUESTION",
       std::vector<std::string>{"agent", "label"}, false},
      {"velmo-test", "test", "VELMO_ALERT_TEST_TITLE", std::nullopt, "VELMO_ALERT_TEST", std::nullopt, false},
      {"velmo-message", "message", "VELMO_MESSAGE_TITLE", std::vector<std::string>{"agent"}, "VELMO_MESSAGE_BODY",
       std::nullopt, true},
  };
  for (std::size_t i = 0; i < made.size(); ++i) {
    const auto& s = made[i];
    const auto& e = expected[i];
    EXPECT_EQ(s.subscriptionID, e.id);
    EXPECT_EQ(s.recordType, "VelmoAlert");
    EXPECT_EQ(s.zone, "velmo");
    EXPECT_EQ(s.predicate, (QuerySubscription::FieldEquals{"kind", std::string(e.kind)}));
    EXPECT_TRUE(s.firesOnRecordCreation);
    EXPECT_EQ(s.firesOnRecordUpdate, e.onUpdate) << e.id;
    const QuerySubscription::NotificationInfo info{std::string(e.title), e.titleArgs, std::string(e.body), e.bodyArgs,
                                                   "default", true};
    EXPECT_EQ(s.notificationInfo, info) << e.id;
  }
}

class AlertSubscriptionsTest : public ::testing::Test {
 protected:
  InMemoryCloudDatabase db;
};

TEST_F(AlertSubscriptionsTest, SaveWritesAllFourInOneCall) {
  EXPECT_EQ(cloudError([&] { AlertSubscriptions::save(db); })->code(), Code::zoneNotFound);
  db.saveZone(AlertSchema::zoneName);
  AlertSubscriptions::save(db);
  // The refused call above counts as one, so the other is the single call that wrote all four.
  EXPECT_EQ(db.calls(Operation::saveSubscriptions), 2u);
  EXPECT_EQ(db.subscriptions(), byID(AlertSubscriptions::make()));

  db.failItem("velmo-test", CloudError(Code::networkFailure));
  EXPECT_EQ(cloudError([&] { AlertSubscriptions::save(db); })->code(), Code::networkFailure);
}

TEST_F(AlertSubscriptionsTest, SaveEachStopsAtAMissingZone) {
  EXPECT_EQ(cloudError([&] { AlertSubscriptions::saveEach(db); })->code(), Code::zoneNotFound);
  // A missing zone ends the run at the first item, with no retry and no attempt at the other
  // three.
  EXPECT_EQ(db.calls(Operation::saveSubscriptions), 1u);

  // Also after failures collected so far.
  db.saveZone(AlertSchema::zoneName);
  // Permission uses up both its tries and the run goes on. Question then reports a deleted zone,
  // which counts as missing even inside a partial failure. The outer error is thrown and the later
  // items are not tried, so nothing is saved.
  db.failItem("velmo-permission", CloudError(Code::networkFailure));
  db.failItem("velmo-permission", CloudError(Code::networkFailure));
  db.failItem("velmo-question", CloudError::partialFailure({{"velmo-question", CloudError(Code::userDeletedZone)}}));
  EXPECT_EQ(cloudError([&] { AlertSubscriptions::saveEach(db); })->code(), Code::partialFailure);
  EXPECT_THAT(db.subscriptions(), IsEmpty());
}

TEST_F(AlertSubscriptionsTest, SaveEachTriesEachTwiceAndDescribesWhatFailed) {
  db.saveZone(AlertSchema::zoneName);
  db.failItem("velmo-permission", CloudError(Code::networkUnavailable));  // once: saved on the retry
  db.failItem("velmo-question", CloudError(Code::networkFailure, "The request timed out."));
  db.failItem("velmo-question", CloudError(Code::networkFailure, "The request timed out."));
  db.failItem("velmo-test", CloudError(Code::networkFailure));
  db.failItem("velmo-test", CloudError(Code::zoneNotFound));  // on the retry only described

  // The text comes from the second try: test failed first with a network error, yet 26 is the
  // zoneNotFound of its retry. A zone error on a retry does not end the run, so message is still
  // saved.
  EXPECT_EQ(AlertSubscriptions::saveEach(db), (std::map<std::string, std::string>{
                                                  {"velmo-question", "CKError 4: The request timed out."},
                                                  {"velmo-test", "CKError 26"}}));
  std::vector<std::string> saved;
  for (const auto& s : db.subscriptions()) saved.push_back(s.subscriptionID);
  EXPECT_THAT(saved, ElementsAre("velmo-message", "velmo-permission"));
}

TEST(AlertSubscriptionsDescribe, DomainCodeAndMessage) {
  // The limit is 200 characters for the whole text, not bytes. The prefix with its colon and space
  // takes 11, leaving 189 of these 250 letters, each two bytes in UTF-8.
  const std::string accented = repeat("\u00e9", 250);
  // A partial failure is described by an error inside it: its own message is dropped, item a is
  // used rather than b, and a nested one is followed down to code 28. Without a message there is
  // no colon.
  const struct {
    CloudError error;
    std::string text;
  } cases[] = {
      {CloudError(Code::notAuthenticated), "CKError 9"},
      {CloudError(Code::zoneNotFound, "Zone does not exist"), "CKError 26: Zone does not exist"},
      {CloudError::partialFailure({{"a", CloudError(Code::unknownItem, "Record not found")},
                                   {"b", CloudError(Code::zoneNotFound)}},
                                  "Failed to modify some records"),
       "CKError 11: Record not found"},
      {CloudError::partialFailure({{"a", CloudError::partialFailure({{"b", CloudError(Code::userDeletedZone)}})}}),
       "CKError 28"},
      {CloudError(Code::internalError, accented), "CKError 1: " + repeat("\u00e9", 200 - 11)},
  };
  for (const auto& c : cases) EXPECT_EQ(AlertSubscriptions::describe(c.error), c.text) << c.error.what();
}

}  // namespace
}  // namespace velmo
