/*
 * Runs an in-memory alert store through its coroutine calls and checks what it keeps, what it
 * gives back and the call log it writes. The fixture starts each call on a test loop and holds its
 * outcome, so a thrown error is examined like a value. Failures and an expired token are set on
 * the store beforehand and used up by later calls, so the order of statements matters.
 */
#include "VelmoBridgeCore/Store/InMemoryAlertStore.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/RecordLimits.h"
#include "tests/VelmoBridgeCore/BridgeTestSupport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

namespace asio = boost::asio;
using testing::thrown;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

AlertRecord record(const std::string& name, std::set<std::string> keyIDs = {"k1"}, std::optional<Date> createdAt = {}) {
  AlertRecord::Fields fields{{"kind", AlertFieldValue::string("permission")}};
  if (createdAt) fields.insert_or_assign(std::string(AlertSchema::Field::createdAt), AlertFieldValue::date(*createdAt));
  return AlertRecord(name, std::move(fields), std::move(keyIDs));
}

ReplyRecord reply(const std::string& name) { return ReplyRecord(name, std::string("k1"), Sealed::Bytes{1, 2}); }

ReplyChangeToken token(std::string_view text) { return ReplyChangeToken{Sealed::Bytes(text.begin(), text.end())}; }

std::vector<std::string> names(const ReplyBatch& batch) {
  std::vector<std::string> out;
  for (const ReplyRecord& r : batch.replies) out.push_back(r.name());
  return out;
}

struct InMemoryAlertStoreTest : ::testing::Test {
  testing::Loop loop;
  InMemoryAlertStore store;

  template <typename T>
  testing::Spawned<T> run(asio::awaitable<T> call) {
    return loop.start(std::move(call));
  }
  ReplyBatch fetch(std::optional<ReplyChangeToken> since) { return run(store.fetchReplies(std::move(since))).value(); }
};

TEST_F(InMemoryAlertStoreTest, FailedCallsChangeNothingAndCountDown) {
  store.failNext(2);
  auto first = run(store.save(record("req.a")));
  auto second = run(store.deleteRecord("req.b"));
  auto third = run(store.save(record("req.c")));
  EXPECT_TRUE(thrown<InMemoryAlertStore::Failure>(first));
  EXPECT_TRUE(thrown<InMemoryAlertStore::Failure>(second));
  EXPECT_FALSE(third.failed());
  // A failed call is logged like any other, so calls() shows what was tried and records() what
  // took effect.
  EXPECT_THAT(store.calls(), ElementsAre("save req.a", "delete req.b", "save req.c"));
  ASSERT_EQ(store.records().size(), 1u);
  EXPECT_EQ(store.records().begin()->first, "req.c");

  store.failNext(1);
  EXPECT_TRUE(thrown<InMemoryAlertStore::Failure>(run(store.listAlerts())));
  EXPECT_EQ(run(store.listAlerts()).value().size(), 1u);
}

TEST_F(InMemoryAlertStoreTest, CallsStartedTogetherAreInProgressTogether) {
  // Both saves are handed to the loop before it settles, so they overlap. The later save of req.c
  // runs alone and leaves the maximum at 2, because the count is a peak and does not fall back.
  asio::co_spawn(loop.io, store.save(record("req.a")), asio::detached);
  asio::co_spawn(loop.io, store.save(record("req.b")), asio::detached);
  loop.settle();
  EXPECT_EQ(store.maxConcurrentCalls(), 2);
  EXPECT_EQ(store.records().size(), 2u);
  run(store.save(record("req.c")));
  EXPECT_EQ(store.maxConcurrentCalls(), 2);
}

TEST_F(InMemoryAlertStoreTest, ListingShowsForeignNamesWithoutKeyIDsAndRecordsWithTheirs) {
  // The second "a" replaces the first, so its key IDs are k1 and k2. "a" is also a foreign name,
  // but the record wins. "b" is only a foreign name and is listed with nullopt, which differs from
  // the empty set that "c" has.
  InMemoryAlertStore seeded({record("a", {"k0"}), record("a", {"k1", "k2"}), record("c", {}, Date{})}, {"a", "b"});
  auto listed = run(seeded.listAlerts()).value();
  EXPECT_EQ(listed, (std::map<std::string, AlertStore::KeyIDs>{
                        {"a", std::set<std::string>{"k1", "k2"}}, {"b", std::nullopt}, {"c", std::set<std::string>{}}}));

  run(seeded.deleteRecord("b"));
  // Has to remove the record and the foreign name alike, or "a" would stay in the list with
  // nullopt.
  run(seeded.deleteRecord("a"));
  listed = run(seeded.listAlerts()).value();
  EXPECT_EQ(listed, (std::map<std::string, AlertStore::KeyIDs>{{"c", std::set<std::string>{}}}));
  EXPECT_THAT(seeded.foreignNames(), IsEmpty()) << "a foreign name that was deleted is gone";

  // Only records with a date, and no call of their own.
  const auto dates = run(seeded.listedDates()).value();
  EXPECT_EQ(dates, (std::map<std::string, Date>{{"c", Date{}}}));
  EXPECT_THAT(seeded.calls(), ElementsAre("list", "delete b", "delete a", "list"));
}

TEST_F(InMemoryAlertStoreTest, RepliesAreReadFromTheirSequenceNumber) {
  // Each added reply takes the next number: x gets 1, y gets 2, and the second x replaces the
  // first with 3. So y comes before x, and the newest number is 3.
  store.addReply(reply("x"));
  store.addReply(reply("y"));
  store.addReply(reply("x"));
  EXPECT_THAT(store.replyNames(), ElementsAre("y", "x"));

  const ReplyBatch all = fetch(std::nullopt);
  EXPECT_THAT(names(all), ElementsAre("y", "x"));
  EXPECT_EQ(all.token, token("3"));
  EXPECT_FALSE(all.moreComing);

  struct Case {
    std::string_view token;
    std::vector<std::string> replies;
  };
  // A token names the last number already read: "1" still gives y (2) and x (3), "2" gives x, "3"
  // nothing. One that is no number, such as "junk", reads from the start.
  for (const Case& c : std::vector<Case>{{"1", {"y", "x"}}, {"2", {"x"}}, {"3", {}}, {"junk", {"y", "x"}}, {"", {"y", "x"}}}) {
    SCOPED_TRACE(std::string(c.token));
    const ReplyBatch batch = fetch(token(c.token));
    EXPECT_EQ(names(batch), c.replies);
    EXPECT_EQ(batch.token, token("3")) << "the newest number, also when nothing is new";
  }

  run(store.deleteReply("x"));
  EXPECT_THAT(store.replyNames(), ElementsAre("y"));
  EXPECT_EQ(store.calls().front(), "fetch");
  EXPECT_EQ(store.calls()[1], "fetch*");
  EXPECT_EQ(store.calls().back(), "delete x");
}

TEST_F(InMemoryAlertStoreTest, ARepliesFieldOverItsLimitKeepsItOutOfTheFetch) {
  // Each of the first two is one byte over a limit. They are left out without failing the fetch or
  // holding back the reply added after them.
  store.addReply(ReplyRecord("ans.big", std::string("k1"), Sealed::Bytes(RecordLimits::replySealedBytes + 1, 1)));
  store.addReply(ReplyRecord("ans.key", std::string(RecordLimits::keyIDBytes + 1, 'k'), Sealed::Bytes{1}));
  store.addReply(reply("ans.fits"));
  EXPECT_THAT(names(fetch(std::nullopt)), ElementsAre("ans.fits"));
}

TEST_F(InMemoryAlertStoreTest, AnExpiredTokenHitsOnlyTheNextFetchThatCarriesOne) {
  store.addReply(reply("x"));
  store.expireToken();
  EXPECT_THAT(names(fetch(std::nullopt)), ElementsAre("x")) << "a fetch without a token is not hit";

  // Token "0" lies before x, whose number is 1. The error uses up the flag, so the same token gets
  // x on the next fetch.
  auto expired = run(store.fetchReplies(token("0")));
  EXPECT_EQ(thrown<ReplyStoreError>(expired), ReplyStoreError::changeTokenExpired());
  EXPECT_THAT(names(fetch(token("0"))), ElementsAre("x"));
  EXPECT_THAT(store.calls(), ElementsAre("fetch", "fetch*", "fetch*"));

  // A failure told to the store comes first and leaves the flag for the next fetch.
  store.expireToken();
  store.failNext(1);
  EXPECT_TRUE(thrown<InMemoryAlertStore::Failure>(run(store.fetchReplies(token("0")))));
  EXPECT_TRUE(thrown<ReplyStoreError>(run(store.fetchReplies(token("0")))));
}

}  // namespace
}  // namespace velmo
