// A conversation's message record ("msg.") and status record ("mst."): queued by each change of
// the hub's stream, written by the sync pass, and deleted once the hub no longer has the
// conversation. A message record is written only for a finished answer while the user is away;
// status records of one conversation are spaced by the status interval.

#include "VelmoBridgeCore/Bridge/AlertBridge.h"

#include "VelmoBridgeCore/Bridge/StaleRecords.h"
#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Cloud/MessageSchema.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>

namespace velmo {
namespace asio = boost::asio;

namespace {

bool isDelivering(const ConversationMessage& message) {
  if (!message.delivery) return false;
  const DeliveryStatus::State state = message.delivery->state();
  return state == DeliveryStatus::State::received || state == DeliveryStatus::State::queued;
}

// The names of a map's entries, in ascending order, taken before the pass changes the map.
template <typename Map>
std::vector<std::string> queuedNames(const Map& queue) {
  std::vector<std::string> names;
  names.reserve(queue.size());
  for (const auto& entry : queue) names.push_back(entry.first);
  return names;
}

}  // namespace

void AlertBridge::noteSession(const Conversation& conversation) {
  Conversation seen = conversation;
  seen.messages.clear();
  sessionsSeen_.insert_or_assign(conversation.id(), std::move(seen));
}

// Sorts a change into the queues that the sync pass empties. Each queue keeps one entry per record
// name, so a newer change replaces an unsent older one and only the latest is written.
void AlertBridge::conversationChanged(const Conversation& conversation) {
  const std::optional<std::string> messageName =
      MessageSchema::recordName(setup_.macID, conversation.agent(), conversation.sessionID());
  const std::optional<std::string> statusName =
      StatusSchema::recordName(setup_.macID, conversation.agent(), conversation.sessionID());
  if (!messageName || !statusName) return;
  // An absent live set stays absent. One that is present must gain the name here, or the stale
  // check of the next flush could take the record of a live conversation for a leftover.
  if (liveMessageNames_) liveMessageNames_->insert(*messageName);
  if (liveStatusNames_) liveStatusNames_->insert(*statusName);
  noteSession(conversation);
  queueSnapshot(conversation);

  const bool isAway = away();
  const std::optional<ConversationMessage> last = conversation.lastMessage();
  const bool finished = !conversation.activity || conversation.activity->state == SessionActivity::State::done;
  if (isAway && finished && last && last->role() == ConversationMessage::Role::assistant) {
    outgoingMessages_.insert_or_assign(*messageName, conversation);
    outgoingStatus_.insert_or_assign(*statusName, conversation);
    return;
  }
  ++counts_.messagesKeptLocal;
  const auto written = statusWritten_.find(*statusName);
  if (wantsStatus(conversation, isAway, written == statusWritten_.end() ? nullptr : &written->second)) {
    outgoingStatus_.insert_or_assign(*statusName, conversation);
  }
}

// The tests run in order: nothing new, a user message with a delivery to report, work under way
// while away, and last whether the previous write left something to undo. Both sides are cut to
// the latest recordMessages messages, so a change further back than that causes no write.
bool AlertBridge::wantsStatus(const Conversation& conversation, bool away, const Conversation* written) {
  const Conversation current = conversation.latest(MessageSchema::recordMessages);
  if (written && written->latest(MessageSchema::recordMessages) == current) return false;
  const auto newestUser = std::find_if(current.messages.rbegin(), current.messages.rend(), [](const auto& message) {
    return message.role() == ConversationMessage::Role::user;
  });
  // This holds even while the user is at the computer, since away is tested only further down. The
  // newest user message alone decides; a delivery on an older one does not count here.
  if (newestUser != current.messages.rend() && newestUser->delivery) return true;
  if (away && current.workingSince()) return true;
  if (!written) return false;
  // What the phone shows from the last write still has to be taken back.
  if (written->workingSince()) return true;
  return std::any_of(written->messages.begin(), written->messages.end(), isDelivering);
}

asio::awaitable<bool> AlertBridge::flushMessages(const std::vector<SealingKey>& keys) {
  // The names are a copy because each save suspends and the map may change meanwhile; hence the
  // fresh lookup, which skips an entry that forget() has removed.
  for (const std::string& name : queuedNames(outgoingMessages_)) {
    const auto queued = outgoingMessages_.find(name);
    if (queued == outgoingMessages_.end()) continue;
    std::optional<AlertRecord> record = AlertRecord::conversation(queued->second, keys, setup_.macID);
    // A conversation that yields no record is dropped, or every pass would try it again.
    if (!record) {
      outgoingMessages_.erase(queued);
      continue;
    }
    const bool saved = co_await storeCall(setup_.store->save(std::move(*record)), "store save failed: ");
    // The entry stays queued for a later pass, and the false ends this one: sync skips the status,
    // start and snapshot steps.
    if (!saved) co_return false;
    outgoingMessages_.erase(name);
    if (publishedMessages_) publishedMessages_->insert(name);
    ++counts_.messagesSaved;
  }
  const bool cleaned = co_await deleteStale(staleNames(liveMessageNames_, publishedMessages_),
                                            [this](const std::string& name) {
                                              publishedMessages_->erase(name);
                                              ++counts_.messagesDeleted;
                                            });
  co_return cleaned;
}

asio::awaitable<bool> AlertBridge::flushStatus(const std::vector<SealingKey>& keys) {
  std::optional<Clock::duration> wait;
  for (const std::string& name : queuedNames(outgoingStatus_)) {
    const auto queued = outgoingStatus_.find(name);
    if (queued == outgoingStatus_.end()) continue;
    if (const auto writtenAt = statusWrittenAt_.find(name); writtenAt != statusWrittenAt_.end()) {
      // The spacing is per record: with an interval of 10 s, a record written 4 s ago waits
      // another 6 s and stays queued with its newest content. At exactly 10 s it is written.
      const Clock::time_point due = addSaturating(writtenAt->second, setup_.statusInterval);
      const Clock::time_point now = clock().now();
      if (now < due) {
        wait = std::min(wait.value_or(Clock::duration::max()), due - now);
        continue;
      }
    }
    std::optional<AlertRecord> record = AlertRecord::status(queued->second, keys, setup_.macID);
    if (!record) {
      outgoingStatus_.erase(queued);
      continue;
    }
    // Copied before the save: the iterator may no longer be valid after the suspension, and
    // statusWritten_ must hold what was sent, as wantsStatus compares later changes with it.
    Conversation written = queued->second;
    const bool saved = co_await storeCall(setup_.store->save(std::move(*record)), "store save failed: ");
    if (!saved) co_return false;
    outgoingStatus_.erase(name);
    statusWrittenAt_.insert_or_assign(name, clock().now());
    statusWritten_.insert_or_assign(name, std::move(written));
    if (publishedStatus_) publishedStatus_->insert(name);
    ++counts_.statusSaved;
  }
  if (wait) scheduleFlush(*wait);
  const bool cleaned = co_await deleteStale(staleNames(liveStatusNames_, publishedStatus_),
                                            [this](const std::string& name) {
                                              publishedStatus_->erase(name);
                                              statusWritten_.erase(name);
                                              ++counts_.statusDeleted;
                                            });
  co_return cleaned;
}

// The callback runs only after its record is gone from the store, so the published set shrinks
// name by name. After a failure the names not reached are still in it, for a later pass to find
// stale again.
asio::awaitable<bool> AlertBridge::deleteStale(std::vector<std::string> names,
                                               std::function<void(const std::string&)> deleted) {
  for (const std::string& name : names) {
    const bool removed = co_await storeCall(setup_.store->deleteRecord(name), "store delete failed: ");
    if (!removed) co_return false;
    deleted(name);
  }
  co_return true;
}

void AlertBridge::scheduleFlush(Clock::duration after) {
  if (!injector_) return;
  const Clock::time_point due = addSaturating(clock().now(), after);
  // A pending flush that comes first also serves this request: with one due in 5 s, a call for 8 s
  // adds nothing, while a call for 2 s starts a second timer.
  if (flushScheduled_ && flushDue_ && *flushDue_ <= due) return;
  flushScheduled_ = true;
  flushDue_ = due;
  // Apart from the actor: it only waits and yields. An earlier flush is never cancelled; each
  // delivers its own input, and one into a stream that has ended is dropped.
  asio::co_spawn(
      executor_,
      [](Sleep sleep, InputStream::Continuation inputs, Clock::duration delay) -> asio::awaitable<void> {
        // What the coroutine needs comes in as by-value parameters and so lives in its frame;
        // captures would be gone with the temporary lambda once it has suspended.
        const bool waited = co_await sleep(delay);
        if (waited) inputs.yield(Input::flush());
      }(setup_.flushSleep, *injector_, after),
      asio::detached);
}

}  // namespace velmo
