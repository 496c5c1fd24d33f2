#include "VelmoBridgeCore/Store/CloudKitStores.h"

#include "VelmoShared/Cloud/CloudKitAlertStore.h"

namespace velmo {
namespace asio = boost::asio;

asio::awaitable<std::map<std::string, Date>> AlertStore::listedDates() { co_return std::map<std::string, Date>{}; }

ReplyStoreError::ReplyStoreError(Code code) : std::runtime_error("reply change token expired"), code(code) {}

asio::awaitable<void> CloudKitStores::save(AlertRecord record) {
  store_->save(record);
  co_return;
}

asio::awaitable<void> CloudKitStores::deleteRecord(std::string name) {
  store_->deleteRecord(name);
  co_return;
}

asio::awaitable<std::map<std::string, AlertStore::KeyIDs>> CloudKitStores::listAlerts() {
  co_return store_->listAlerts();
}

asio::awaitable<std::map<std::string, Date>> CloudKitStores::listedDates() { co_return store_->listedDates(); }

asio::awaitable<ReplyBatch> CloudKitStores::fetchReplies(std::optional<ReplyChangeToken> since) {
  std::optional<Sealed::Bytes> token;
  if (since) token = std::move(since->data);
  CloudKitReplyChanges changes;
  try {
    changes = store_->replyChanges(token);
  } catch (const CloudKitReplyError&) {
    throw ReplyStoreError::changeTokenExpired();
  }
  ReplyBatch batch{std::move(changes.replies), std::nullopt, changes.moreComing};
  if (changes.token) batch.token = ReplyChangeToken{std::move(*changes.token)};
  co_return batch;
}

asio::awaitable<void> CloudKitStores::deleteReply(std::string name) {
  store_->deleteRecord(name);
  co_return;
}

}  // namespace velmo
