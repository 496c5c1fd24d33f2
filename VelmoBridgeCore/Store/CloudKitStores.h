#pragma once
// The cloud store of the app as the bridge's alert store and reply store at once: each
// requirement forwarded to the CloudKitAlertStore operation of the same name. Only the expired
// reply token is translated; every other error comes through as it is, so that the log shows
// its domain and code.
//
// The cloud store's calls block (a SQLite file another process may hold locked), so each runs on
// the worker given here and the awaiting task goes on on its own executor with the result: the
// bridge's loop keeps serving its event stream and reply pass meanwhile. Give a worker of one
// thread, so that the calls run one at a time in the order they were made; tests give the loop.

#include "VelmoBridgeCore/Store/AlertStore.h"
#include "VelmoBridgeCore/Store/ReplyStore.h"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace velmo {

class CloudKitAlertStore;

class CloudKitStores final : public AlertStore, public ReplyStore {
 public:
  CloudKitStores(std::shared_ptr<CloudKitAlertStore> store, boost::asio::any_io_executor worker)
      : store_(std::move(store)), worker_(std::move(worker)) {}

  boost::asio::awaitable<void> save(AlertRecord record) override;
  boost::asio::awaitable<void> deleteRecord(std::string name) override;
  boost::asio::awaitable<std::map<std::string, KeyIDs>> listAlerts() override;
  boost::asio::awaitable<std::map<std::string, Date>> listedDates() override;
  // The saves and deletions in one batch of the cloud store.
  boost::asio::awaitable<BatchResult> modify(std::vector<AlertRecord> saving,
                                             std::vector<std::string> deleting) override;
  boost::asio::awaitable<std::uint64_t> zoneResets() override;

  boost::asio::awaitable<ReplyBatch> fetchReplies(std::optional<ReplyChangeToken> since) override;
  // The same deletion as deleteRecord(), and as modify() for several.
  boost::asio::awaitable<void> deleteReply(std::string name) override;
  boost::asio::awaitable<std::vector<std::exception_ptr>> deleteReplies(std::vector<std::string> names) override;

 private:
  std::shared_ptr<CloudKitAlertStore> store_;
  boost::asio::any_io_executor worker_;
};

}  // namespace velmo
