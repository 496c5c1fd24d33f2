#pragma once
// The cloud store of the app as the bridge's alert store and reply store at once: each
// requirement forwarded to the CloudKitAlertStore operation of the same name. Only the expired
// reply token is translated; every other error comes through as it is, so that the log shows
// its domain and code.

#include "VelmoBridgeCore/Store/AlertStore.h"
#include "VelmoBridgeCore/Store/ReplyStore.h"

#include <memory>

namespace velmo {

class CloudKitAlertStore;

class CloudKitStores final : public AlertStore, public ReplyStore {
 public:
  explicit CloudKitStores(std::shared_ptr<CloudKitAlertStore> store) : store_(std::move(store)) {}

  boost::asio::awaitable<void> save(AlertRecord record) override;
  boost::asio::awaitable<void> deleteRecord(std::string name) override;
  boost::asio::awaitable<std::map<std::string, KeyIDs>> listAlerts() override;
  boost::asio::awaitable<std::map<std::string, Date>> listedDates() override;

  boost::asio::awaitable<ReplyBatch> fetchReplies(std::optional<ReplyChangeToken> since) override;
  // The same deletion as deleteRecord().
  boost::asio::awaitable<void> deleteReply(std::string name) override;

 private:
  std::shared_ptr<CloudKitAlertStore> store_;
};

}  // namespace velmo
