#include "VelmoBridgeCore/Log/ErrorText.h"
#include "VelmoBridgeCore/Store/CloudKitStores.h"
#include "Platform/Cloud/InMemoryCloudDatabase.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"
#include "tests/VelmoBridgeCore/BridgeTestSupport.h"

#include <gtest/gtest.h>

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
  CloudKitStores stores{cloud};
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
  CloudKitStores stores(std::make_shared<CloudKitAlertStore>(""));
  AlertStore& alerts = stores;
  auto listed = loop.start(alerts.listAlerts());
  const auto error = thrown<CloudError>(listed);
  ASSERT_TRUE(error);
  EXPECT_EQ(errorText(*error), "CKErrorDomain 5");
  EXPECT_NE(std::string(error->what()), "CKErrorDomain 5") << "the log does not use the message";
  auto dates = loop.start(alerts.listedDates());
  EXPECT_TRUE(dates.value().empty());
}

}  // namespace
}  // namespace velmo
