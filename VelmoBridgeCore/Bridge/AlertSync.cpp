// The sync pass of the bridge: the request records of the zone kept equal to the hub's pending
// requests, then the conversation, start and snapshot steps in their fixed order.

#include "VelmoBridgeCore/Bridge/AlertBridge.h"

#include "VelmoBridgeCore/Bridge/StepFailure.h"

#include "VelmoBridgeCore/Log/ErrorText.h"
#include "VelmoShared/Cloud/MessageSchema.h"

namespace velmo {
namespace asio = boost::asio;

namespace {

template <typename Schema>
bool isOwnConversationRecord(std::string_view name, std::string_view macID) {
  const std::optional<ConversationRecordName> parsed = Schema::parse(name);
  return parsed && parsed->macID == macID;
}

std::vector<VelmoRequest> requestsOf(const std::map<std::string, VelmoRequest>& wanted) {
  std::vector<VelmoRequest> out;
  out.reserve(wanted.size());
  for (const auto& [id, request] : wanted) out.push_back(request);
  return out;
}

}  // namespace

asio::awaitable<void> AlertBridge::sync() {
  if (!published_) {
    std::map<std::string, AlertStore::KeyIDs> listed;
    std::exception_ptr failure;
    try {
      listed = co_await setup_.store->listAlerts();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // published stays absent, so the next pass lists again.
      ++counts_.storeFailures;
      setup_.log("store list failed: " + errorText(failure));
      co_return;
    }

    AlertPlanner::Published own;
    std::set<std::string> messages;
    std::set<std::string> status;
    for (const auto& [name, keyIDs] : listed) {
      if (AlertPlanner::isOwn(name, setup_.macID, hubIDs_)) own.emplace(name, keyIDs);
      if (isOwnConversationRecord<MessageSchema>(name, setup_.macID)) messages.insert(name);
      if (isOwnConversationRecord<StatusSchema>(name, setup_.macID)) status.insert(name);
    }
    published_ = std::move(own);
    publishedMessages_ = std::move(messages);
    publishedStatus_ = std::move(status);

    const std::map<std::string, Date> dates = co_await setup_.store->listedDates();
    std::map<std::string, PublishedSnapshot> snapshots;
    for (const auto& [name, keyIDs] : listed) {
      if (!isOwnConversationRecord<SnapshotSchema>(name, setup_.macID)) continue;
      const auto date = dates.find(name);
      snapshots.emplace(name, PublishedSnapshot{keyIDs, date == dates.end() ? std::nullopt : std::optional(date->second)});
    }
    publishedSnapshots_ = std::move(snapshots);
    if (!published_) co_return;
  }

  // One reading of the keys for the whole pass.
  const std::vector<SealingKey> keys = setup_.keys();
  AlertPlan plan = AlertPlanner::plan(requestsOf(wanted_), *published_, keys, setup_.macID, hubIDs_);
  if (!plan.isEmpty()) co_await apply(std::move(plan), *published_, keys);

  bool goOn = co_await deleteForgotten();
  if (goOn) goOn = co_await flushMessages(keys);
  if (goOn) goOn = co_await flushStatus(keys);
  if (goOn) goOn = co_await publishStartCapabilities(keys);
  if (goOn) co_await flushSnapshots(keys);
}

asio::awaitable<bool> AlertBridge::storeCall(asio::awaitable<void> call, std::string_view failure) {
  const std::exception_ptr error = co_await failureOf(std::move(call));
  if (!error) co_return true;
  ++counts_.storeFailures;
  setup_.log(std::string(failure) + errorText(error));
  co_return false;
}

asio::awaitable<void> AlertBridge::apply(AlertPlan plan, AlertPlanner::Published published,
                                         std::vector<SealingKey> keys) {
  std::int64_t saved = 0;
  for (const AlertRecord& record : plan.save) {
    // The rest wait for the next pass, which plans them again; the deletions still run.
    const bool done = co_await storeCall(setup_.store->save(record), "store save failed: ");
    if (!done) break;
    published.insert_or_assign(record.name(), record.keyIDs());
    ++saved;
  }

  std::int64_t deleted = 0;
  for (const std::string& name : plan.deletions) {
    const bool done = co_await storeCall(setup_.store->deleteRecord(name), "store delete failed: ");
    if (!done) break;
    published.erase(name);
    ++deleted;
  }

  published_ = std::move(published);
  counts_.saved += saved;
  counts_.deleted += deleted;

  // What a next pass would still do.
  const AlertPlan rest = AlertPlanner::plan(requestsOf(wanted_), *published_, keys, setup_.macID, hubIDs_);
  setup_.log("sync: saved=" + std::to_string(saved) + " deleted=" + std::to_string(deleted) +
             " published=" + std::to_string(published_->size()) +
             " left=" + std::to_string(rest.save.size() + rest.deletions.size()));
}

}  // namespace velmo
