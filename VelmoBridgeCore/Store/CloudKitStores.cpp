#include "VelmoBridgeCore/Store/CloudKitStores.h"

#include "VelmoShared/Cloud/CloudKitAlertStore.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

namespace velmo {
namespace asio = boost::asio;

namespace {

template <typename Result>
asio::awaitable<Result> called(std::function<Result()> call) {
  co_return call();
}

// The call run on the worker; awaited, it resumes the awaiting task on its own executor with the
// call's result or what it threw. The call holds the store, so the store outlives it. Each
// caller keeps what it awaits in a local of its own: GCC 12 destroys some temporaries of a
// co_await expression twice.
//
// The awaiting task's cancellation is not passed on: a call under way cannot be cut, and co_spawn
// would hand the worker a cancellation to run later on a handler that the task's end frees, as
// the bridge's stop did. A cancelled task resumes when the call ends and stops at its next wait.
template <typename Result>
asio::awaitable<Result> onWorker(const asio::any_io_executor& worker, std::function<Result()> call) {
  return asio::co_spawn(worker, called<Result>(std::move(call)),
                        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace

asio::awaitable<std::map<std::string, Date>> AlertStore::listedDates() { co_return std::map<std::string, Date>{}; }

ReplyStoreError::ReplyStoreError(Code code) : std::runtime_error("reply change token expired"), code(code) {}

asio::awaitable<void> CloudKitStores::save(AlertRecord record) {
  auto saved = onWorker<void>(worker_, [store = store_, record = std::move(record)] { store->save(record); });
  co_await std::move(saved);
}

asio::awaitable<void> CloudKitStores::deleteRecord(std::string name) {
  auto deleted = onWorker<void>(worker_, [store = store_, name = std::move(name)] { store->deleteRecord(name); });
  co_await std::move(deleted);
}

asio::awaitable<std::map<std::string, AlertStore::KeyIDs>> CloudKitStores::listAlerts() {
  auto listed = onWorker<std::map<std::string, KeyIDs>>(worker_, [store = store_] { return store->listAlerts(); });
  std::map<std::string, KeyIDs> alerts = co_await std::move(listed);
  co_return alerts;
}

// On the worker too, behind any listing still under way there.
asio::awaitable<std::map<std::string, Date>> CloudKitStores::listedDates() {
  auto listed = onWorker<std::map<std::string, Date>>(worker_, [store = store_] { return store->listedDates(); });
  std::map<std::string, Date> dates = co_await std::move(listed);
  co_return dates;
}

asio::awaitable<ReplyBatch> CloudKitStores::fetchReplies(std::optional<ReplyChangeToken> since) {
  std::optional<Sealed::Bytes> token;
  if (since) token = std::move(since->data);
  auto fetched = onWorker<CloudKitReplyChanges>(
      worker_, [store = store_, token = std::move(token)] { return store->replyChanges(token); });
  CloudKitReplyChanges changes;
  try {
    changes = co_await std::move(fetched);
  } catch (const CloudKitReplyError&) {
    throw ReplyStoreError::changeTokenExpired();
  }
  ReplyBatch batch{std::move(changes.replies), std::nullopt, changes.moreComing};
  if (changes.token) batch.token = ReplyChangeToken{std::move(*changes.token)};
  co_return batch;
}

asio::awaitable<void> CloudKitStores::deleteReply(std::string name) { co_await deleteRecord(std::move(name)); }

}  // namespace velmo
