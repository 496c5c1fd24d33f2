// The sync pass of the bridge over a scripted hub and the in-memory store: when it lists the
// store, what it writes and deletes, and the summary lines it logs.

#include "tests/VelmoBridgeCore/BridgeFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

namespace asio = boost::asio;
using testing::pendingRequest;
using testing::requestEvent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Must equal the macID in the fixture's setup(), or own() would name records the bridge takes for
// another Mac's.
constexpr std::string_view mac = "0123abcd";

std::string own(std::string_view id) { return "req." + std::string(mac) + "." + std::string(id); }

// A record as an earlier run may have left it. By default it is sealed to no key, which matches
// the fixture's empty key list.
AlertRecord stored(const std::string& name, std::set<std::string> keyIDs = {}) {
  return AlertRecord(name, {{"kind", AlertFieldValue::string("permission")}}, std::move(keyIDs));
}

// Gives requests distinct ages, since the saves go out oldest first and the tests compare the
// exact order of calls.
VelmoRequest createdAt(std::string id, std::int64_t seconds) {
  VelmoRequest request = pendingRequest(std::move(id));
  request.createdAt = testing::date(seconds);
  return request;
}

// The in-memory store, except that the first save or deletion of each named record fails.
class FailingStore final : public AlertStore {
 public:
  FailingStore(std::shared_ptr<InMemoryAlertStore> inner, std::set<std::string> failing)
      : inner_(std::move(inner)), failing_(std::move(failing)) {}

  asio::awaitable<void> save(AlertRecord record) override {
    // Erasing the name makes it fail once only, so a retry gets through. The failure is armed
    // right before the call it is meant for, and the inner store still records that call.
    if (failing_.erase(record.name()) > 0) inner_->failNext(1);
    co_await inner_->save(std::move(record));
  }
  asio::awaitable<void> deleteRecord(std::string name) override {
    if (failing_.erase(name) > 0) inner_->failNext(1);
    co_await inner_->deleteRecord(std::move(name));
  }
  asio::awaitable<std::map<std::string, KeyIDs>> listAlerts() override { return inner_->listAlerts(); }

 private:
  // Shared with the test, which reads the calls and records from it directly.
  std::shared_ptr<InMemoryAlertStore> inner_;
  std::set<std::string> failing_;
};

// A zone that can be made again empty under the bridge, as the user or another device may do:
// the store says so by its count of resets.
class ResettableStore final : public AlertStore {
 public:
  // Replaced as a whole by makeAgain(), so a test has to go through this member each time; a copy
  // of the pointer would still show the old zone.
  std::shared_ptr<InMemoryAlertStore> zone = std::make_shared<InMemoryAlertStore>();
  std::uint64_t resets = 0;

  void makeAgain() {
    // The new store starts with no records and no recorded calls. Raising the count is what tells
    // the bridge, which otherwise plans from memory and would take the old records as still there.
    zone = std::make_shared<InMemoryAlertStore>();
    ++resets;
  }
  asio::awaitable<void> save(AlertRecord record) override { return zone->save(std::move(record)); }
  asio::awaitable<void> deleteRecord(std::string name) override { return zone->deleteRecord(std::move(name)); }
  asio::awaitable<std::map<std::string, KeyIDs>> listAlerts() override { return zone->listAlerts(); }
  asio::awaitable<std::uint64_t> zoneResets() override { co_return resets; }
};

struct AlertSyncTest : testing::BridgeFixture {
  // setup() reads this flag, so it has to be set before the bridge starts. Without replies no
  // timer runs, and passes come only from connections and stream items.
  AlertSyncTest() { withReplies = false; }

  // Starts the bridge over `over` in place of the fixture's store.
  testing::Spawned<void> startOver(std::shared_ptr<AlertStore> over) {
    AlertBridge::Setup s = setup();
    // Only the store is swapped; the keys, log and waits remain the fixture's.
    s.store = std::move(over);
    bridge.emplace(loop.executor(), std::move(s));
    return loop.start(bridge->run());
  }
  // On return the pass that the item set off is over. Even a comment such as a ping sets one off.
  void item(SSEItem item) {
    source->feed->yield(std::move(item));
    loop.settle();
  }
  std::vector<std::string> syncLines() const {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      // Only the connection lines are left out; lines about store failures stay.
      if (!line.starts_with("hub connected")) out.push_back(line);
    }
    return out;
  }
};

// Saves and deletions stop independently of each other. With bbb failing, aaa is saved, both
// deletions run, and bbb and ccc are left: published is 2 + 1 - 2 = 1. With old failing, all three
// saves go through and both deletions are left: published is 2 + 3 = 5.
TEST_F(AlertSyncTest, ApplyStopsAtTheFirstFailureOfEachKindAndCountsWhatIsLeft) {
  struct Case {
    const char* name;
    std::set<std::string> failing;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
    std::int64_t saved;
    std::int64_t deleted;
  };
  const std::vector<Case> cases = {
      {"nothing fails",
       {},
       {"list", "save " + own("aaa"), "save " + own("bbb"), "save " + own("ccc"), "delete " + own("old"),
        "delete " + own("zzz")},
       {"sync: saved=3 deleted=2 published=3 left=0"},
       3,
       2},
      {"the second save fails: the third is not tried, the deletions still run",
       {own("bbb")},
       {"list", "save " + own("aaa"), "save " + own("bbb"), "delete " + own("old"), "delete " + own("zzz")},
       {"store save failed: InMemoryAlertStore.Failure 0", "sync: saved=1 deleted=2 published=1 left=2"},
       1,
       2},
      {"the first deletion fails: the second is not tried",
       {own("old")},
       {"list", "save " + own("aaa"), "save " + own("bbb"), "save " + own("ccc"), "delete " + own("old")},
       {"store delete failed: InMemoryAlertStore.Failure 0", "sync: saved=3 deleted=0 published=5 left=2"},
       3,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One fixture serves all the cases, so the lines of the case before must go.
    lines.clear();
    store = std::make_shared<InMemoryAlertStore>(std::vector{stored(own("zzz")), stored(own("old"))});
    // Listed out of order on purpose: the calls expected are by age, aaa, bbb, ccc.
    source->script.push_back({.pending = {createdAt("ccc", 3), createdAt("aaa", 1), createdAt("bbb", 2)},
                              .all = std::vector<VelmoRequest>{}});
    auto run = startOver(std::make_shared<FailingStore>(store, c.failing));
    EXPECT_EQ(store->calls(), c.calls);
    EXPECT_EQ(syncLines(), c.lines);
    EXPECT_EQ(bridge->counts().saved, c.saved);
    EXPECT_EQ(bridge->counts().deleted, c.deleted);
    // Only the call that failed counts; the ones skipped after it are left over, not failures.
    EXPECT_EQ(bridge->counts().storeFailures, c.failing.empty() ? 0 : 1);

    // The next pass retries from what the bridge knows, without listing again.
    lines.clear();
    item(SSEItem::comment("ping"));
    EXPECT_EQ(store->records().size(), 3u);
    // The results of the first pass were kept in memory, including which calls failed, so the
    // retry needs no second listing.
    EXPECT_EQ(std::count(store->calls().begin(), store->calls().end(), "list"), 1);
    // The retry does exactly the rest: saved=2 deleted=0 after the failed save, saved=0 deleted=2
    // after the failed deletion. When nothing failed there is nothing to do and no line.
    EXPECT_THAT(syncLines(), ElementsAreArray(c.failing.empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{"sync: saved=" +
                                                                                           std::to_string(3 - c.saved) + " deleted=" +
                                                                                           std::to_string(2 - c.deleted) +
                                                                                           " published=3 left=0"}));
    run.cancel();
    loop.settle();
    ASSERT_TRUE(run.done());
  }
}

TEST_F(AlertSyncTest, AFailedListingEndsThePassAndTheNextPassListsAgain) {
  // The first call to the store is the listing, so that is the one that fails.
  store->failNext(1);
  source->script.push_back({.pending = {pendingRequest("aaa")}, .all = std::vector<VelmoRequest>{}});
  auto run = start();
  EXPECT_THAT(lines, ElementsAre("hub connected: pending=1", "store list failed: InMemoryAlertStore.Failure 0"));
  EXPECT_EQ(bridge->counts().storeFailures, 1);
  EXPECT_EQ(keyReads, 0) << "no later step of the pass ran";
  EXPECT_THAT(store->calls(), ElementsAre("list"));

  // Without a listing the bridge does not know the zone, so this pass starts with one. The request
  // comes from the set kept since the connection, as a ping carries none.
  item(SSEItem::comment("ping"));
  EXPECT_THAT(store->calls(), ElementsAre("list", "list", "save " + own("aaa")));
  EXPECT_EQ(lines.back(), "sync: saved=1 deleted=0 published=1 left=0");
  EXPECT_EQ(keyReads, 1);
  run.cancel();
  loop.settle();
}

TEST_F(AlertSyncTest, EachConnectionListsOnceAndKeepsOnlyThisMacsRequestRecords) {
  // Lets the bridge connect a second time after the first stream ends.
  waitsThatPass = 1;
  const std::string message = "msg." + std::string(mac) + ".0123456789abcdef01234567";
  store = std::make_shared<InMemoryAlertStore>(
      std::vector{stored("req.89abcdef.aaa"), stored(message), stored("req.aaa"), stored("req.bbb")},
      std::set<std::string>{"foreign"});
  // The hub reported aaa, in its full list only; bbb it never did.
  VelmoRequest resolved = pendingRequest("aaa");
  resolved.state = VelmoRequest::State::answered;
  // The full list tells the bridge that aaa is an id of this hub. That makes the old name req.aaa
  // its own, and as aaa is no longer pending the record is deleted.
  source->script.push_back({.pending = {}, .all = std::vector{resolved}});
  source->script.push_back({.pending = {}, .all = std::vector<VelmoRequest>{}});
  auto run = start();
  EXPECT_THAT(lines, ElementsAre("hub connected: pending=0", "sync: saved=0 deleted=1 published=0 left=0"));
  EXPECT_THAT(store->calls(), ElementsAre("list", "delete req.aaa"));

  // Passes with nothing to do write no line, and read the keys once each.
  item(SSEItem::comment("ping"));
  // An event of this kind adds nothing to the pending set, yet a pass still runs: the key reads
  // are one for the connection, one for the ping and one for this.
  item(requestEvent("request.updated", pendingRequest("ccc")));
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(keyReads, 3);
  EXPECT_EQ(store->calls().size(), 2u);

  // A created and a resolved request: written, then deleted.
  item(requestEvent("request.created", pendingRequest("ddd")));
  item(requestEvent("request.resolved", pendingRequest("ddd")));
  EXPECT_THAT(std::vector(lines.begin() + 2, lines.end()),
              ElementsAre("sync: saved=1 deleted=0 published=1 left=0", "sync: saved=0 deleted=1 published=0 left=0"));

  // The next connection lists the store again.
  source->feed->finish();
  loop.settle();
  // One listing for each connection; the four passes after the first connection's own made none.
  EXPECT_EQ(std::count(store->calls().begin(), store->calls().end(), "list"), 2);
  EXPECT_EQ(store->records().size(), 3u) << "other Macs' records, other kinds and unknown old names stay";
  run.cancel();
  loop.settle();
}

// The bridge's picture of the zone is forgotten with the zone: the next pass lists the new one
// and writes the pending requests into it.
TEST_F(AlertSyncTest, AZoneMadeAgainEmptyGetsThePendingRequestsAtTheNextPass) {
  auto zone = std::make_shared<ResettableStore>();
  source->script.push_back(
      {.pending = {pendingRequest("aaa"), pendingRequest("bbb")}, .all = std::vector<VelmoRequest>{}});
  auto run = startOver(zone);
  EXPECT_EQ(zone->zone->records().size(), 2u);

  // Happens between two passes, so the bridge still remembers both records as published when the
  // next one begins.
  zone->makeAgain();
  item(SSEItem::comment("ping"));
  // The calls are those of the new zone only, so the list shows the zone was read before anything
  // was written to it.
  EXPECT_THAT(zone->zone->calls(), ElementsAre("list", "save " + own("aaa"), "save " + own("bbb")));
  EXPECT_EQ(lines.back(), "sync: saved=2 deleted=0 published=2 left=0");

  // Once listed again, the next pass plans from memory.
  item(SSEItem::comment("ping"));
  // Still the three calls from before: no new listing and no save.
  EXPECT_EQ(zone->zone->calls().size(), 3u);
  run.cancel();
  loop.settle();
}

TEST_F(AlertSyncTest, PairingAnotherPhoneRewritesEveryRecordAtTheNextPass) {
  // The key list is empty by default, and this test needs a first phone for the second to join.
  keys = {*SealingKey::make(std::vector<std::uint8_t>(32, 1))};
  source->script.push_back({.pending = {pendingRequest("aaa"), pendingRequest("bbb")}, .all = std::vector<VelmoRequest>{}});
  auto run = start();
  EXPECT_EQ(lines.back(), "sync: saved=2 deleted=0 published=2 left=0");

  // The bridge asks for the keys again in each pass, so the new phone takes effect without a
  // restart.
  keys.push_back(*SealingKey::make(std::vector<std::uint8_t>(32, 2)));
  item(SSEItem::comment("ping"));
  // Saving under the same names replaces the records, so published stays at two.
  EXPECT_EQ(lines.back(), "sync: saved=2 deleted=0 published=2 left=0");
  for (const auto& [name, record] : store->records()) EXPECT_EQ(record.keyIDs().size(), 2u) << name;
  run.cancel();
  loop.settle();
}

}  // namespace
}  // namespace velmo
