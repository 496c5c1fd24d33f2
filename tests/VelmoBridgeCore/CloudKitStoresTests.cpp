#include "Platform/Cloud/InMemoryCloudDatabase.h"
#include "VelmoBridgeCore/Log/ErrorText.h"
#include "VelmoBridgeCore/Store/CloudKitStores.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"
#include "tests/Support/Eventually.h"
#include "tests/VelmoBridgeCore/BridgeTestSupport.h"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmo {
namespace {

using testing::thrown;
using Operation = InMemoryCloudDatabase::Operation;

constexpr std::string_view mac = "0a1b2c3d";

ReplyRecord reply(const std::string& tag) {
  return ReplyRecord("ans." + std::string(mac) + ".abc." + tag, std::string("00112233aabbccdd"),
                     Sealed::Bytes(tag.begin(), tag.end()));
}

struct CloudKitStoresTest : ::testing::Test {
  testing::Loop loop;
  std::shared_ptr<InMemoryCloudDatabase> db = std::make_shared<InMemoryCloudDatabase>();
  std::shared_ptr<CloudKitAlertStore> cloud = std::make_shared<CloudKitAlertStore>(db);
  CloudKitStores stores{cloud, loop.executor()};
  ReplyStore& replies = stores;

  ReplyBatch fetch(std::optional<ReplyChangeToken> since) {
    auto call = loop.start(replies.fetchReplies(std::move(since)));
    return call.value();
  }
};

TEST_F(CloudKitStoresTest, RepliesComeWithAToken) {
  db->saveZone(AlertSchema::zoneName);
  const ReplyBatch empty = fetch(std::nullopt);
  EXPECT_TRUE(empty.replies.empty());
  ASSERT_TRUE(empty.token);
  EXPECT_FALSE(empty.moreComing);

  cloud->saveReply(reply("r1"));
  const ReplyBatch next = fetch(empty.token);
  EXPECT_EQ(next.replies, std::vector{reply("r1")});
  EXPECT_NE(next.token, empty.token);
  EXPECT_TRUE(fetch(next.token).replies.empty());

  ReplyBatch withoutToken = next;
  withoutToken.token.reset();
  EXPECT_NE(withoutToken, next);
}

TEST_F(CloudKitStoresTest, OnlyTheExpiredTokenIsTranslated) {
  db->saveZone(AlertSchema::zoneName);
  const ReplyBatch first = fetch(std::nullopt);
  db->deleteZone(AlertSchema::zoneName);
  db->saveZone(AlertSchema::zoneName);
  cloud->saveReply(reply("r2"));

  auto expired = loop.start(replies.fetchReplies(first.token));
  EXPECT_EQ(thrown<ReplyStoreError>(expired), ReplyStoreError::changeTokenExpired());
  EXPECT_EQ(fetch(std::nullopt).replies, std::vector{reply("r2")});

  db->failNext(Operation::recordZoneChanges, CloudError(CloudErrorCode::networkFailure));
  auto failed = loop.start(replies.fetchReplies(std::nullopt));
  const auto error = thrown<CloudError>(failed);
  ASSERT_TRUE(error);
  EXPECT_EQ(errorText(*error), "CKErrorDomain 4");
}

TEST_F(CloudKitStoresTest, DeletingAReplyTwiceSucceeds) {
  db->saveZone(AlertSchema::zoneName);
  cloud->saveReply(reply("r1"));
  for (int i = 0; i < 2; ++i) {
    auto call = loop.start(replies.deleteReply(reply("r1").name()));
    EXPECT_NO_THROW(call.value());
  }
  EXPECT_TRUE(fetch(std::nullopt).replies.empty());
}

TEST(CloudKitStores, WithoutAContainerEveryOperationFailsAsABadContainer) {
  testing::Loop loop;
  CloudKitStores stores(std::make_shared<CloudKitAlertStore>(""), loop.executor());
  AlertStore& alerts = stores;
  auto listed = loop.start(alerts.listAlerts());
  const auto error = thrown<CloudError>(listed);
  ASSERT_TRUE(error);
  EXPECT_EQ(errorText(*error), "CKErrorDomain 5");
  EXPECT_NE(std::string(error->what()), "CKErrorDomain 5") << "the log does not use the message";
  auto dates = loop.start(alerts.listedDates());
  EXPECT_TRUE(dates.value().empty());
}

// The database in memory, whose change feed can be held as a locked file holds a call.
class HeldDatabase final : public CloudDatabase {
 public:
  InMemoryCloudDatabase inner;

  void hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits until a call is held; the thread it is held on.
  std::thread::id waitForHeldCall() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return heldOn_.has_value(); });
    return *heldOn_;
  }

  void saveZone(std::string_view zone) override { inner.saveZone(zone); }
  CloudModifyResult modifyRecords(std::string_view zone, std::span<const CloudRecord> saving,
                                  std::span<const std::string> deleting) override {
    return inner.modifyRecords(zone, saving, deleting);
  }
  CloudZoneChanges recordZoneChanges(std::string_view zone, const std::optional<ChangeToken>& since,
                                     const std::optional<std::set<std::string>>& desiredKeys,
                                     const CloudFieldLimit& limit) override {
    {
      std::unique_lock lock(mutex_);
      if (held_) {
        heldOn_ = std::this_thread::get_id();
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
      }
    }
    return inner.recordZoneChanges(zone, since, desiredKeys, limit);
  }
  std::vector<CloudItemResult> saveSubscriptions(std::span<const QuerySubscription> subscriptions) override {
    return inner.saveSubscriptions(subscriptions);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::optional<std::thread::id> heldOn_;
};

TEST(CloudKitStores, ACallHeldInTheDatabaseWaitsOnTheWorkerWhileTheLoopGoesOn) {
  auto db = std::make_shared<HeldDatabase>();
  db->inner.saveZone(AlertSchema::zoneName);
  auto cloud = std::make_shared<CloudKitAlertStore>(db);
  cloud->saveReply(reply("r1"));
  // The loop outlives the worker: the worker's thread still lets go of the loop's executor
  // after it has handed the result over, and is joined only when the pool goes.
  testing::Loop loop;
  boost::asio::thread_pool worker(1);
  CloudKitStores stores(cloud, worker.get_executor());

  db->hold();
  std::optional<std::thread::id> resumedOn;
  auto fetched = loop.start([](ReplyStore& replies, std::optional<std::thread::id>& resumedOn) -> boost::asio::awaitable<ReplyBatch> {
    ReplyBatch batch = co_await replies.fetchReplies(std::nullopt);
    resumedOn = std::this_thread::get_id();
    co_return batch;
  }(stores, resumedOn));
  EXPECT_NE(db->waitForHeldCall(), std::this_thread::get_id());

  // The loop serves its other tasks meanwhile.
  auto other = loop.start([]() -> boost::asio::awaitable<int> { co_return 7; }());
  EXPECT_EQ(other.value(), 7);
  EXPECT_FALSE(fetched.done());

  db->release();
  ASSERT_TRUE(testing::runUntil(loop.io, [&] { return fetched.done(); }));
  EXPECT_EQ(fetched.value().replies, std::vector{reply("r1")});
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

// A task cancelled while its call waits on the worker (the bridge's stop) gets the call's result
// when it ends, and leaves nothing for the worker to run after it: a cancellation handed to the
// worker would run there on a handler that the task's end has freed.
TEST(CloudKitStores, ACancelledTaskLeavesTheWorkerNothingToRunOnceItEnds) {
  auto db = std::make_shared<InMemoryCloudDatabase>();
  db->saveZone(AlertSchema::zoneName);
  auto cloud = std::make_shared<CloudKitAlertStore>(db);
  cloud->saveReply(reply("r1"));
  testing::Loop loop;
  // A worker turned by hand, so that its queue can be looked at.
  boost::asio::io_context worker;
  CloudKitStores stores(cloud, worker.get_executor());
  ReplyStore& replies = stores;

  auto fetched = loop.start(replies.fetchReplies(std::nullopt));
  ASSERT_EQ(worker.run_one(), 1u) << "the call";
  // Cancelled on its loop once the call has run, before the worker hands its result back.
  fetched.cancel();
  loop.settle();
  ASSERT_EQ(worker.run_one(), 1u) << "the result handed back";
  loop.settle();
  ASSERT_TRUE(fetched.done());
  EXPECT_EQ(fetched.value().replies, std::vector{reply("r1")});
  EXPECT_EQ(worker.poll(), 0u) << "a cancellation was left for the worker";
}

}  // namespace
}  // namespace velmo
