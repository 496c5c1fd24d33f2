// A forgotten conversation leaves the bridge in two steps: forget() drops it from every queue
// and live set at once and queues its three records; deleteForgotten(), a step of every sync
// pass, deletes those the store is known to hold.

#include "VelmoBridgeCore/Bridge/AlertBridge.h"

#include "VelmoShared/Cloud/MessageSchema.h"

#include <algorithm>

namespace velmo {
namespace asio = boost::asio;

void AlertBridge::forget(const std::string& agent, const std::string& sessionID) {
  sessionsSeen_.erase(Conversation::key(agent, sessionID));
  for (std::optional<std::string> name : {SnapshotSchema::recordName(setup_.macID, agent, sessionID),
                                          MessageSchema::recordName(setup_.macID, agent, sessionID),
                                          StatusSchema::recordName(setup_.macID, agent, sessionID)}) {
    if (!name) continue;
    // Noted even when nothing was published under the name; deleteForgotten() sorts that out
    // against the published sets.
    forgottenNames_.insert(*name);
    // No check of the record kind is needed, since a name of another kind is simply not found. An
    // entry left in an outgoing queue would be written again after the deletion.
    outgoingSnapshots_.erase(*name);
    snapshotWritten_.erase(*name);
    outgoingMessages_.erase(*name);
    outgoingStatus_.erase(*name);
    statusWritten_.erase(*name);
    statusWrittenAt_.erase(*name);
    for (std::optional<std::set<std::string>>* live : {&liveSnapshotNames_, &liveMessageNames_, &liveStatusNames_}) {
      if (*live) (*live)->erase(*name);
    }
  }
  // Seeds are held as conversations, not record names, so they are matched by agent and session.
  if (snapshotSeeds_) {
    std::erase_if(*snapshotSeeds_, [&](const Conversation& seed) {
      return seed.agent() == agent && seed.sessionID() == sessionID;
    });
  }
}

asio::awaitable<bool> AlertBridge::deleteForgotten() {
  // A copy, as the loop erases from the set and each delete suspends it.
  const std::vector<std::string> names(forgottenNames_.begin(), forgottenNames_.end());
  for (const std::string& name : names) {
    const bool known = (publishedSnapshots_ && publishedSnapshots_->contains(name)) ||
                       (publishedMessages_ && publishedMessages_->contains(name)) ||
                       (publishedStatus_ && publishedStatus_->contains(name));
    if (!known) {
      forgottenNames_.erase(name);
      continue;
    }
    const bool deleted = co_await storeCall(setup_.store->deleteRecord(name), "store delete failed: ");
    // The name stays in forgottenNames_, so the next pass tries it again.
    if (!deleted) co_return false;
    // Taken out before the flush steps of the same pass, so their stale checks do not delete the
    // record a second time.
    if (publishedSnapshots_) publishedSnapshots_->erase(name);
    if (publishedMessages_) publishedMessages_->erase(name);
    if (publishedStatus_) publishedStatus_->erase(name);
    forgottenNames_.erase(name);
    ++counts_.forgottenDeleted;
  }
  co_return true;
}

}  // namespace velmo
