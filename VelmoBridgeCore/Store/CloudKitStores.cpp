#include "VelmoBridgeCore/Store/CloudKitStores.h"

#include "Platform/Cloud/CloudError.h"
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

namespace {

enum class AfterFailure { stop, goOn };

// Awaits each call in turn. After a failure the rest are not made when told to stop: each of
// them gets its error.
template <typename Item>
asio::awaitable<std::vector<std::exception_ptr>> oneByOne(std::vector<Item> items, AfterFailure after,
                                                          std::function<asio::awaitable<void>(Item)> call) {
  std::vector<std::exception_ptr> out;
  std::exception_ptr failure;
  for (Item& item : items) {
    if (failure && after == AfterFailure::stop) {
      out.push_back(failure);
      continue;
    }
    std::exception_ptr thisFailure;
    try {
      co_await call(std::move(item));
    } catch (...) {
      thisFailure = std::current_exception();
    }
    if (!failure) failure = thisFailure;
    out.push_back(thisFailure);
  }
  co_return out;
}

// The batch's per-item errors as the bridge takes them.
std::vector<std::exception_ptr> thrown(const std::vector<std::optional<CloudError>>& errors) {
  std::vector<std::exception_ptr> out;
  out.reserve(errors.size());
  for (const auto& error : errors) out.push_back(error ? std::make_exception_ptr(*error) : nullptr);
  return out;
}

}  // namespace

asio::awaitable<AlertStore::BatchResult> AlertStore::modify(std::vector<AlertRecord> saving,
                                                            std::vector<std::string> deleting) {
  BatchResult result;
  auto saved = oneByOne<AlertRecord>(std::move(saving), AfterFailure::stop,
                                     [this](AlertRecord record) { return save(std::move(record)); });
  result.saved = co_await std::move(saved);
  auto deleted = oneByOne<std::string>(std::move(deleting), AfterFailure::stop,
                                       [this](std::string name) { return deleteRecord(std::move(name)); });
  result.deleted = co_await std::move(deleted);
  co_return result;
}

asio::awaitable<std::uint64_t> AlertStore::zoneResets() { co_return 0; }

asio::awaitable<std::vector<std::exception_ptr>> ReplyStore::deleteReplies(std::vector<std::string> names) {
  auto deleted = oneByOne<std::string>(std::move(names), AfterFailure::goOn,
                                       [this](std::string name) { return deleteReply(std::move(name)); });
  std::vector<std::exception_ptr> out = co_await std::move(deleted);
  co_return out;
}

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

asio::awaitable<AlertStore::BatchResult> CloudKitStores::modify(std::vector<AlertRecord> saving,
                                                                std::vector<std::string> deleting) {
  const std::size_t saves = saving.size(), deletions = deleting.size();
  auto done = onWorker<CloudKitAlertStore::BatchResult>(
      worker_, [store = store_, saving = std::move(saving), deleting = std::move(deleting)] {
        return store->modify(saving, deleting);
      });
  BatchResult out;
  try {
    const CloudKitAlertStore::BatchResult result = co_await std::move(done);
    out = BatchResult{thrown(result.saved), thrown(result.deleted)};
  } catch (...) {
    out = BatchResult{std::vector(saves, std::current_exception()), std::vector(deletions, std::current_exception())};
  }
  co_return out;
}

// On the worker, behind the calls that may have found the zone gone.
asio::awaitable<std::uint64_t> CloudKitStores::zoneResets() {
  auto asked = onWorker<std::uint64_t>(worker_, [store = store_] { return store->zoneResets(); });
  std::uint64_t resets = 0;
  try {
    resets = co_await std::move(asked);
  } catch (...) {
  }
  co_return resets;
}

asio::awaitable<std::vector<std::exception_ptr>> CloudKitStores::deleteReplies(std::vector<std::string> names) {
  auto deleted = modify({}, std::move(names));
  BatchResult result = co_await std::move(deleted);
  co_return std::move(result.deleted);
}

}  // namespace velmo
