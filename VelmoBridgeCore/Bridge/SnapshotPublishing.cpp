// Conversation snapshots ("cnv."): a trimmed copy of each readable conversation, written once
// the conversation has been quiet for a while, or at the latest a fixed time after its first
// unwritten change. Writes that would change nothing are skipped, a new key set seals every
// stored snapshot again, and snapshots of conversations the hub no longer has are deleted.

#include "VelmoBridgeCore/Bridge/AlertBridge.h"

#include "VelmoBridgeCore/Bridge/StaleRecords.h"
#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Conversations/ConversationAgent.h"

#include <algorithm>

namespace velmo {
namespace asio = boost::asio;

namespace {

std::chrono::seconds wholeSeconds(Date date) {
  return std::chrono::floor<std::chrono::seconds>(date.time_since_epoch());
}

}  // namespace

void AlertBridge::queueSnapshot(const Conversation& conversation) {
  if (!ConversationAgent::isReadable(conversation.agent())) return;
  std::optional<std::string> name =
      SnapshotSchema::recordName(setup_.macID, conversation.agent(), conversation.sessionID());
  if (!name) return;
  if (liveSnapshotNames_) liveSnapshotNames_->insert(*name);
  const Clock::time_point now = clock().now();
  if (const auto queued = outgoingSnapshots_.find(*name); queued != outgoingSnapshots_.end()) {
    queued->second.conversation = conversation;
    queued->second.last = now;
  } else {
    outgoingSnapshots_.emplace(std::move(*name), PendingSnapshot{conversation, now, now});
  }
}

asio::awaitable<bool> AlertBridge::flushSnapshots(const std::vector<SealingKey>& keys) {
  const bool cleaned = co_await deleteStale(staleNames(liveSnapshotNames_, publishedSnapshots_),
                                            [this](const std::string& name) {
                                              publishedSnapshots_->erase(name);
                                              snapshotWritten_.erase(name);
                                              ++counts_.snapshotsDeleted;
                                            });
  if (!cleaned) co_return false;
  if (!setup_.publishesConversations()) {
    outgoingSnapshots_.clear();
    snapshotSeeds_.reset();
    co_return true;
  }

  const std::set<std::string> ids = keyIDs(keys);
  const Clock::time_point passStart = clock().now();
  // An entry queued with these instants is due at once.
  const Clock::time_point dueByDelay = addSaturating(passStart, -setup_.snapshotMaxDelay);
  const Clock::time_point dueByQuiet = addSaturating(passStart, -setup_.snapshotQuiet);
  const auto queueNow = [&](const std::string& name, const Conversation& conversation) {
    outgoingSnapshots_.insert_or_assign(name, PendingSnapshot{conversation, dueByDelay, dueByQuiet});
  };

  // After a connection: the conversations whose stored snapshot is missing, sealed for other
  // keys, or older than the conversation, to the second.
  if (snapshotSeeds_ && publishedSnapshots_) {
    const std::vector<Conversation> seeds = std::move(*snapshotSeeds_);
    snapshotSeeds_.reset();
    for (const Conversation& seed : seeds) {
      const std::optional<std::string> name = SnapshotSchema::recordName(setup_.macID, seed.agent(), seed.sessionID());
      if (!name || outgoingSnapshots_.contains(*name)) continue;
      const auto stored = publishedSnapshots_->find(*name);
      if (stored != publishedSnapshots_->end() && stored->second.keyIDs == ids && stored->second.date &&
          wholeSeconds(*stored->second.date) >= wholeSeconds(seed.freshness())) {
        continue;
      }
      queueNow(*name, seed);
    }
  }

  // A new key set seals again every snapshot known to be in the store: those this bridge wrote,
  // and those it found there current at the connection, which it knows by their conversations.
  for (const auto& [name, written] : snapshotWritten_) {
    if (written.keyIDs != ids && !outgoingSnapshots_.contains(name)) queueNow(name, written.conversation);
  }
  if (publishedSnapshots_) {
    for (const auto& [key, seen] : sessionsSeen_) {
      if (!ConversationAgent::isReadable(seen.agent())) continue;
      const std::optional<std::string> name = SnapshotSchema::recordName(setup_.macID, seen.agent(), seen.sessionID());
      if (!name || outgoingSnapshots_.contains(*name) || snapshotWritten_.contains(*name)) continue;
      const auto stored = publishedSnapshots_->find(*name);
      if (stored != publishedSnapshots_->end() && stored->second.keyIDs != ids) queueNow(*name, seen);
    }
  }

  // The newest conversations first; those past the limit wait for their next change.
  std::vector<std::pair<std::string, Date>> order;
  order.reserve(outgoingSnapshots_.size());
  for (const auto& [name, pending] : outgoingSnapshots_) order.emplace_back(name, pending.conversation.updatedAt);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first > b.first;
  });
  if (order.size() > SnapshotSchema::maxSessions) {
    for (auto it = order.begin() + SnapshotSchema::maxSessions; it != order.end(); ++it) outgoingSnapshots_.erase(it->first);
    order.resize(SnapshotSchema::maxSessions);
  }

  std::int64_t saved = 0;
  std::optional<Clock::duration> wait;
  const auto summary = [&] {
    if (saved >= 1) {
      setup_.log("snapshots: saved=" + std::to_string(saved) + " waiting=" + std::to_string(outgoingSnapshots_.size()));
    }
  };
  for (const auto& [name, updatedAt] : order) {
    const auto queued = outgoingSnapshots_.find(name);
    if (queued == outgoingSnapshots_.end()) continue;
    const PendingSnapshot pending = queued->second;
    const Clock::time_point due = std::min(addSaturating(pending.first, setup_.snapshotMaxDelay),
                                           addSaturating(pending.last, setup_.snapshotQuiet));
    const Clock::time_point now = clock().now();
    if (now < due) {
      wait = std::min(wait.value_or(Clock::duration::max()), due - now);
      continue;
    }

    const std::optional<Conversation> full =
        co_await setup_.source->conversation(pending.conversation.agent(), pending.conversation.sessionID());
    const Conversation snapshot = full.value_or(pending.conversation)
                                      .forSnapshot(static_cast<std::ptrdiff_t>(SnapshotSchema::maxMessages),
                                                   static_cast<std::ptrdiff_t>(SnapshotSchema::maxPlaintextBytes));
    if (const auto written = snapshotWritten_.find(name);
        written != snapshotWritten_.end() && written->second.conversation == snapshot && written->second.keyIDs == ids) {
      outgoingSnapshots_.erase(name);
      ++counts_.snapshotsUnchanged;
      continue;
    }
    std::optional<AlertRecord> record = AlertRecord::snapshot(snapshot, keys, setup_.macID);
    if (!record) {
      outgoingSnapshots_.erase(name);
      continue;
    }
    const bool stored = co_await storeCall(setup_.store->save(std::move(*record)), "store save failed: ");
    if (!stored) {
      summary();
      co_return false;
    }
    outgoingSnapshots_.erase(name);
    snapshotWritten_.insert_or_assign(name, SnapshotWritten{snapshot, ids});
    if (publishedSnapshots_) publishedSnapshots_->insert_or_assign(name, PublishedSnapshot{ids, snapshot.freshness()});
    ++counts_.snapshotsSaved;
    ++saved;
  }
  if (wait) scheduleFlush(*wait);
  summary();
  co_return true;
}

}  // namespace velmo
