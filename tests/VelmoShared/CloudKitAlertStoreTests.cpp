#include "../Support/CloudTestSupport.h"
#include "../Support/FakeCloudService.h"
#include "Platform/Cloud/InMemoryCloudDatabase.h"
#include "SealingTestSupport.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudContainer.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"
#include "VelmoShared/Cloud/RecordLimits.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Conversations/ImageAttachment.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Sealing/SealedAlert.h"
#include "tests/Support/SampleRequest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace velmo {
namespace {

using testing::sampleRequest;

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::cloudError;
using Operation = InMemoryCloudDatabase::Operation;
using Code = CloudErrorCode;

constexpr std::string_view mac = "0a1b2c3d";
const Date created = Date{} + 1700000000s;
const SealingKey phoneA = test::sealingKey(1);
const SealingKey phoneB = test::sealingKey(2);

AlertRecord alert(std::string id, std::vector<SealingKey> keys = {phoneA}) {
  return *AlertRecord::make(sampleRequest({.id = std::move(id), .createdAt = created}), keys, mac);
}

std::string nameOf(std::string_view id) { return *AlertSchema::recordName(mac, id); }

ReplyRecord reply(std::string_view tag, std::optional<std::string> keyID = "00112233aabbccdd") {
  return ReplyRecord("ans." + std::string(mac) + ".abc." + std::string(tag), std::move(keyID), test::bytes(tag));
}

CloudError partial(Code inner) { return CloudError::partialFailure({{"item", CloudError(inner)}}); }

std::optional<Code> codeOf(const std::optional<CloudError>& error) {
  return error ? std::optional(error->code()) : std::nullopt;
}

// Every reply from the beginning, page after page.
std::vector<ReplyRecord> allReplies(CloudKitAlertStore& store) {
  std::vector<ReplyRecord> replies;
  for (std::optional<Sealed::Bytes> token;;) {
    auto batch = store.replyChanges(token);
    replies.insert(replies.end(), batch.replies.begin(), batch.replies.end());
    if (!batch.moreComing) return replies;
    token = batch.token;
  }
}

class CloudKitAlertStoreTest : public ::testing::Test {
 protected:
  std::size_t zoneCalls() const { return db->calls(Operation::saveZone); }
  std::size_t fetches() const { return db->calls(Operation::recordZoneChanges); }

  // The user removes the zone and something makes it again, as another device would.
  void remakeZone() {
    db->deleteZone(AlertSchema::zoneName);
    db->saveZone(AlertSchema::zoneName);
  }

  std::shared_ptr<InMemoryCloudDatabase> db = std::make_shared<InMemoryCloudDatabase>(2);
  CloudKitAlertStore store{db};
};

// What the phone reads: the records as the store writes them into the "velmo" zone.
TEST_F(CloudKitAlertStoreTest, WritesAlertsAndRepliesUnderTheirWireNames) {
  store.save(alert("abcdef"));
  store.saveReply(reply(std::string(32, 'a')));
  std::map<std::string, std::pair<std::string, std::set<std::string>>> written;
  for (const auto& changed : db->recordZoneChanges("velmo", std::nullopt, std::nullopt).changed) {
    const auto& record = std::get<CloudRecord>(changed.result);
    std::set<std::string> keys;
    for (const auto& field : record.fields) keys.insert(field.first);
    written[record.name] = {record.type, keys};
  }
  EXPECT_THAT(written, ElementsAre(Pair("ans.0a1b2c3d.abc." + std::string(32, 'a'),
                                        Pair("VelmoReply", std::set<std::string>{"keyID", "sealed"})),
                                   Pair("req.0a1b2c3d.abcdef",
                                        Pair("VelmoAlert", std::set<std::string>{"agent", "createdAt", "kind",
                                                                                 "label", "sealed"}))));
}

TEST_F(CloudKitAlertStoreTest, SaveMakesTheZoneOnlyWhenNotKnownToExist) {
  store.save(alert("a"));
  store.save(alert("b"));
  EXPECT_EQ(zoneCalls(), 1u);

  // Gone under the store: the save fails, and the next one makes the zone again.
  db->deleteZone(AlertSchema::zoneName);
  EXPECT_EQ(codeOf(cloudError([&] { store.save(alert("c")); })), Code::zoneNotFound);
  EXPECT_EQ(zoneCalls(), 1u);
  store.save(alert("c"));
  EXPECT_EQ(zoneCalls(), 2u);

  // A partial failure counts as the zone missing only when an item error says so.
  const struct {
    CloudError error;
    std::size_t zoneCallsAfter;
  } cases[] = {
      {partial(Code::zoneNotFound), 3},
      {CloudError(Code::userDeletedZone), 4},
      {partial(Code::unknownItem), 4},
      {CloudError(Code::networkFailure), 4},
  };
  for (const auto& c : cases) {
    db->failNext(Operation::modifyRecords, c.error);
    EXPECT_EQ(cloudError([&] { store.save(alert("d")); }), c.error);
    store.save(alert("d"));
    EXPECT_EQ(zoneCalls(), c.zoneCallsAfter) << c.error.what();
  }

  // A zone call that fails is reported and tried again by the next save.
  db->failNext(Operation::saveZone, CloudError(Code::networkUnavailable));
  db->failNext(Operation::modifyRecords, CloudError(Code::zoneNotFound));
  EXPECT_EQ(codeOf(cloudError([&] { store.save(alert("e")); })), Code::zoneNotFound);
  EXPECT_EQ(codeOf(cloudError([&] { store.save(alert("e")); })), Code::networkUnavailable);
  store.save(alert("e"));
  EXPECT_EQ(zoneCalls(), 6u);

  // The zone went with a and b; the rest was saved.
  const std::set<std::string> keyIDs{phoneA.keyID()};
  EXPECT_EQ(store.listAlerts(), (std::map<std::string, CloudKitAlertStore::KeyIDs>{
                                    {nameOf("c"), keyIDs}, {nameOf("d"), keyIDs}, {nameOf("e"), keyIDs}}));
}

TEST_F(CloudKitAlertStoreTest, DeletingWhatIsGoneSucceeds) {
  store.save(alert("a"));
  store.deleteRecord(nameOf("a"));
  store.deleteRecord(nameOf("a"));   // already gone
  store.deleteRecord("never-there");
  EXPECT_THAT(store.listAlerts(), IsEmpty());

  const struct {
    CloudError error;
    bool reported;
    bool zoneForgotten;
  } cases[] = {
      {CloudError(Code::unknownItem), false, false},
      {CloudError(Code::zoneNotFound), false, true},
      {CloudError(Code::userDeletedZone), false, true},
      {partial(Code::zoneNotFound), false, true},
      {CloudError(Code::networkFailure), true, false},
      {CloudError(Code::internalError), true, false},
  };
  for (const auto& c : cases) {
    store.save(alert("b"));  // the zone is known to exist
    const std::size_t before = zoneCalls();
    db->failNext(Operation::modifyRecords, c.error);
    const auto error = cloudError([&] { store.deleteRecord(nameOf("b")); });
    EXPECT_EQ(error, c.reported ? std::optional(c.error) : std::nullopt) << c.error.what();
    store.save(alert("b"));
    EXPECT_EQ(zoneCalls(), before + (c.zoneForgotten ? 1 : 0)) << c.error.what();
  }

  // An item's own failure other than a missing record is reported.
  db->failItem(nameOf("b"), CloudError(Code::networkFailure));
  EXPECT_EQ(codeOf(cloudError([&] { store.deleteRecord(nameOf("b")); })), Code::networkFailure);

  // The user deleted the zone: the deletion is done, and the next save makes the zone.
  db->deleteZone(AlertSchema::zoneName);
  const std::size_t before = zoneCalls();
  store.deleteRecord(nameOf("b"));
  store.save(alert("c"));
  EXPECT_EQ(zoneCalls(), before + 1);
}

// A batch is one call of the database, each item with the outcome that save() and
// deleteRecord() would give it.
TEST_F(CloudKitAlertStoreTest, ABatchIsOneCallWithEachItemsOwnOutcome) {
  store.save(alert("a"));
  const std::size_t before = db->calls(Operation::modifyRecords);
  db->failItem(nameOf("c"), CloudError(Code::networkFailure));
  db->failItem(nameOf("x"), CloudError(Code::internalError));
  const auto done = store.modify({alert("b"), alert("c")}, {nameOf("a"), "never-there", nameOf("x")});
  EXPECT_EQ(db->calls(Operation::modifyRecords), before + 1);
  EXPECT_THAT(done.saved, ElementsAre(std::nullopt, CloudError(Code::networkFailure)));
  EXPECT_THAT(done.deleted, ElementsAre(std::nullopt, std::nullopt, CloudError(Code::internalError)));
  EXPECT_THAT(store.listAlerts(), ElementsAre(Pair(nameOf("b"), std::set{phoneA.keyID()})));

  // The zone gone: the saves fail, the deletions are done, and the next save makes it again.
  db->deleteZone(AlertSchema::zoneName);
  const auto missing = store.modify({alert("d")}, {nameOf("b")});
  EXPECT_EQ(codeOf(missing.saved[0]), Code::zoneNotFound);
  EXPECT_THAT(missing.deleted, ElementsAre(std::nullopt));
  const std::size_t zones = zoneCalls();
  EXPECT_THAT(store.modify({alert("d")}, {}).saved, ElementsAre(std::nullopt));
  EXPECT_EQ(zoneCalls(), zones + 1);
}

TEST_F(CloudKitAlertStoreTest, ListingGivesAlertRecordsWithKeyIDsAndDates) {
  store.save(alert("two", {phoneA, phoneB}));
  store.save(alert("one"));
  store.save(AlertRecord("bare", {{"kind", AlertFieldValue::string("startcaps")}}, {}));
  store.save(AlertRecord("garbled", {{"sealed", AlertFieldValue::bytes(test::bytes("not json"))},
                                     {"createdAt", AlertFieldValue::date(created + 5s)}},
                         {}));
  store.saveReply(reply("r1"));
  store.save(alert("gone"));
  store.deleteRecord(nameOf("gone"));

  const auto listed = store.listAlerts();  // three pages of two
  EXPECT_EQ(fetches(), 3u);
  EXPECT_EQ(listed, (std::map<std::string, CloudKitAlertStore::KeyIDs>{
                        {nameOf("two"), std::set<std::string>{phoneA.keyID(), phoneB.keyID()}},
                        {nameOf("one"), std::set<std::string>{phoneA.keyID()}},
                        {"bare", std::nullopt},
                        {"garbled", std::nullopt}}));
  EXPECT_EQ(store.listedDates(), (std::map<std::string, Date>{
                                     {nameOf("two"), created}, {nameOf("one"), created}, {"garbled", created + 5s}}));

  // A record whose fetch failed is left out silently.
  db->failItem(nameOf("one"), CloudError(Code::internalError));
  EXPECT_FALSE(store.listAlerts().contains(nameOf("one")));
  EXPECT_FALSE(store.listedDates().contains(nameOf("one")));

  // Another failure is reported and the dates stay; a missing zone lists as empty.
  db->failNext(Operation::recordZoneChanges, CloudError(Code::networkFailure));
  EXPECT_EQ(codeOf(cloudError([&] { store.listAlerts(); })), Code::networkFailure);
  EXPECT_EQ(store.listedDates().size(), 2u);

  db->deleteZone(AlertSchema::zoneName);
  const std::size_t before = zoneCalls();
  EXPECT_THAT(store.listAlerts(), IsEmpty());
  EXPECT_THAT(store.listedDates(), IsEmpty());
  store.save(alert("new"));
  EXPECT_EQ(zoneCalls(), before + 1);
}

TEST_F(CloudKitAlertStoreTest, SealedAlertsOfTheWholeZone) {
  const auto a = alert("a");
  const auto b = alert("b", {phoneB});
  for (const auto& record : {a, b, alert("gone")}) store.save(record);
  store.save(AlertRecord("unsealed", {}, {}));
  store.saveReply(reply("r1"));
  store.deleteRecord(nameOf("gone"));

  const CloudKitAlertStore::SealedAlerts expected{{a.name(), *a.fields().at("sealed").asBytes()},
                                                  {b.name(), *b.fields().at("sealed").asBytes()}};
  EXPECT_EQ(store.sealedAlerts(), expected);
  EXPECT_EQ(store.sealedAlertsIncremental(), expected);

  db->deleteZone(AlertSchema::zoneName);
  EXPECT_THAT(store.sealedAlerts(), IsEmpty());
  EXPECT_THAT(store.sealedAlertsIncremental(), IsEmpty());
}

TEST_F(CloudKitAlertStoreTest, TheMirrorFetchesOnlyChangesAndStartsOverOnceWhenItsTokenExpires) {
  for (const char* id : {"a", "b", "c"}) store.save(alert(id));
  EXPECT_EQ(store.sealedAlertsIncremental().size(), 3u);
  EXPECT_EQ(fetches(), 2u);

  store.deleteRecord(nameOf("a"));
  store.save(alert("d"));
  EXPECT_THAT(store.sealedAlertsIncremental(), ElementsAre(Pair(nameOf("b"), ::testing::_), Pair(nameOf("c"), ::testing::_),
                                                           Pair(nameOf("d"), ::testing::_)));
  EXPECT_EQ(fetches(), 3u);  // the two changes fit one page

  // Failures keep the mirror: the next call goes on from its token.
  db->failNext(Operation::recordZoneChanges, CloudError(Code::networkFailure));
  EXPECT_EQ(codeOf(cloudError([&] { store.sealedAlertsIncremental(); })), Code::networkFailure);
  EXPECT_EQ(store.sealedAlertsIncremental().size(), 3u);
  EXPECT_EQ(fetches(), 5u);

  // The zone was made again: the token has expired, and the whole new zone is read once.
  remakeZone();
  store.save(alert("e"));
  EXPECT_THAT(store.sealedAlertsIncremental(), ElementsAre(Pair(nameOf("e"), ::testing::_)));
  EXPECT_EQ(fetches(), 7u);

  // An expiry also on the fresh start is reported; the call after reads from scratch.
  db->failNext(Operation::recordZoneChanges, CloudError(Code::changeTokenExpired));
  db->failNext(Operation::recordZoneChanges, CloudError(Code::changeTokenExpired));
  EXPECT_EQ(codeOf(cloudError([&] { store.sealedAlertsIncremental(); })), Code::changeTokenExpired);
  EXPECT_THAT(store.sealedAlertsIncremental(), ElementsAre(Pair(nameOf("e"), ::testing::_)));

  db->failNext(Operation::recordZoneChanges, partial(Code::zoneNotFound));
  EXPECT_THAT(store.sealedAlertsIncremental(), IsEmpty());
  EXPECT_THAT(store.sealedAlertsIncremental(), ElementsAre(Pair(nameOf("e"), ::testing::_)));
}

// A database that lets something happen between two pages of one fetch, as another device can.
class Interleaved final : public CloudDatabase {
 public:
  explicit Interleaved(std::shared_ptr<InMemoryCloudDatabase> db) : db_(std::move(db)) {}
  std::function<void()> afterNextFetch;

  void saveZone(std::string_view zone) override { db_->saveZone(zone); }
  CloudModifyResult modifyRecords(std::string_view zone, std::span<const CloudRecord> saving,
                                  std::span<const std::string> deleting) override {
    return db_->modifyRecords(zone, saving, deleting);
  }
  using CloudDatabase::recordZoneChanges;
  CloudZoneChanges recordZoneChanges(std::string_view zone, const std::optional<ChangeToken>& since,
                                     const std::optional<std::set<std::string>>& desiredKeys,
                                     const CloudFieldLimit& limit) override {
    auto changes = db_->recordZoneChanges(zone, since, desiredKeys, limit);
    if (auto action = std::exchange(afterNextFetch, nullptr)) action();
    return changes;
  }
  std::vector<CloudItemResult> saveSubscriptions(std::span<const QuerySubscription> subscriptions) override {
    return db_->saveSubscriptions(subscriptions);
  }

 private:
  std::shared_ptr<InMemoryCloudDatabase> db_;
};

TEST_F(CloudKitAlertStoreTest, ARecordDeletedWhileTheMirrorReadsDoesNotComeBack) {
  auto interleaved = std::make_shared<Interleaved>(db);
  CloudKitAlertStore phone(interleaved);
  store.save(alert("a"));
  EXPECT_EQ(phone.sealedAlertsIncremental().size(), 1u);

  for (const char* id : {"x", "y", "z"}) store.save(alert(id));
  interleaved->afterNextFetch = [&] { store.deleteRecord(nameOf("x")); };  // after the page with x
  EXPECT_THAT(phone.sealedAlertsIncremental(), ElementsAre(Pair(nameOf("a"), ::testing::_), Pair(nameOf("y"), ::testing::_),
                                                           Pair(nameOf("z"), ::testing::_)));
  EXPECT_EQ(phone.sealedAlertsIncremental(), phone.sealedAlerts());
}

TEST_F(CloudKitAlertStoreTest, RepliesArriveOnePageAtATime) {
  db->saveZone(AlertSchema::zoneName);
  store.saveReply(reply("r1"));
  store.saveReply(reply("r2", std::nullopt));
  store.save(alert("a"));
  store.saveReply(reply("r3"));

  const auto first = store.replyChanges(std::nullopt);
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(first.replies, (std::vector{reply("r1"), reply("r2", std::nullopt)}));
  EXPECT_TRUE(first.moreComing);
  ASSERT_TRUE(first.token);

  const auto second = store.replyChanges(first.token);  // the alert record is not a reply
  EXPECT_EQ(second.replies, std::vector{reply("r3")});
  EXPECT_FALSE(second.moreComing);
  const auto idle = store.replyChanges(second.token);
  EXPECT_THAT(idle.replies, IsEmpty());
  EXPECT_TRUE(idle.token);
  EXPECT_EQ(fetches(), 3u);

  // Bytes that are no token read from the beginning.
  EXPECT_EQ(store.replyChanges(test::bytes("junk")).replies, first.replies);

  // An expired token is the store's own error; without a token the feed reads again.
  remakeZone();
  store.saveReply(reply("r4"));
  try {
    store.replyChanges(second.token);
    ADD_FAILURE() << "no error";
  } catch (const CloudKitReplyError& error) {
    EXPECT_EQ(error.code, CloudKitReplyError::Code::changeTokenExpired);
  }
  EXPECT_EQ(store.replyChanges(std::nullopt).replies, std::vector{reply("r4")});

  db->failNext(Operation::recordZoneChanges, CloudError(Code::networkFailure));
  EXPECT_EQ(codeOf(cloudError([&] { store.replyChanges(std::nullopt); })), Code::networkFailure);
}

// A field over its kind's limit leaves its record out of every reading, as an unreadable one;
// a field of exactly the limit is read.
TEST_F(CloudKitAlertStoreTest, RecordsWithAFieldOverTheirKindsLimitAreSkipped) {
  const auto replyWith = [](std::string_view tag, std::size_t keyIDBytes, std::size_t sealedBytes) {
    return ReplyRecord("ans." + std::string(mac) + ".abc." + std::string(tag), std::string(keyIDBytes, 'a'),
                       Sealed::Bytes(sealedBytes, 1));
  };
  const auto alertWith = [](std::string_view id, std::size_t sealedBytes) {
    return AlertRecord(nameOf(id), {{"sealed", AlertFieldValue::bytes(Sealed::Bytes(sealedBytes, '['))}}, {});
  };
  const ReplyRecord atLimit = replyWith("r1", RecordLimits::keyIDBytes, RecordLimits::replySealedBytes);
  db->saveZone(AlertSchema::zoneName);
  store.saveReply(atLimit);
  store.saveReply(replyWith("r2", RecordLimits::keyIDBytes, RecordLimits::replySealedBytes + 1));
  store.saveReply(replyWith("r3", RecordLimits::keyIDBytes + 1, 1));
  store.save(alertWith("a1", RecordLimits::alertSealedBytes));
  store.save(alertWith("a2", RecordLimits::alertSealedBytes + 1));

  const std::vector<ReplyRecord> replies = allReplies(store);
  EXPECT_EQ(replies, std::vector{atLimit});
  EXPECT_EQ(store.listAlerts(), (std::map<std::string, CloudKitAlertStore::KeyIDs>{{nameOf("a1"), std::nullopt}}));
  EXPECT_THAT(store.sealedAlerts(), ElementsAre(Pair(nameOf("a1"), ::testing::SizeIs(RecordLimits::alertSealedBytes))));
}

// The largest records a phone makes, the parts of four images of the largest size, all read.
TEST_F(CloudKitAlertStoreTest, TheLargestImagePartsArriveWhole) {
  Sealed::Bytes image(ImageAttachment::maxBytes, 0xff);
  image[1] = 0xd8;
  const std::vector images(ImageAttachment::maxImages, image);
  const auto records = ReplyRecord::makeSendRecords(mac, "claude", "s1", "text", images, test::key(1), created,
                                                    ReplySchema::makeRID());
  ASSERT_TRUE(records);
  db->saveZone(AlertSchema::zoneName);
  for (const auto& record : *records) store.saveReply(record);
  const std::vector<ReplyRecord> read = allReplies(store);
  EXPECT_EQ(read, *records);
}

TEST_F(CloudKitAlertStoreTest, AMissingZoneGivesAnEmptyReplyBatch) {
  for (const CloudError& error : {CloudError(Code::zoneNotFound), partial(Code::userDeletedZone)}) {
    store.save(alert("a"));
    const std::size_t before = zoneCalls();
    db->failNext(Operation::recordZoneChanges, error);
    const auto batch = store.replyChanges(std::nullopt);
    EXPECT_THAT(batch.replies, IsEmpty());
    EXPECT_FALSE(batch.token);
    EXPECT_FALSE(batch.moreComing);
    store.save(alert("a"));
    EXPECT_EQ(zoneCalls(), before + 1) << error.what();
  }
}

// Each time the store finds its zone gone, or made again (its token refused), what it wrote
// before may be gone: it counts it.
TEST_F(CloudKitAlertStoreTest, AZoneFoundGoneOrMadeAgainIsCountedAsAReset) {
  store.save(alert("a"));
  const auto token = store.replyChanges(std::nullopt).token;
  EXPECT_EQ(store.zoneResets(), 0u);
  remakeZone();
  EXPECT_THROW(store.replyChanges(token), CloudKitReplyError);
  EXPECT_EQ(store.zoneResets(), 1u);
  store.save(alert("a"));
  EXPECT_EQ(store.zoneResets(), 1u);

  db->deleteZone(AlertSchema::zoneName);
  EXPECT_THAT(store.listAlerts(), IsEmpty());
  EXPECT_EQ(store.zoneResets(), 2u);
  store.deleteRecord(nameOf("a"));
  EXPECT_EQ(codeOf(cloudError([&] { store.replyChanges(std::nullopt); })), std::nullopt);
  EXPECT_EQ(store.zoneResets(), 4u);
}

TEST_F(CloudKitAlertStoreTest, SavingAReplyNeitherMakesNorForgetsTheZone) {
  EXPECT_EQ(codeOf(cloudError([&] { store.saveReply(reply("r1")); })), Code::zoneNotFound);
  EXPECT_EQ(zoneCalls(), 0u);

  store.save(alert("a"));
  db->deleteZone(AlertSchema::zoneName);
  EXPECT_EQ(codeOf(cloudError([&] { store.saveReply(reply("r1")); })), Code::zoneNotFound);
  // The store still takes the zone for made: this save fails too, and only then is it made.
  EXPECT_EQ(codeOf(cloudError([&] { store.save(alert("a")); })), Code::zoneNotFound);
  store.save(alert("a"));
  store.saveReply(reply("r1"));
  EXPECT_EQ(store.replyChanges(std::nullopt).replies, std::vector{reply("r1")});
}

// A zone that a build writing fields without their types left on a service that infers them:
// base64 is STRING there and dates INT64, and so is the schema those writes made. Read with our
// schema, its alerts keep their key ids (else the bridge saves each again) and its replies
// their sealed bytes; a new record still goes in, untyped as that schema wants it.
TEST(CloudKitAlertStoreOverTheWebServices, AZoneWrittenWithoutTypesStillReadsAndTakesNewRecords) {
  testing::FakeCloudService service({"--load", (testing::supportData() / "untyped-zone.json").string()});
  auto options =
      testing::fakeDatabaseOptions(service, std::make_shared<testing::MemoryTokenStore>(service.issueToken()));
  options.schema = CloudContainer::fieldKind;
  CloudKitAlertStore store(std::make_shared<WebServicesCloudDatabase>(std::move(options)));
  const std::string left = "req.0a1b2c3d.r1";
  const std::set<std::string> keyIDs{"00112233aabbccdd", "44556677eeff0011"};
  EXPECT_THAT(store.listAlerts(), ElementsAre(Pair(left, keyIDs)));
  EXPECT_THAT(store.listedDates(), ElementsAre(Pair(left, Date(1'767'225'600'123ms))));
  const auto batch = store.replyChanges(std::nullopt);
  ASSERT_EQ(batch.replies.size(), 1u);
  EXPECT_EQ(batch.replies[0], ReplyRecord("ans.0a1b2c3d.r1.0123456789abcdef0123456789abcdef", "00112233aabbccdd",
                                          Sealed::Bytes{0, 1, 2, 3, 254, 255}));

  store.save(alert("r2"));
  store.saveReply(reply(std::string(32, 'b')));
  EXPECT_THAT(store.listAlerts(), ElementsAre(Pair(left, keyIDs), Pair(nameOf("r2"), std::set{phoneA.keyID()})));
  EXPECT_THAT(allReplies(store), ElementsAre(batch.replies[0], reply(std::string(32, 'b'))));
  const auto zone = service.steer("GET", "zone");
  EXPECT_EQ(zone.at("records").at(nameOf("r2")).at("fields").at("sealed").at("type"), "STRING");
}

TEST(CloudKitAlertStore, OpensTheContainerAtItsFirstOperation) {
  // An identifier that names no file fails the operation, not the construction.
  CloudKitAlertStore store("../escape");
  EXPECT_EQ(codeOf(cloudError([&] { store.listAlerts(); })), Code::badContainer);
  EXPECT_EQ(codeOf(cloudError([&] { store.listAlerts(); })), Code::badContainer);
}

TEST(ZoneMirror, AppliesChangesInOrder) {
  const auto bytes = test::bytes;
  ZoneMirror mirror{{{"a", bytes("1")}, {"b", bytes("2")}}, bytes("t1")};
  mirror.apply({{"b", bytes("3")}, {"c", bytes("4")}}, {"a", "c", "x"}, bytes("t2"), false);
  EXPECT_EQ(mirror, (ZoneMirror{{{"b", bytes("3")}, {"c", bytes("4")}}, bytes("t2")}));

  mirror.apply({{"d", bytes("5")}}, {}, std::nullopt, true);
  EXPECT_EQ(mirror, (ZoneMirror{{{"d", bytes("5")}}, std::nullopt}));
  mirror.reset();
  EXPECT_EQ(mirror, ZoneMirror{});
}

}  // namespace
}  // namespace velmo
