/*
 * Runs the connection loop and decides what each input changes in memory before a pass writes it
 * out. run() opens the event stream, rebuilds the bookkeeping through reloadHubState(), then feeds
 * handle() from the queue made by inputs(), into which the pump and the timer both yield. handle()
 * updates the wanted requests, the known ids and the conversation queues and follows with sync();
 * tick() adds reply reading once enough time has gathered. Failures of connecting and of streaming
 * meet in reportFailure(), whose false result ends the loop.
 */
#include "VelmoBridgeCore/Bridge/AlertBridge.h"

#include "VelmoBridgeCore/Concurrency/AsyncStreamImpl.h"
#include "VelmoBridgeCore/Hub/HubEvent.h"
#include "VelmoBridgeCore/Log/ErrorText.h"
#include "Platform/Time/Timer.h"
#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Conversations/ConversationAgent.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmo {
namespace asio = boost::asio;

// The one instantiation that the header's extern template declaration relies on; without it users
// of the stream would not link.
template class AsyncStream<AlertBridge::Input>;

namespace {

bool isCancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

using Continuation = AlertBridge::InputStream::Continuation;

// Starts a task apart from the loop; the signal cancels it.
std::shared_ptr<asio::cancellation_signal> spawnCancellable(const asio::any_io_executor& executor,
                                                            asio::awaitable<void> task) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The completion handler holds the signal, so its slot outlives the task even if the caller
  // drops the returned pointer. The handler also takes the task's exception and discards it.
  asio::co_spawn(executor, std::move(task),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
  return signal;
}

// GCC 12 miscompiles a co_await inside the condition of an if or while whose branch leaves the
// coroutine (the awaited frame is resumed after it is gone); every result here is taken into a
// local first.

asio::awaitable<bool> cancelledNow() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return isCancelled(state);
}

// Every item of the hub's stream into the input stream, then its end or its failure.
asio::awaitable<void> pump(SSEItemStream events, Continuation inputs) {
  try {
    for (;;) {
      std::optional<SSEItem> item = co_await events.next();
      if (!item) break;
      inputs.yield(AlertBridge::Input::item(std::move(*item)));
    }
    inputs.finish();
  } catch (...) {
    // Handing the exception to the stream lets the loop tell a failure from a plain end: run()
    // treats one as a hub failure and the other as an ended stream.
    inputs.finish(std::current_exception());
  }
}

asio::awaitable<void> tickEvery(AlertBridge::Sleep replySleep, Continuation inputs) {
  for (;;) {
    const bool stopped = co_await cancelledNow();
    if (stopped) break;
    const bool waited = co_await replySleep(AlertBridge::tickPeriod);
    // Checked again after the sleep, so that a timer cancelled while waiting yields no last tick.
    const bool stoppedWaiting = co_await cancelledNow();
    if (!waited || stoppedWaiting) break;
    inputs.yield(AlertBridge::Input::tick());
  }
}

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

template <typename Schema>
std::set<std::string> recordNames(const std::vector<Conversation>& conversations, const std::string& macID) {
  std::set<std::string> out;
  for (const Conversation& conversation : conversations) {
    // A conversation for which the schema gives no record name is left out of the set.
    if (auto name = Schema::recordName(macID, conversation.agent(), conversation.sessionID())) out.insert(std::move(*name));
  }
  return out;
}

}  // namespace

AlertBridge::AlertBridge(asio::any_io_executor executor, Setup setup)
    : executor_(std::move(executor)), setup_(std::move(setup)) {}

std::string AlertBridge::describeDelay(Clock::duration delay) {
  const double value = seconds(delay);
  char buffer[64];
  std::to_chars_result written{};
  // Whole values go through an integer because the shortest form of a double may be scientific:
  // 100000.0 would print as 1e+05. The bound keeps the conversion within the range of long long.
  if (value == std::round(value) && std::abs(value) < 1e15) {
    written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(std::llround(value)));
  } else {
    written = std::to_chars(buffer, buffer + sizeof buffer, value);
  }
  return std::string(buffer, written.ptr) + " s";
}

Clock::duration AlertBridge::replyInterval(std::size_t pending, bool conversing) {
  if (pending >= 1) return busyReplyInterval;
  return conversing ? conversingReplyInterval : idleReplyInterval;
}

bool AlertBridge::isConversing(std::span<const Conversation> conversations, bool away, Date now) {
  if (!away) return false;
  return std::any_of(conversations.begin(), conversations.end(), [now](const Conversation& conversation) {
    return conversation.canSend && conversation.delivery() != MessageDelivery::none &&
           seconds(now - conversation.updatedAt) <= conversationWindow;
  });
}

std::pair<AlertBridge::InputStream, AlertBridge::InputStream::Continuation> AlertBridge::inputs(SSEItemStream events) {
  auto [stream, continuation] = InputStream::make(executor_, Clock::system());
  auto pumpTask = spawnCancellable(executor_, pump(std::move(events), continuation));
  std::shared_ptr<asio::cancellation_signal> timerTask;
  // Without both a reply store and an answerer there is nothing for a tick to read, so no timer
  // runs.
  if (setup_.replies && setup_.answerer) timerTask = spawnCancellable(executor_, tickEvery(setup_.replySleep, continuation));
  continuation.onTermination([pumpTask, timerTask] {
    // Terminal is the cancellation type that a spawned coroutine heeds by default.
    pumpTask->emit(asio::cancellation_type::terminal);
    if (timerTask) timerTask->emit(asio::cancellation_type::terminal);
  });
  return {std::move(stream), continuation};
}

asio::awaitable<bool> AlertBridge::cancelled() const { return cancelledNow(); }

asio::awaitable<bool> AlertBridge::reportFailure(const std::exception_ptr& error) {
  const bool before = co_await cancelled();
  // An error met after cancellation is neither counted nor logged, since stopping can itself make
  // the hub's calls fail.
  if (before) co_return false;
  ++counts_.hubFailures;
  setup_.log(hubFailureLine(error));
  const bool after = co_await cancelled();
  co_return !after;
}

bool AlertBridge::away() const {
  const std::optional<double> idle = setup_.idleSeconds();
  return idle && *idle >= idleThreshold;
}

asio::awaitable<void> AlertBridge::run() {
  std::size_t ladder = 0;
  for (;;) {
    bool stop = co_await cancelled();
    if (stop) co_return;

    std::optional<SSEItemStream> events;
    std::vector<VelmoRequest> pending;
    std::exception_ptr failure;
    try {
      // The stream is opened before the list is read, so a request created between the two can
      // still arrive as an event.
      events.emplace(co_await setup_.source->connect());
      pending = co_await setup_.source->pendingRequests();
    } catch (...) {
      // A handler may not contain co_await, so the exception is kept here and dealt with after the
      // try block.
      failure = std::current_exception();
    }

    if (failure) {
      // If connecting worked but the list failed, a stream is open; it is dropped here rather than
      // held through the wait.
      events.reset();
      const bool goOn = co_await reportFailure(failure);
      if (!goOn) co_return;
      // Repeated failures climb the delays one by one; past the end, the last delay is used again
      // each time.
      const Clock::duration delay = reconnectDelays[std::min(ladder, reconnectDelays.size() - 1)];
      setup_.log("reconnecting in " + describeDelay(delay));
      const bool waited = co_await setup_.sleep(delay);
      if (!waited) co_return;
      ++ladder;
      continue;
    }

    co_await reloadHubState(pending);
    setup_.log("hub connected: pending=" + std::to_string(wanted_.size()));
    co_await sync();
    // Replies are read at once on a new connection, without waiting for the timer to gather its
    // interval.
    if (setup_.replies && setup_.answerer) co_await readReplies();

    auto [inputStream, continuation] = inputs(std::move(*events));
    events.reset();
    injector_ = continuation;
    // The input stream is new, so a flush noted for an earlier one no longer counts as coming.
    flushScheduled_ = false;
    // A wait the service asked for ends with a pass, as one met while streaming does.
    if (insideStoreWait()) scheduleFlush(*storeWaitEnds_ - clock().now());

    std::exception_ptr streamError;
    try {
      for (;;) {
        std::optional<Input> input = co_await inputStream.next();
        if (!input) break;
        co_await handle(std::move(*input));
      }
    } catch (...) {
      streamError = std::current_exception();
    }

    if (!streamError) {
      injector_.reset();
      setup_.log("hub stream ended");
      stop = co_await cancelled();
      if (stop) co_return;
    } else {
      const bool goOn = co_await reportFailure(streamError);
      if (!goOn) co_return;
    }
    // A connection that streamed starts the ladder again.
    setup_.log("reconnecting in " + describeDelay(reconnectDelays.front()));
    const bool waited = co_await setup_.sleep(reconnectDelays.front());
    if (!waited) co_return;
    // The first delay has just been spent, so if the next connect fails its wait comes from the
    // second place of the ladder, or the last if there is only one.
    ladder = 1;
  }
}

asio::awaitable<void> AlertBridge::reloadHubState(const std::vector<VelmoRequest>& pending) {
  ++counts_.connections;
  wanted_.clear();
  for (const VelmoRequest& request : pending) {
    if (AlertRecord::isPublishable(request)) wanted_.insert_or_assign(request.id, request);
  }
  // Ids are noted even for requests that cannot be published. The set is not cleared here, so it
  // keeps ids from earlier connections.
  for (const VelmoRequest& request : pending) hubIDs_.insert(request.id);
  try {
    const std::vector<VelmoRequest> all = co_await setup_.source->allRequests();
    for (const VelmoRequest& request : all) hubIDs_.insert(request.id);
  } catch (...) {
    // Without the full list only the pending ids are known.
  }
  // Absent differs from empty: it says that the store's contents are not known, not that the store
  // holds nothing.
  published_.reset();
  publishedMessages_.reset();
  publishedStatus_.reset();

  const std::optional<std::vector<Conversation>> listed = co_await setup_.source->conversations();
  if (listed) {
    liveMessageNames_ = recordNames<MessageSchema>(*listed, setup_.macID);
    liveStatusNames_ = recordNames<StatusSchema>(*listed, setup_.macID);
    liveSnapshotNames_ = recordNames<SnapshotSchema>(*listed, setup_.macID);
    std::vector<Conversation> seeds;
    for (const Conversation& conversation : *listed) {
      if (ConversationAgent::isReadable(conversation.agent())) seeds.push_back(conversation);
    }
    // Newest first, so that the cut to maxSessions drops the oldest. Equal times fall back to the
    // id, which keeps the choice the same whatever order the hub lists them in.
    std::stable_sort(seeds.begin(), seeds.end(), [](const Conversation& a, const Conversation& b) {
      if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
      return a.id() > b.id();
    });
    if (seeds.size() > SnapshotSchema::maxSessions) seeds.erase(seeds.begin() + SnapshotSchema::maxSessions, seeds.end());
    snapshotSeeds_ = std::move(seeds);
  } else {
    // An unavailable list leaves these unknown; empty sets would instead say that the hub has no
    // conversations.
    liveMessageNames_.reset();
    liveStatusNames_.reset();
    liveSnapshotNames_.reset();
    snapshotSeeds_.reset();
  }
  publishedSnapshots_.reset();
  // Refilled from this listing alone, so that tick() does not judge by conversations remembered
  // from an earlier connection.
  sessionsSeen_.clear();
  if (listed) {
    for (const Conversation& conversation : *listed) noteSession(conversation);
  }
  capsWritten_.reset();
  capsPending_.reset();
  capsCheckedAt_.reset();
}

asio::awaitable<void> AlertBridge::handle(Input input) {
  if (const SSEItem* item = std::get_if<SSEItem>(&input.value)) {
    if (const std::optional<HubEvent> event = HubEvent::decode(*item)) {
      hubIDs_.insert(event->request.id);
      // A created request that cannot be published still has its id noted above, but never becomes
      // wanted.
      if (event->kind == HubEvent::Kind::created && AlertRecord::isPublishable(event->request)) {
        wanted_.insert_or_assign(event->request.id, event->request);
      } else if (event->kind == HubEvent::Kind::resolved) {
        wanted_.erase(event->request.id);
      }
    }
    if (std::optional<ConversationEvent> changed = decodeConversationEvent(*item)) {
      conversationChanged(changed->conversation);
    }
    if (std::optional<ConversationForgottenEvent> forgotten = decodeConversationForgottenEvent(*item)) {
      forget(forgotten->agent, forgotten->sessionID);
    }
    // Runs even when none of the three decoders knew the item, so work left by an earlier pass
    // gets another try.
    co_await sync();
  } else if (std::holds_alternative<Input::Tick>(input.value)) {
    co_await tick();
  } else {
    // Cleared before the pass, so that the pass can schedule a further flush.
    flushScheduled_ = false;
    flushDue_.reset();
    co_await sync();
    // A reply pass that a wait the service asked for ended or kept off goes on at its end.
    if (repliesOwed_) co_await readReplies();
  }
}

asio::awaitable<void> AlertBridge::tick() {
  // Time is counted in ticks, not measured. From zero, with no request pending and no conversation
  // under way, 29 ticks of 2 s return early and the 30th reaches 60 s and reads; with one request
  // pending the first tick is enough.
  sinceReplyRead_ += tickPeriod;
  const std::size_t pending = wanted_.size();
  std::vector<Conversation> seen;
  seen.reserve(sessionsSeen_.size());
  for (const auto& [key, conversation] : sessionsSeen_) seen.push_back(conversation);
  const bool conversing = isConversing(seen, away(), setup_.now());
  if (sinceReplyRead_ < replyInterval(pending, conversing)) co_return;
  // The pass comes before the replies, so they are handled after the store has been offered the
  // current state.
  co_await sync();
  co_await readReplies();
}

}  // namespace velmo
