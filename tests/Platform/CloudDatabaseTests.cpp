/*
 * Runs one set of tests against three record databases, in memory, in SQLite and over web services
 * against a fake, so that all three agree on results, order, paging and error codes. A small maker
 * struct for each builds the database with pages of three and tells through stored() how a record
 * looks once read back. The fixture makes the zone "velmo" before each test, writes through
 * modifyRecords and follows change tokens from page to page to collect what a reader would see.
 * The two tests at the end check tokens and errors without a database.
 */
#include "Platform/Cloud/CloudRules.h"
#include "Platform/Cloud/InMemoryCloudDatabase.h"
#include "Platform/Cloud/SqliteCloudDatabase.h"
#include "Platform/Cloud/WebServices/WebServicesCloudDatabase.h"

#include "tests/Support/CloudTestSupport.h"
#include "tests/Support/FakeCloudService.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::cloudError;
using testing::codes;
using testing::record;
using namespace std::chrono_literals;

constexpr std::size_t pageSize = 3;
// Has digits below the millisecond, so a database that loses precision is noticed.
const CloudDate someDate = CloudDate(1'709'285'400'123'456'789ns);

// Each implementation with a small page, so paging shows with a few records. stored() is a
// record as the implementation gives it back.
struct InMemory {
  std::unique_ptr<InMemoryCloudDatabase> make() { return std::make_unique<InMemoryCloudDatabase>(pageSize); }
  static CloudRecord stored(CloudRecord record) { return record; }
};
struct Sqlite {
  // The database file lives in this folder, so the maker must outlast the database it makes.
  testing::TemporaryHome folder;
  std::unique_ptr<SqliteCloudDatabase> make() {
    return std::make_unique<SqliteCloudDatabase>(SqliteCloudDatabase::Options{folder / "cloud.sqlite", pageSize});
  }
  static CloudRecord stored(CloudRecord record) { return record; }
};

// The web services against the fake, strict about types with our record types declared (the
// tests' own fields it learns from their first write), plus the user's side of the zone: its
// subscriptions as the fake keeps them.
class OverTheFake final : public CloudDatabase {
 public:
  // Keeps a reference to the service, which must outlive this object. The client starts with a
  // token the fake has just issued.
  OverTheFake(const testing::FakeCloudService& service, std::size_t pageSize)
      : service_(service),
        database_(testing::fakeDatabaseOptions(service, std::make_shared<testing::MemoryTokenStore>(service.issueToken()),
                                               pageSize)) {}

  void saveZone(std::string_view zone) override { database_.saveZone(zone); }
  CloudModifyResult modifyRecords(std::string_view zone, std::span<const CloudRecord> saving,
                                  std::span<const std::string> deleting) override {
    return database_.modifyRecords(zone, saving, deleting);
  }
  using CloudDatabase::recordZoneChanges;
  // This override would hide the base's shorter form, which feed() calls without a limit; the
  // using line above keeps it visible.
  CloudZoneChanges recordZoneChanges(std::string_view zone, const std::optional<ChangeToken>& since,
                                     const std::optional<std::set<std::string>>& desiredKeys,
                                     const CloudFieldLimit& limit) override {
    return database_.recordZoneChanges(zone, since, desiredKeys, limit);
  }
  std::vector<CloudItemResult> saveSubscriptions(std::span<const QuerySubscription> subscriptions) override {
    return database_.saveSubscriptions(subscriptions);
  }
  void deleteZone(std::string_view zone) { database_.deleteZone(zone); }
  // Asks the fake what it holds instead of asking the client, so the test sees what really arrived
  // there.
  std::vector<QuerySubscription> subscriptions() const {
    std::vector<QuerySubscription> out;
    const auto kept = service_.steer("GET", "subscriptions");
    for (const auto& saved : kept.at("subscriptions")) {
      out.push_back(testing::subscriptionOf(saved));
    }
    return out;
  }

 private:
  const testing::FakeCloudService& service_;
  WebServicesCloudDatabase database_;
};

struct WebServices {
  testing::FakeCloudService service{{"--declared-schema"}};
  std::unique_ptr<OverTheFake> make() { return std::make_unique<OverTheFake>(service, pageSize); }
  // The service keeps dates in whole milliseconds.
  static CloudRecord stored(CloudRecord record) {
    for (auto& [key, value] : record.fields) {
      // Rounds down: a date ending in 123'456'789 ns comes back ending in 123'000'000 ns. The
      // expected record has to be cut in the same way before it is compared.
      if (auto* date = std::get_if<CloudDate>(&value)) *date = std::chrono::floor<std::chrono::milliseconds>(*date);
    }
    return record;
  }
};

template <typename Maker>
class CloudDatabaseTest : public ::testing::Test {
 protected:
  // Every test gets a new fixture, and with it an empty zone. Saving records before the zone
  // exists would fail with zone not found.
  CloudDatabaseTest() { db->saveZone("velmo"); }

  CloudModifyResult save(std::vector<CloudRecord> records, std::string_view zone = "velmo") {
    return db->modifyRecords(zone, records, {});
  }
  CloudModifyResult remove(std::vector<std::string> names, std::string_view zone = "velmo") {
    return db->modifyRecords(zone, {}, names);
  }

  // Every page from the token on; the last page's token.
  struct Feed {
    std::vector<std::string> changed;
    std::vector<std::string> deleted;
    std::map<std::string, CloudRecord> records;
    std::vector<std::size_t> pageSizes;
    std::optional<ChangeToken> token;
  };
  // Starts from the beginning when no token is given. The desired keys limit the fields of each
  // record, not which records are listed.
  Feed feed(std::optional<ChangeToken> token = std::nullopt,
            const std::optional<std::set<std::string>>& desiredKeys = std::nullopt) {
    Feed out;
    // Reads at least one page, so the result holds a token even if nothing changed.
    for (bool more = true; more;) {
      auto page = db->recordZoneChanges("velmo", token, desiredKeys);
      out.pageSizes.push_back(page.changed.size() + page.deleted.size());
      for (auto& changed : page.changed) {
        out.changed.push_back(changed.name);
        // Throws if a change carries an error in place of a record. A test that expects such
        // errors has to read the pages itself.
        out.records.insert_or_assign(changed.name, std::get<CloudRecord>(changed.result));
      }
      for (auto& deletion : page.deleted) out.deleted.push_back(deletion.name);
      // The next page is asked for with this page's token; reusing the first one would fetch the
      // same page again.
      token = page.token;
      more = page.moreComing;
    }
    out.token = token;
    return out;
  }

  Maker maker;
  // Declared after maker, so it is built from it and destroyed before it: the folder or the fake
  // service is still there when the database closes. The type is the concrete one make() returns,
  // because the tests also call deleteZone and subscriptions on it.
  std::unique_ptr<typename std::invoke_result_t<decltype(&Maker::make), Maker>::element_type> db = maker.make();
};

using Implementations = ::testing::Types<InMemory, Sqlite, WebServices>;
TYPED_TEST_SUITE(CloudDatabaseTest, Implementations);

TYPED_TEST(CloudDatabaseTest, SavedRecordsComeBackWithEveryKindOfField) {
  // The empty string and the empty bytes must come back as present fields, not as missing ones.
  // The string with a zero byte is given its length of 3, without which it would end at "a".
  const CloudRecord full = record("req.a", "VelmoAlert",
                                  {{"agent", std::string("claude")},
                                   {"label", std::string()},
                                   {"nul", std::string("a\0b", 3)},
                                   {"createdAt", someDate},
                                   {"sealed", CloudBytes{0, 1, 255}},
                                   {"empty", CloudBytes{}}});
  const CloudRecord bare = record("ans.b", "VelmoReply");
  // Code 0 stands for an item that succeeded.
  EXPECT_THAT(codes(this->save({full, bare}).saved), (std::map<std::string, int>{{"req.a", 0}, {"ans.b", 0}}));

  auto all = this->feed();
  EXPECT_THAT(all.changed, ElementsAre("req.a", "ans.b"));
  EXPECT_EQ(all.records.at("req.a"), TypeParam::stored(full));
  EXPECT_EQ(all.records.at("ans.b"), bare);

  // Only the desired fields travel; a wanted field the record lacks is simply absent.
  auto some = this->feed(std::nullopt, std::set<std::string>{"sealed", "keyID"});
  EXPECT_EQ(some.records.at("req.a").fields, (CloudFields{{"sealed", CloudBytes{0, 1, 255}}}));
  EXPECT_THAT(some.records.at("ans.b").fields, IsEmpty());

  // Saving a name again replaces the whole record, fields it no longer has included.
  this->save({record("req.a", "VelmoAlert", {{"kind", std::string("question")}})});
  EXPECT_EQ(this->feed().records.at("req.a").fields, (CloudFields{{"kind", std::string("question")}}));
}

TYPED_TEST(CloudDatabaseTest, ChangesArriveByTokenInPages) {
  // Saved one call at a time, which fixes the order of the changes.
  for (const char* name : {"r1", "r2", "r3", "r4", "r5", "r6", "r7"}) this->save({record(name)});
  const auto first = this->feed();
  EXPECT_THAT(first.changed, ElementsAre("r1", "r2", "r3", "r4", "r5", "r6", "r7"));
  // Seven records in pages of three make 3, 3 and 1.
  EXPECT_THAT(first.pageSizes, ElementsAre(3u, 3u, 1u));

  // Nothing new: an empty page and a token that still works.
  const auto idle = this->feed(first.token);
  EXPECT_THAT(idle.pageSizes, ElementsAre(0u));
  EXPECT_TRUE(this->feed(idle.token).changed.empty());

  // Only what changed after the token: a rewritten record, a new one, a deletion with its type.
  this->save({record("r2", "VelmoAlert", {{"kind", std::string("test")}}), record("r8", "VelmoReply")});
  this->remove({"r5"});
  // Two changes and one deletion fill the page of three exactly, yet moreComing is false: a full
  // last page does not announce an empty one after it.
  auto page = this->db->recordZoneChanges("velmo", first.token, std::nullopt);
  ASSERT_EQ(page.changed.size(), 2u);
  EXPECT_EQ(page.changed[0].name, "r2");
  EXPECT_EQ(page.changed[1].name, "r8");
  EXPECT_THAT(page.deleted, ElementsAre(CloudZoneChanges::Deletion{"r5", "VelmoAlert"}));
  EXPECT_FALSE(page.moreComing);

  // From the beginning the deleted record is a deletion, and each record appears once.
  const auto again = this->feed();
  // The order follows each record's latest change, so the rewritten r2 moves behind r7 and its
  // first place disappears.
  EXPECT_THAT(again.changed, ElementsAre("r1", "r3", "r4", "r6", "r7", "r2", "r8"));
  EXPECT_THAT(again.deleted, ElementsAre("r5"));

  // The bytes of a token are all a holder keeps.
  const auto restored = ChangeToken::fromBytes(page.token.bytes());
  ASSERT_TRUE(restored);
  EXPECT_TRUE(this->feed(restored).changed.empty());
}

// A field over the reader's limit makes its record that change's error, before its value is
// taken; the rest of the page comes as usual.
TYPED_TEST(CloudDatabaseTest, ARecordWithAFieldOverTheLimitIsAnErrorOfItsOwn) {
  // Both fields are exactly at their limits, 10 bytes and 4 characters, and must pass. The records
  // "bytes" and "text" are each one over.
  const CloudRecord fits =
      record("fits", "VelmoReply", {{"sealed", CloudBytes(10, 7)}, {"keyID", std::string(4, 'k')}});
  this->save({record("bytes", "VelmoReply", {{"sealed", CloudBytes(11, 7)}}), fits,
              record("text", "VelmoReply", {{"keyID", std::string(5, 'k')}}),
              record("other", "VelmoAlert", {{"sealed", CloudBytes(11, 7)}}),
              record("unwanted", "VelmoReply", {{"sealed", CloudBytes(1, 7)}, {"note", std::string(99, 'n')}})});
  // The limit depends on the record's type and the field's key. At 100 for other types, the 11
  // bytes of "other" pass, though they would fail in a VelmoReply.
  const CloudFieldLimit limit = [](std::string_view type, std::string_view, std::string_view key) -> std::size_t {
    if (type != "VelmoReply") return 100;
    return key == "keyID" ? 4 : 10;
  };
  std::map<std::string, int> results;
  // Reads the pages by hand, since feed() throws on an error. Five records need more than one
  // page, which also shows that a refused record does not stop the token from moving on.
  for (std::optional<ChangeToken> token;;) {
    // "note" is not among the wanted keys, so its 99 characters are never measured and "unwanted"
    // passes.
    auto page = this->db->recordZoneChanges("velmo", token, std::set<std::string>{"sealed", "keyID"}, limit);
    for (const auto& changed : page.changed) {
      const auto* error = std::get_if<CloudError>(&changed.result);
      results[changed.name] = error ? error->codeNumber() : 0;
      if (changed.name == "fits") {
        EXPECT_EQ(std::get<CloudRecord>(changed.result), fits);
      }
    }
    if (!page.moreComing) break;
    token = page.token;
  }
  EXPECT_EQ(results, (std::map<std::string, int>{
                         {"bytes", 27}, {"fits", 0}, {"text", 27}, {"other", 0}, {"unwanted", 0}}));
  // Without a limit every size is taken.
  EXPECT_EQ(this->feed().records.at("bytes").fields.size(), 1u);
}

TYPED_TEST(CloudDatabaseTest, EachItemOfABatchHasItsOwnResult) {
  // Leaves one record that exists and one already deleted, next to a name that was never used.
  this->save({record("here"), record("gone")});
  this->remove({"gone"});
  // Good and bad items share one call. The bad ones do not undo the others: "new" is saved and
  // "here" is deleted all the same.
  const auto result = this->db->modifyRecords("velmo", std::vector{record("new"), record(""), record("untyped", "")},
                                              std::vector<std::string>{"here", "missing", "gone"});
  EXPECT_THAT(codes(result.saved), (std::map<std::string, int>{{"new", 0}, {"", 12}, {"untyped", 12}}));
  // Deleting a record a second time gives the same code as deleting one that never existed.
  EXPECT_THAT(codes(result.deleted), (std::map<std::string, int>{{"here", 0}, {"missing", 11}, {"gone", 11}}));
  // Results keep the order of the request, so index 1 is "missing".
  EXPECT_EQ(result.deleted[1].error->code(), CloudErrorCode::unknownItem);

  const auto all = this->feed();
  // The refused saves leave no trace in the feed, and the deletions appear in the order they
  // happened.
  EXPECT_THAT(all.changed, ElementsAre("new"));
  EXPECT_THAT(all.deleted, ElementsAre("gone", "here"));
}

TYPED_TEST(CloudDatabaseTest, AMissingZoneAnswersZoneNotFound) {
  // A missing zone is reported in two ways: saving, deleting and subscribing give the error per
  // item, while fetching changes has no items and throws.
  const auto expectMissing = [&](std::string_view zone) {
    const auto result = this->db->modifyRecords(zone, std::vector{record("a")}, std::vector<std::string>{"b"});
    EXPECT_THAT(codes(result.saved), (std::map<std::string, int>{{"a", 26}}));
    EXPECT_THAT(codes(result.deleted), (std::map<std::string, int>{{"b", 26}}));
    const auto fetch = cloudError([&] { this->db->recordZoneChanges(zone, std::nullopt, std::nullopt); });
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->code(), CloudErrorCode::zoneNotFound);
    QuerySubscription subscription{"s", "VelmoAlert", {"kind", "test"}, std::string(zone), true, false, {}};
    EXPECT_THAT(codes(this->db->saveSubscriptions(std::vector{subscription})), (std::map<std::string, int>{{"s", 26}}));
  };
  expectMissing("never-made");

  this->save({record("a")});
  this->db->deleteZone("velmo");
  // A deleted zone must be indistinguishable from one never made.
  expectMissing("velmo");
  EXPECT_EQ(cloudError([&] { this->db->deleteZone("velmo"); })->code(), CloudErrorCode::zoneNotFound);
  EXPECT_EQ(cloudError([&] { this->db->saveZone(""); })->code(), CloudErrorCode::invalidArguments);
}

TYPED_TEST(CloudDatabaseTest, ATokenFromBeforeTheZoneWasMadeAgainHasExpired) {
  this->save({record("a")});
  const auto before = this->feed().token;
  this->db->saveZone("velmo");  // confirming the zone keeps it and its tokens
  EXPECT_TRUE(this->feed(before).changed.empty());

  this->db->deleteZone("velmo");
  this->db->saveZone("velmo");
  // Old and new zone have each seen a single save, so a count of changes could not tell them
  // apart. The token must also carry which making of the zone it belongs to.
  this->save({record("b")});
  const auto expired = cloudError([&] { this->db->recordZoneChanges("velmo", before, std::nullopt); });
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->code(), CloudErrorCode::changeTokenExpired);
  EXPECT_STREQ(expired->what(), "CKErrorDomain 21: change token expired");
  EXPECT_THAT(this->feed().changed, ElementsAre("b"));  // the new zone holds only the new record

  // Neither a token of another zone nor one ahead of the zone is accepted.
  this->db->saveZone("other");
  const auto otherToken = this->db->recordZoneChanges("other", std::nullopt, std::nullopt).token;
  const ChangeToken current = *this->feed().token;
  // The second token has the current generation but a change number one higher, a position the
  // zone has not reached.
  for (const ChangeToken& token : {otherToken, ChangeToken(current.generation(), current.change() + 1)}) {
    EXPECT_EQ(cloudError([&] { this->db->recordZoneChanges("velmo", token, std::nullopt); })->code(),
              CloudErrorCode::changeTokenExpired);
  }
}

TYPED_TEST(CloudDatabaseTest, SubscriptionsAreSavedByID) {
  QuerySubscription question{"velmo-question", "VelmoAlert", {"kind", "question"}, "velmo", true, false, {}};
  question.notificationInfo = {"VELMO_ALERT_TITLE", std::vector<std::string>{"agent"}, "VELMO_ALERT_QUESTION",
                               std::vector<std::string>{"agent", "label"}, "default", true};
  QuerySubscription test{"velmo-test", "VelmoAlert", {"kind", "test"}, "velmo", true, true, {}};
  test.notificationInfo.alertLocalizationArgs = std::vector<std::string>{};  // empty, not absent
  // Differs from a valid subscription only in its missing ID, and is refused without holding back
  // the two beside it.
  QuerySubscription unnamed = test;
  unnamed.subscriptionID.clear();

  EXPECT_THAT(codes(this->db->saveSubscriptions(std::vector{test, question, unnamed})),
              (std::map<std::string, int>{{"velmo-test", 0}, {"velmo-question", 0}, {"", 12}}));
  // Listed by ID rather than in the order saved: "velmo-question" comes first although
  // "velmo-test" was saved before it.
  EXPECT_THAT(this->db->subscriptions(), ElementsAre(question, test));

  // The ID stays the same, so saving replaces the subscription instead of adding a third.
  question.predicate.value = "permission";
  this->db->saveSubscriptions(std::vector{question});
  EXPECT_THAT(this->db->subscriptions(), ElementsAre(question, test));

  // Subscriptions belong to their zone and go with it.
  this->db->deleteZone("velmo");
  EXPECT_THAT(this->db->subscriptions(), IsEmpty());
}

TEST(ChangeToken, OnlyArchivedTokensReadBack) {
  const ChangeToken token(7, 42);
  EXPECT_EQ(ChangeToken::fromBytes(token.bytes()), token);
  // The service's sync token rides along as it is; the local databases take none of them.
  const auto sync = ChangeToken::sync("AQAAAAAB+/=");
  ASSERT_TRUE(sync);
  EXPECT_EQ(ChangeToken::fromBytes(sync->bytes()), sync);
  EXPECT_EQ(sync->syncToken(), "AQAAAAAB+/=");
  // The archived form is a prefix followed by the token's own characters, with nothing encoded.
  // The prefix is what tells it from a local token when read back.
  const std::string archived = "velmo-cloud-token/ws1:AQAAAAAB+/=";
  EXPECT_EQ(sync->bytes(), std::vector<std::uint8_t>(archived.begin(), archived.end()));
  EXPECT_FALSE(token.syncToken());
  // A local database treats a service token like an outdated one, with the same error code.
  EXPECT_EQ(cloudError([&] { CloudRules::checkToken(*sync, 0, 0); })->code(), CloudErrorCode::changeTokenExpired);
  // Refused are an empty token, one with a space or a line break, and one that is a single byte
  // over the maximum.
  for (const std::string& bad : {std::string(), std::string("a b"), std::string("a\nb"), std::string(ChangeToken::maxSyncTokenBytes + 1, 'a')}) {
    EXPECT_FALSE(ChangeToken::sync(bad)) << bad;
  }
  // Reading is strict, so a token has a single spelling: a leading zero, a sign or a trailing
  // character is refused. The twenty-digit number is larger than 64 bits can hold and must be
  // refused, not wrapped round.
  for (const std::string text : {"", "velmo-cloud-token/1:", "velmo-cloud-token/1:7", "velmo-cloud-token/1:7:",
                                 "velmo-cloud-token/1:07:42", "velmo-cloud-token/1:7:42x", "velmo-cloud-token/1:-7:42",
                                 "velmo-cloud-token/2:7:42", "velmo-cloud-token/1:7:99999999999999999999",
                                 "velmo-cloud-token/ws1:", "velmo-cloud-token/ws1:a b", "velmo-cloud-token/ws2:abc"}) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_FALSE(ChangeToken::fromBytes(bytes)) << text;
  }
}

TEST(CloudError, ReadsAsDomainCodeAndMessage) {
  // Without a message the text ends after the number, with no colon.
  EXPECT_STREQ(CloudError(CloudErrorCode::zoneNotFound).what(), "CKErrorDomain 26");
  // The outer error reads as code 2 with its own message. The error of each item is kept apart,
  // with its code and message intact, and does not show in what().
  const auto partial = CloudError::partialFailure({{"req.a", CloudError(CloudErrorCode::userDeletedZone, "gone")}},
                                                  "Failed to modify some records");
  EXPECT_STREQ(partial.what(), "CKErrorDomain 2: Failed to modify some records");
  ASSERT_EQ(partial.partialErrors().size(), 1u);
  EXPECT_EQ(partial.partialErrors()[0].error.code(), CloudErrorCode::userDeletedZone);
  EXPECT_EQ(partial.partialErrors()[0].error.message(), "gone");
}

}  // namespace
}  // namespace velmo
