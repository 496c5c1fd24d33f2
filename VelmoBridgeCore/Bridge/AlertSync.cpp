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
  // Nothing would go out inside a wait the service asked for; the pass its end brings works.
  if (insideStoreWait()) co_return;
  if (published_) {
    // The zone went, or was made again without our records, since it was listed: list it again
    // and write what the hub holds.
    auto asked = setup_.store->zoneResets();
    const std::uint64_t resets = co_await std::move(asked);
    if (resets != listedResets_) forgetPublished();
  }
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
      storeFailed("store list failed: ", failure);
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

    auto asked = setup_.store->zoneResets();
    listedResets_ = co_await std::move(asked);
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

void AlertBridge::forgetPublished() {
  published_.reset();
  publishedMessages_.reset();
  publishedStatus_.reset();
  publishedSnapshots_.reset();
  capsWritten_.reset();
  capsPending_.reset();
  capsCheckedAt_.reset();
}

asio::awaitable<bool> AlertBridge::storeCall(asio::awaitable<void> call, std::string_view failure) {
  const std::exception_ptr error = co_await failureOf(std::move(call));
  if (!error) co_return true;
  storeFailed(failure, error);
  co_return false;
}

bool AlertBridge::insideStoreWait() const { return storeWaitEnds_ && clock().now() < *storeWaitEnds_; }

void AlertBridge::storeFailed(std::string_view failure, const std::exception_ptr& error) {
  if (const std::optional<StoreWait> wait = storeWaitOf(error)) {
    const bool known = insideStoreWait();
    const Clock::time_point ends = addSaturating(clock().now(), wait->left);
    if (!storeWaitEnds_ || *storeWaitEnds_ < ends) storeWaitEnds_ = ends;
    scheduleFlush(*storeWaitEnds_ - clock().now());
    if (known || wait->unsent) return;
  }
  ++counts_.storeFailures;
  if (!failure.empty()) setup_.log(std::string(failure) + errorText(error));
}

asio::awaitable<void> AlertBridge::apply(AlertPlan plan, AlertPlanner::Published published,
                                         std::vector<SealingKey> keys) {
  // One batch. The records not saved wait for the next pass, which plans them again; as when
  // they went one by one, each list's first failure is the one counted and logged.
  auto modified = setup_.store->modify(plan.save, plan.deletions);
  const AlertStore::BatchResult done = co_await std::move(modified);
  std::int64_t saved = 0;
  std::exception_ptr saveFailure;
  for (std::size_t i = 0; i < plan.save.size(); ++i) {
    if (i >= done.saved.size() || done.saved[i]) {
      if (!saveFailure && i < done.saved.size()) saveFailure = done.saved[i];
      continue;
    }
    published.insert_or_assign(plan.save[i].name(), plan.save[i].keyIDs());
    ++saved;
  }
  if (saveFailure) storeFailed("store save failed: ", saveFailure);

  std::int64_t deleted = 0;
  std::exception_ptr deleteFailure;
  for (std::size_t i = 0; i < plan.deletions.size(); ++i) {
    if (i >= done.deleted.size() || done.deleted[i]) {
      if (!deleteFailure && i < done.deleted.size()) deleteFailure = done.deleted[i];
      continue;
    }
    published.erase(plan.deletions[i]);
    ++deleted;
  }
  if (deleteFailure) storeFailed("store delete failed: ", deleteFailure);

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
