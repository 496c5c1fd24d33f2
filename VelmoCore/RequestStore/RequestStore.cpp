/*
 * Holds requests in insertion order with an index by id, and records changes in a numbered,
 * bounded event log. A pending request leaves that state through answer, expire or close, each of
 * which sets the new state and then calls finish, which wakes the waiters, stops the expiry timer
 * and emits the event. Waiters, expiries and pollers are owned by the waiting side and known here
 * by raw pointer, so whichever side goes first must clear the link. A null store pointer in them
 * means exactly that. Nothing locks, so calls and timer completions must share one thread of
 * execution.
 */
#include "VelmoCore/RequestStore/RequestStore.h"

#include "Platform/Time/Timer.h"
#include "VelmoCore/Actors/ChangeStreamImpl.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace velmo {

// The template bodies come from the Impl header included above; instantiating them here gives
// other translation units something to link against.
template class ChangeStream<RequestEvent>;
template class ChangeFeed<RequestEvent>;

namespace asio = boost::asio;
using Kind = VelmoRequest::Kind;
using State = VelmoRequest::State;
using Decision = VelmoAnswer::Decision;

// Waiters and expiries keep a pointer to their entry. It stays valid because prune removes
// finished entries only, and finishing an entry cuts these links first.
struct RequestStore::Entry {
  VelmoRequest request;
  // While pending: the suspended waitForAnswer calls, and the expiry of a test request.
  std::vector<Waiter*> waiters;
  // Not owned: the expireLater coroutine holds the object.
  Expiry* expiry = nullptr;
  // Orders finished_, so pruning goes by age of insertion, not by when a request finished.
  std::uint64_t number = 0;  // in the order of insertion

  // Every wait on the request ends: waiters get `value`, the expiry timer stops.
  void release(const std::optional<VelmoAnswer>& value);
};

// One waitForAnswer call on a pending request, registered from the call until it is resumed or
// gives up. A waiter that gives up (deadline, cancellation, or dropped unawaited) expires the
// request for every waiter. Once awaited it is owned by its timer's wait, which is all that a
// waiting call holds: no coroutine of its own.
struct RequestStore::Waiter {
  Waiter(RequestStore& store, Entry& entry, Clock::time_point deadline)
      : store(&store), entry(&entry), deadline(deadline), timer(store.executor_, store.clock_) {
    // Registers at construction, before anyone awaits, so an answer that arrives between the call
    // and the await is kept for the waiter.
    entry.waiters.push_back(this);
  }
  ~Waiter() { giveUp(); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Clearing the store first marks the waiter as settled, which turns the later giveUp into a
  // no-op. The list needs no change, because release has already emptied it. Cancelling the timer
  // then runs the completion set up in start.
  void resume(const std::optional<VelmoAnswer>& value) {
    store = nullptr;
    if (value) delivered = std::make_unique<VelmoAnswer>(*value);
    timer.cancel();
  }
  // The waiter leaves the list and drops its store before expire runs. expire resumes every waiter
  // still listed, and this one may be in the middle of its destructor.
  void giveUp() noexcept {
    if (!store) return;
    RequestStore& owner = *std::exchange(store, nullptr);
    std::erase(entry->waiters, this);
    owner.expire(*entry);
  }

  // Waits for the resume, the deadline or the caller's cancellation, then completes `handler`
  // from the loop.
  template <typename Handler>
  static void start(std::unique_ptr<Waiter> waiter, Handler handler) {
    // Taken before the unique_ptr moves into the timer's handler; the object itself stays at the
    // same address.
    Waiter& self = *waiter;
    if (auto slot = asio::get_associated_cancellation_slot(handler); slot.is_connected()) {
      // Cancellation just ends the timer wait. The handler below then sees an unsettled waiter and
      // gives up, so a cancelled call completes with no answer.
      slot.assign([&self](asio::cancellation_type) { self.timer.cancel(); });
    }
    // Resumed before it was awaited: done at once.
    const Clock::time_point until = self.store ? self.deadline : Clock::time_point::min();
    // The timer's handler owns the waiter, and the waiter owns the timer, so both last until the
    // handler has run or is dropped.
    self.timer.whenDue(until, [waiter = std::move(waiter), handler = std::move(handler)](bool) mutable {
      // The slot's callback refers to the waiter, so it must go before the waiter is destroyed a
      // few lines below.
      asio::get_associated_cancellation_slot(handler).clear();
      // Not resumed: the deadline passed or the caller was cancelled.
      waiter->giveUp();
      std::optional<VelmoAnswer> value;
      if (waiter->delivered) value = std::move(*waiter->delivered);
      // The value is already out, so the waiter can be gone before the caller's code runs.
      waiter.reset();
      std::move(handler)(std::move(value));
    });
  }

  RequestStore* store;  // while registered
  Entry* entry;
  Clock::time_point deadline;
  Timer timer;
  // Empty when the wait ended without an answer.
  std::unique_ptr<VelmoAnswer> delivered;
};

// The timer that expires a test or demo request after its lifetime.
struct RequestStore::Expiry {
  Expiry(RequestStore& store, Entry& entry, Clock::time_point deadline)
      : store(&store), entry(&entry), deadline(deadline), timer(store.executor_, store.clock_) {
    entry.expiry = this;
  }
  ~Expiry() { detach(); }
  Expiry(const Expiry&) = delete;
  Expiry& operator=(const Expiry&) = delete;

  // Cuts the link from both sides and may be called twice; the second call finds no store and
  // leaves the entry alone, which by then may be gone.
  void detach() noexcept {
    if (store) entry->expiry = nullptr;
    store = nullptr;
  }

  RequestStore* store;  // while the request is pending
  Entry* entry;
  Clock::time_point deadline;
  Timer timer;
};

void RequestStore::Entry::release(const std::optional<VelmoAnswer>& value) {
  // The list is swapped out first, so it is empty while the waiters are being resumed.
  for (Waiter* waiter : std::exchange(waiters, {})) waiter->resume(value);
  if (expiry) {
    // The timer is fetched before detach, which sets this entry's expiry pointer to null; going
    // through that pointer afterwards would dereference null.
    Timer& timer = expiry->timer;
    expiry->detach();
    timer.cancel();
  }
}

// One eventsAfter call waiting for the next event.
struct RequestStore::Poller {
  explicit Poller(RequestStore& store) : store(&store), timer(store.executor_, store.clock_) {
    store.pollers_.push_back(this);
  }
  ~Poller() {
    // Once emit or the store's destructor has taken the poller off the list, store is null and
    // there is nothing to remove.
    if (store) std::erase(store->pollers_, this);
  }
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  RequestStore* store;  // while registered
  // Set when the store is destroyed during the wait, telling eventsAfter to leave the members
  // alone.
  bool storeGone = false;
  Timer timer;
};

// Limits below 1 are raised to 1 and a negative base to 0. The base is the last number already
// used, so with a base of 100 the first event is 101.
RequestStore::RequestStore(asio::any_io_executor executor, Clock& clock, std::int64_t maxRetained,
                           std::int64_t maxEvents, std::int64_t seqBase, IDMaker makeID)
    : executor_(std::move(executor)),
      clock_(clock),
      maxRetained_(std::max<std::int64_t>(maxRetained, 1)),
      maxEvents_(std::max<std::int64_t>(maxEvents, 1)),
      makeID_(std::move(makeID)),
      lastSeq_(std::max<std::int64_t>(seqBase, 0)),
      subscribers_(executor_, clock, subscriberBuffer) {}

// Ends every wait without an answer and emits no events. Coroutines and handlers that are still to
// run find their store pointer null and do not reach back here.
RequestStore::~RequestStore() {
  for (Entry& entry : order_) entry.release(std::nullopt);
  for (Poller* poller : std::exchange(pollers_, {})) {
    poller->store = nullptr;
    poller->storeGone = true;
    poller->timer.cancel();
  }
}

// Unique among the requests still held; an id may come back once its request has been pruned. The
// loop ends only if makeID_ eventually yields an unused id.
std::string RequestStore::drawID() const {
  std::string id;
  do {
    id = makeID_();
  } while (requests_.contains(id));
  return id;
}

// Fills what all kinds share. The state, expiry and options are left to the caller, which must set
// the state before insert.
VelmoRequest RequestStore::newRecord(std::string agent, Kind kind, std::optional<std::string> session,
                                     std::optional<std::string> cwd, std::string_view title, std::string_view detail,
                                     Date now) const {
  VelmoRequest request;
  request.id = drawID();
  request.agent = std::move(agent);
  request.kind = kind;
  // Bounded here, where every request is made, and the same way where sessions are compared.
  if (session) request.session = VelmoRequest::bounded(*session, VelmoRequest::maxSessionBytes);
  if (cwd) request.cwd = VelmoRequest::bounded(*cwd, VelmoRequest::maxFolderBytes);
  request.title = VelmoRequest::clip(title);
  request.detail = VelmoRequest::clip(detail);
  request.createdAt = now;
  return request;
}

RequestStore::Entry* RequestStore::find(std::string_view id) {
  auto it = requests_.find(id);
  return it == requests_.end() ? nullptr : &*it->second;
}

const RequestStore::Entry* RequestStore::find(std::string_view id) const {
  auto it = requests_.find(id);
  return it == requests_.end() ? nullptr : &*it->second;
}

// Starts no timer: a pending request made here expires when one of its waiters gives up, or when
// an answer comes at or after expiresAt. A notice waits for nothing and is stored as answered at
// once, with no expiry.
VelmoRequest RequestStore::create(std::string agent, const HookPayload& payload, duration ttl) {
  const Date now = clock_.date();
  const Kind kind = payload.kind;
  VelmoRequest request =
      newRecord(std::move(agent), kind, payload.session, payload.cwd, payload.title, payload.detail, now);
  if (kind == Kind::notice) {
    request.state = State::answered;
  } else {
    request.options = payload.options;
    request.expiresAt = addSaturating(now, ttl);
    request.state = State::pending;
    if (kind == Kind::permission) {
      if (payload.diff) request.diff = payload.diff->capped(RequestDiff::maxLines, RequestDiff::maxBytes);
      request.risk = payload.risk;
      request.alwaysAllow = payload.alwaysAllow;
      request.disguised = payload.disguised;
    }
  }
  // Stores a copy and goes on with the local one, because a notice can be pruned by its own
  // insert. With a limit of 2 and two pending requests, it is removed at once, yet still emitted
  // and returned.
  insert(request);
  emit(kind == Kind::notice ? Event::Kind::notice : Event::Kind::created, request);
  return request;
}

// Records a request that was decided before it got here: closed from the start, not counted as
// pending, and announced by a resolved event with no created event before it.
VelmoRequest RequestStore::recordLetThrough(std::string agent, const HookPayload& payload) {
  const Date now = clock_.date();
  VelmoRequest request =
      newRecord(std::move(agent), Kind::permission, payload.session, payload.cwd, payload.title, payload.detail, now);
  request.expiresAt = now;
  request.state = State::closed;
  request.risk = payload.risk;
  request.passedThrough = std::string(VelmoRequest::readOnlyPass);
  insert(request);
  emit(Event::Kind::resolved, request);
  return request;
}

// The zero lifetime has no effect, since create does not read it for a notice.
VelmoRequest RequestStore::notify(std::string agent, const HookPayload& payload) {
  return create(std::move(agent),
                HookPayload{.session = payload.session,
                            .cwd = payload.cwd,
                            .title = payload.title,
                            .detail = payload.detail,
                            .kind = Kind::notice},
                duration::zero());
}

VelmoRequest RequestStore::createTest(std::string target, std::string_view title, std::string_view detail,
                                      duration ttl) {
  return createTestRequest(std::move(target), std::nullopt, title, detail, std::nullopt, std::nullopt, ttl);
}

VelmoRequest RequestStore::createDemo(std::string target, DemoCard card, std::string_view title,
                                      std::string_view detail, std::optional<std::string> cwd,
                                      std::optional<CommandRisk> risk, duration ttl) {
  return createTestRequest(std::move(target), std::move(card), title, detail, std::move(cwd), std::move(risk), ttl);
}

VelmoRequest RequestStore::createTestRequest(std::string target, std::optional<DemoCard> card,
                                             std::string_view title, std::string_view detail,
                                             std::optional<std::string> cwd, std::optional<CommandRisk> risk,
                                             duration ttl) {
  for (const Entry& entry : order_) {
    const VelmoRequest& r = entry.request;
    // Returns the pending request for the same target, with its old text and expiry and no new
    // event. A call with a card accepts only a request that has one; a call without a card accepts
    // either sort.
    if (r.kind == Kind::test && r.target == target && r.state == State::pending && (!card || r.demo)) return r;
  }

  const Date now = clock_.date();
  VelmoRequest request = newRecord(std::string(VelmoRequest::testAgent), Kind::test, std::nullopt, std::move(cwd),
                                   title, detail, now);
  request.expiresAt = addSaturating(now, ttl);
  request.state = State::pending;
  request.target = std::move(target);
  request.risk = std::move(risk);
  request.demo = std::move(card);
  Entry* entry = insert(request);
  emit(Event::Kind::created, request);

  // A pending request always survives its own insert.
  auto expiry = std::make_unique<Expiry>(*this, *entry, addSaturating(clock_.now(), ttl));
  // The coroutine becomes the owner of the expiry, while the entry keeps only a pointer to it.
  asio::co_spawn(executor_, expireLater(std::move(expiry)), asio::detached);
  return request;
}

asio::awaitable<void> RequestStore::expireLater(std::unique_ptr<Expiry> expiry) {
  // The request may have finished before this coroutine first ran.
  if (expiry->store) co_await expiry->timer.waitUntil(expiry->deadline);
  // Checked again after the wait. A null store means the request finished or the store went away
  // meanwhile, so the entry must not be touched.
  if (RequestStore* store = expiry->store) {
    Entry& entry = *expiry->entry;
    // Detached before expiring, so that release finds no expiry and does not cancel a timer that
    // has already ended.
    expiry->detach();
    store->expire(entry);
  }
}

RequestStore::Entry* RequestStore::insert(VelmoRequest request) {
  const bool pending = request.state == State::pending;
  // Copied because the request is moved away and prune may destroy the entry, and the lookup at
  // the end still needs the id.
  const std::string id = request.id;
  Entry& entry = order_.emplace_back(Entry{std::move(request), {}, nullptr, ++inserted_});
  const auto at = std::prev(order_.end());
  requests_.emplace(entry.request.id, at);
  if (pending) {
    ++pending_;
  } else {
    // Already finished on arrival, so it can be pruned at once, even by the call below.
    finished_.emplace(entry.number, at);
  }
  prune();
  // Null when the new entry did not survive pruning; that cannot happen to a pending one.
  return find(id) ? &entry : nullptr;
}

void RequestStore::prune() {
  // Pending requests are never removed, so only the finished ones are looked at, oldest first.
  for (std::int64_t excess = static_cast<std::int64_t>(order_.size()) - maxRetained_;
       excess > 0 && !finished_.empty(); --excess) {
    // With 12 entries, a limit of 10 and one finished, that one goes and 11 stay, so pending
    // requests can hold the store above its limit. The index entry is erased first because its key
    // is read from the node erased next.
    const auto oldest = finished_.begin();
    requests_.erase(oldest->second->request.id);
    order_.erase(oldest->second);
    finished_.erase(oldest);
  }
}

namespace {

// What a wait on a request that waits no more (or is unknown) gets at once: its answer, if any.
template <class Entry>
std::optional<VelmoAnswer> settledAnswer(const Entry* entry) {
  // Expired and closed requests fall through to no answer.
  if (entry && entry->request.state == State::answered) return entry->request.answer;
  return std::nullopt;
}

}  // namespace

// Not a coroutine itself: the lookup and registration happen during the call, so the id need not
// outlive it and the deadline counts from the call, not from the await.
asio::awaitable<std::optional<VelmoAnswer>> RequestStore::waitForAnswer(std::string_view id, duration timeout) {
  Entry* entry = find(id);
  if (!entry || entry->request.state != State::pending) {
    std::optional<VelmoAnswer> answer = settledAnswer(entry);
    // The value is a parameter rather than a capture, because the lambda object is gone by the
    // time the coroutine runs and captures would dangle.
    return [](std::optional<VelmoAnswer> value) -> asio::awaitable<std::optional<VelmoAnswer>> {
      co_return value;
    }(std::move(answer));
  }
  // Initiation waits until the result is awaited, and the waiter is held until then. The signature
  // has no error argument, so timeout and cancellation both show as an empty value, not as an
  // exception.
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<VelmoAnswer>)>(
      [](auto handler, std::unique_ptr<Waiter> waiter) { Waiter::start(std::move(waiter), std::move(handler)); },
      asio::use_awaitable, std::make_unique<Waiter>(*this, *entry, addSaturating(clock_.now(), timeout)));
}

void RequestStore::whenAnswered(std::string_view id, duration timeout, asio::cancellation_slot slot,
                                AnswerCallback done) {
  Entry* entry = find(id);
  if (!entry || entry->request.state != State::pending) {
    std::optional<VelmoAnswer> answer = settledAnswer(entry);
    // Posted, so that done does not run inside this call even when the outcome is already known.
    asio::post(executor_, [done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
    return;
  }
  Waiter::start(std::make_unique<Waiter>(*this, *entry, addSaturating(clock_.now(), timeout)),
                asio::bind_cancellation_slot(slot, std::move(done)));
}

namespace {

// The answer to record for a pending request, or nothing when it does not fit the request.
std::optional<VelmoAnswer> recordedAnswer(const VelmoRequest& request, const VelmoAnswer& sent,
                                          std::optional<VelmoAnswer::Channel> via) {
  VelmoAnswer recorded;
  switch (request.kind) {
    case Kind::permission:
      // allowAlways fits only if the request offered it. Just the decision is kept; any text or
      // note sent along is dropped.
      if (sent.decision == Decision::allow || (sent.decision == Decision::allowAlways && request.alwaysAllow)) {
        recorded.decision = sent.decision;
        return recorded;
      }
      if (sent.decision == Decision::deny) {
        recorded.decision = Decision::deny;
        recorded.text = sent.text;
        recorded.note = VelmoAnswer::cleanNote(sent.note);
        return recorded;
      }
      return std::nullopt;
    case Kind::question:
      // A question takes allow, deny or no decision at all, but it needs text that is not empty.
      if (sent.decision && sent.decision != Decision::allow && sent.decision != Decision::deny) return std::nullopt;
      if (!sent.text || sent.text->empty()) return std::nullopt;
      recorded.decision = sent.decision;
      recorded.text = sent.text;
      return recorded;
    case Kind::test: {
      const bool noText = !sent.text || sent.text->empty();
      if (request.demo) {
        // A demo takes one of three decisions and nothing else: text that is not empty, or any
        // note, makes the answer unfit.
        const bool fits = sent.decision == Decision::ack || sent.decision == Decision::demoAllow ||
                          sent.decision == Decision::demoDeny;
        if (!fits || !noText || sent.note) return std::nullopt;
      } else if (!sent.isAck()) {
        return std::nullopt;
      }
      recorded.decision = sent.decision;
      recorded.via = via;
      return recorded;
    }
    case Kind::notice:
      break;
  }
  // Ends the function for a notice, which is stored as answered and so does not pass the pending
  // check in answer.
  throw StoreError(StoreError::Code::alreadyResolved);
}

}  // namespace

VelmoRequest RequestStore::answer(std::string_view id, const VelmoAnswer& sent,
                                  std::optional<VelmoAnswer::Channel> via) {
  Entry* entry = find(id);
  if (!entry) throw StoreError(StoreError::Code::notFound);
  VelmoRequest& request = entry->request;
  if (request.state != State::pending) throw StoreError(StoreError::Code::alreadyResolved);
  // Catches a request whose time is up although nothing has expired it yet. The limit is
  // inclusive: an answer at the very instant of expiresAt is late. Expiring it here also wakes its
  // waiters and emits the event.
  if (request.expiresAt && clock_.date() >= *request.expiresAt) {
    expire(*entry);
    throw StoreError(StoreError::Code::alreadyResolved);
  }
  std::optional<VelmoAnswer> recorded = recordedAnswer(request, sent, via);
  // Thrown before anything changes, so the request stays pending and can still be answered
  // properly.
  if (!recorded) throw StoreError(StoreError::Code::invalidAnswer);
  request.state = State::answered;
  request.answer = std::move(recorded);
  // finish does not prune, so the reference is still valid for the return below.
  finish(*entry, request.answer);
  return request;
}

void RequestStore::expire(Entry& entry) {
  if (entry.request.state != State::pending) return;
  entry.request.state = State::expired;
  finish(entry, std::nullopt);
}

// The caller must have moved the state away from pending, and may do this once per request, or the
// count goes wrong.
void RequestStore::finish(Entry& entry, const std::optional<VelmoAnswer>& forWaiters) {
  --pending_;
  // From here on the request can be pruned, which happens at the next insert.
  finished_.emplace(entry.number, requests_.find(entry.request.id)->second);
  entry.release(forWaiters);
  emit(Event::Kind::resolved, entry.request);
}

std::vector<VelmoRequest> RequestStore::close(std::string_view agent, std::string_view session,
                                              const std::optional<std::string>& title,
                                              const std::optional<std::string>& detail) {
  std::vector<VelmoRequest> closed;
  // Shortened just as newRecord does it; otherwise a session longer than the limit would not match
  // its own requests.
  const std::string stored = VelmoRequest::bounded(session, VelmoRequest::maxSessionBytes);
  for (Entry& entry : order_) {
    VelmoRequest& r = entry.request;
    if (r.state != State::pending || r.kind == Kind::notice || r.kind == Kind::test) continue;
    if (r.agent != agent || r.session != stored) continue;
    // With a title, the detail must match too, and a missing detail matches only an empty one.
    if (title && (r.title != *title || r.detail != detail.value_or(""))) continue;
    r.state = State::closed;
    finish(entry, std::nullopt);
    closed.push_back(r);
    // A title closes the oldest match alone; without one, every pending permission and question of
    // the session is closed.
    if (title) break;
  }
  return closed;
}

// Returns nothing and changes nothing for an unknown id, a request no longer pending, or a test or
// notice.
std::optional<VelmoRequest> RequestStore::close(std::string_view id, std::optional<std::string> passedThrough) {
  Entry* entry = find(id);
  if (!entry) return std::nullopt;
  VelmoRequest& r = entry->request;
  if (r.state != State::pending || (r.kind != Kind::permission && r.kind != Kind::question)) return std::nullopt;
  r.state = State::closed;
  r.passedThrough = std::move(passedThrough);
  finish(*entry, std::nullopt);
  return r;
}

std::optional<VelmoRequest> RequestStore::get(std::string_view id) const {
  const Entry* entry = find(id);
  if (!entry) return std::nullopt;
  return entry->request;
}

std::vector<VelmoRequest> RequestStore::list(std::optional<State> state) const {
  std::vector<VelmoRequest> out;
  // Sized once: a copy of thousands of waiting requests is large enough without regrowing it.
  if (!state) {
    out.reserve(order_.size());
  } else if (*state == State::pending) {
    out.reserve(pending_);
  }
  forEach(state, [&out](const VelmoRequest& request) { out.push_back(request); });
  return out;
}

void RequestStore::forEach(std::optional<State> state, const std::function<void(const VelmoRequest&)>& visit) const {
  // Visits in insertion order while holding an iterator, so visit must not add requests: an insert
  // can prune the entry being visited.
  for (const Entry& entry : order_) {
    if (!state || entry.request.state == *state) visit(entry.request);
  }
}

void RequestStore::emit(Event::Kind kind, const VelmoRequest& request) {
  // Not reachable by ordinary use: even a start time in milliseconds leaves room for ages.
  if (lastSeq_ == std::numeric_limits<std::int64_t>::max()) std::terminate();
  ++lastSeq_;
  // Each event takes the next number and only the front is trimmed, so the numbers in the log are
  // consecutive, which page relies on.
  log_.push_back(SequencedEvent{lastSeq_, Event{kind, request}});
  while (static_cast<std::int64_t>(log_.size()) > maxEvents_) log_.pop_front();
  // Taken after trimming. The limit is at least 1, so the newest event is still there.
  const Event& event = log_.back().event;
  subscribers_.send(event);
  // Each poller is woken once and unlinked first, so its destructor does not search the list
  // again.
  for (Poller* poller : std::exchange(pollers_, {})) {
    poller->store = nullptr;
    poller->timer.cancel();
  }
}

std::optional<std::vector<RequestStore::SequencedEvent>> RequestStore::page(std::int64_t cursor) const {
  // An empty log acts as if its oldest event were the next one, leaving lastSeq_ as the only valid
  // cursor.
  const std::int64_t oldest = log_.empty() ? lastSeq_ + 1 : log_.front().seq;
  // With events 5 to 9 held, cursors 4 to 9 are valid: 4 gives all five, 9 gives none, and 3 has
  // missed an event. Cursor 7 starts at index 7 + 1 - 5 = 3, which is event 8.
  if (cursor < oldest - 1 || cursor > lastSeq_) return std::nullopt;
  // The log has no gaps, so the events after the cursor start at a known index.
  return std::vector<SequencedEvent>(log_.begin() + (cursor + 1 - oldest), log_.end());
}

asio::awaitable<RequestStore::EventPage> RequestStore::eventsAfter(std::int64_t cursor, duration wait) {
  // A cursor of -1 asks where the log stands: the reply is the last number, with no events and no
  // wait.
  if (cursor == -1) co_return EventPage::page(lastSeq_, {});
  std::optional<std::vector<SequencedEvent>> events = page(cursor);
  if (events && events->empty() && wait > duration::zero()) {
    // Registered before suspending, with no gap after the page was read, so an event cannot slip
    // in unnoticed.
    Poller poller(*this);
    co_await poller.timer.waitFor(wait);
    // The store no longer exists here, so this returns before any member is read and gives back
    // the caller's cursor.
    if (poller.storeGone) co_return EventPage::page(cursor, {});
    // Read anew whatever ended the wait. Several events may have come in by now, and enough of
    // them can push the cursor out of the window.
    events = page(cursor);
  }
  if (!events) co_return EventPage::cursorTooOld();
  if (events->empty()) co_return EventPage::page(cursor, {});
  // Read before the vector is moved, since arguments have no fixed order of evaluation.
  const std::int64_t last = events->back().seq;
  co_return EventPage::page(last, std::move(*events));
}

RequestStore::EventStream RequestStore::events() { return subscribers_.subscribe(); }

}  // namespace velmo
