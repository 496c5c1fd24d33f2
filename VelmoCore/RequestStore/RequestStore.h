#pragma once
// The hub's one register of approval requests and its numbered event log. Nothing is persisted.
//
// The store belongs to one loop (the hub's io_context, one thread) and takes no locks: every
// operation runs on that loop, and code on another thread posts to it. Operations that never
// suspend are plain functions and run to completion, so they are atomic with respect to each
// other. The two waits, waitForAnswer and eventsAfter, are coroutines with deadlines: each waiter
// costs a timer and a small record, never a thread, and either wait ends early when the awaiting
// coroutine is cancelled through Asio's per-operation cancellation (a server cancels a handler
// whose client went away). The answer's wait also comes without a coroutine (whenAnswered), for
// the hook route, whose thousands of waiting hooks would each keep frames.

#include "Platform/Time/Clock.h"
#include "VelmoCore/Actors/ChangeStream.h"
#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/RequestStore/RequestEvent.h"
#include "VelmoCore/RequestStore/StoreError.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmo {

extern template class ChangeStream<RequestEvent>;
extern template class ChangeFeed<RequestEvent>;

class RequestStore {
 public:
  using Event = RequestEvent;
  using SequencedEvent = SequencedRequestEvent;
  using EventPage = RequestEventPage;
  using IDMaker = std::function<std::string()>;
  using duration = Clock::duration;

  // Undelivered events a subscriber keeps; beyond that the oldest are dropped.
  static constexpr std::size_t subscriberBuffer = 256;

  // One subscriber's events, oldest first; dropping the stream unsubscribes. next() gives
  // nothing once the store is gone or when the awaiting coroutine is cancelled.
  using EventStream = ChangeStream<Event>;

  // Limits below 1 become 1. The first event is numbered seqBase + 1 (a negative base counts as
  // 0): the hub passes its start time in milliseconds, so that a cursor from an earlier run
  // always lies outside the window. The clock must outlive the store.
  RequestStore(boost::asio::any_io_executor executor, Clock& clock, std::int64_t maxRetained,
               std::int64_t maxEvents, std::int64_t seqBase = 0, IDMaker makeID = &VelmoRequest::makeID);
  // Pending waits end with nothing, event streams end.
  ~RequestStore();
  RequestStore(const RequestStore&) = delete;
  RequestStore& operator=(const RequestStore&) = delete;

  // A new request of the payload's kind: pending until expiresAt (now + ttl) for every kind but
  // notice, which is stored answered, without options or expiry. Only a permission keeps diff
  // (capped), risk, offer and hidden-text report. Title and detail are clipped, session and
  // folder bounded (VelmoRequest::bounded); the payload's tool fields are not stored.
  VelmoRequest create(std::string agent, const HookPayload& payload, duration ttl);
  // A permission call that the read-only pass let through: stored closed, published as resolved,
  // with the payload's session, cwd, title, detail and risk.
  VelmoRequest recordLetThrough(std::string agent, const HookPayload& payload);
  // A notice of the payload's session, cwd, title and detail, whatever its kind.
  VelmoRequest notify(std::string agent, const HookPayload& payload);
  // A test request for one paired phone, or the pending one it already has (a demo counts).
  // It expires by itself after ttl.
  VelmoRequest createTest(std::string target, std::string_view title, std::string_view detail, duration ttl);
  // As createTest, with a demo card; only a pending demo request for the target is reused.
  VelmoRequest createDemo(std::string target, DemoCard card, std::string_view title, std::string_view detail,
                          std::optional<std::string> cwd, std::optional<CommandRisk> risk, duration ttl);

  // The answer of the request: at once when it is already answered; nothing when it is unknown,
  // expired or closed. A pending request is waited for; the wait registers at this call. When
  // the timeout elapses first, or the awaiting coroutine is cancelled (also when the returned
  // awaitable is dropped unawaited, as Asio does when the caller was cancelled before it), the
  // request expires and every waiter on it gets nothing.
  boost::asio::awaitable<std::optional<VelmoAnswer>> waitForAnswer(std::string_view id, duration timeout);
  // The same wait without a coroutine: `done` runs on the loop with what waitForAnswer would
  // give, never from inside this call. A terminal cancellation through `slot` ends the wait as a
  // cancelled coroutine does; an unconnected slot cancels nothing.
  using AnswerCallback = std::function<void(std::optional<VelmoAnswer>)>;
  void whenAnswered(std::string_view id, duration timeout, boost::asio::cancellation_slot slot, AnswerCallback done);

  // Records an answer that fits the request and returns the updated request. Throws StoreError:
  // notFound, alreadyResolved (also at or after expiresAt, which expires the request first) or
  // invalidAnswer; the request is otherwise left as it was.
  VelmoRequest answer(std::string_view id, const VelmoAnswer& answer,
                      std::optional<VelmoAnswer::Channel> via = std::nullopt);

  // Closes the pending permission and question requests of one agent session, oldest first:
  // all of them without a title, else only the oldest whose title and detail match (an absent
  // detail matches an empty one). The session is bounded as create bounds it.
  std::vector<VelmoRequest> close(std::string_view agent, std::string_view session,
                                  const std::optional<std::string>& title, const std::optional<std::string>& detail);
  // Closes one pending permission or question request, with the given marker.
  std::optional<VelmoRequest> close(std::string_view id, std::optional<std::string> passedThrough = std::nullopt);

  std::optional<VelmoRequest> get(std::string_view id) const;
  // Oldest first; only those in the given state when one is given.
  std::vector<VelmoRequest> list(std::optional<VelmoRequest::State> state = std::nullopt) const;
  // The same requests read where they lie, without a copy of thousands of waiting ones. The
  // visitor must not change the store.
  void forEach(std::optional<VelmoRequest::State> state, const std::function<void(const VelmoRequest&)>& visit) const;

  // The loop the store belongs to.
  const boost::asio::any_io_executor& executor() const noexcept { return executor_; }

  // Every event emitted from now on.
  EventStream events();
  // The number of the last event.
  std::int64_t eventCursor() const noexcept { return lastSeq_; }
  // The events after the cursor (-1: none, with the current cursor). When there are none and
  // the wait is positive, waits once for the next event, the deadline or cancellation, and pages
  // again. A cursor outside the retained window gives cursorTooOld.
  boost::asio::awaitable<EventPage> eventsAfter(std::int64_t cursor, duration wait);

 private:
  struct Entry;
  struct Waiter;
  struct Expiry;
  struct Poller;

  std::string drawID() const;
  // A record with a fresh id, clipped texts and the given creation date; the rest left absent.
  VelmoRequest newRecord(std::string agent, VelmoRequest::Kind kind, std::optional<std::string> session,
                         std::optional<std::string> cwd, std::string_view title, std::string_view detail,
                         Date now) const;
  Entry* find(std::string_view id);
  const Entry* find(std::string_view id) const;
  VelmoRequest createTestRequest(std::string target, std::optional<DemoCard> card, std::string_view title,
                                 std::string_view detail, std::optional<std::string> cwd,
                                 std::optional<CommandRisk> risk, duration ttl);
  // Stores the request and prunes; the entry, unless the request was pruned at once.
  Entry* insert(VelmoRequest request);
  void prune();
  void expire(Entry& entry);
  // The end of a pending request whose new state is set: waiters resumed, event emitted.
  void finish(Entry& entry, const std::optional<VelmoAnswer>& forWaiters);
  void emit(Event::Kind kind, const VelmoRequest& request);
  std::optional<std::vector<SequencedEvent>> page(std::int64_t cursor) const;

  static boost::asio::awaitable<void> expireLater(std::unique_ptr<Expiry> expiry);

  boost::asio::any_io_executor executor_;
  Clock& clock_;
  std::int64_t maxRetained_;
  std::int64_t maxEvents_;
  IDMaker makeID_;

  std::list<Entry> order_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> requests_;
  std::size_t pending_ = 0;
  // The requests that are no longer pending, oldest first: all that pruning may remove.
  std::map<std::uint64_t, std::list<Entry>::iterator> finished_;
  std::uint64_t inserted_ = 0;

  std::deque<SequencedEvent> log_;
  std::int64_t lastSeq_;
  std::vector<Poller*> pollers_;
  ChangeFeed<Event> subscribers_;
};


}  // namespace velmo
