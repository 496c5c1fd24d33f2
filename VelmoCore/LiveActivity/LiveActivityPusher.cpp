/*
 * Turns store changes into sent pushes. A stream element reaches changed() through follow();
 * debounced() then runs flush(), and flushOnce() prunes the tokens, has the engine plan, sends the
 * pushes one after another and hands each result to record() and note(). schedule() arms a timer
 * that leads back to changed(), so planning can repeat without a store change. accept() may run
 * while a flush waits, so what was read before a co_await can be outdated after it.
 */
#include "VelmoCore/LiveActivity/LiveActivityPusher.h"

#include "Platform/Time/Timer.h"
#include "VelmoShared/LiveActivity/LiveActivityPayload.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>

namespace velmo {
namespace asio = boost::asio;

namespace {

using Result = LiveActivityPushResult;
using Event = LiveActivityPush::Event;

// Every element is a change; nothing of it is read.
template <typename T>
asio::awaitable<void> follow(ChangeStream<T> stream, LiveActivityPusher& pusher) {
  for (;;) {
    const std::optional<T> element = co_await stream.next();
    if (!element) co_return;
    pusher.changed();
  }
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

LiveActivityPusher::LiveActivityPusher(asio::any_io_executor executor, Setup setup)
    : executor_(std::move(executor)),
      tokens_(std::move(setup.tokens)),
      transport_(std::move(setup.transport)),
      snapshot_(std::move(setup.snapshot)),
      pairedKeyIDs_(std::move(setup.pairedKeyIDs)),
      debounce_(setup.debounce),
      log_(std::move(setup.log)),
      saveStatus_(std::move(setup.saveStatus)),
      clock_(setup.clock),
      status_(std::move(setup.initialStatus)) {}

asio::awaitable<void> LiveActivityPusher::run(ChangeStream<RequestEvent> requests,
                                              ChangeStream<Conversation> conversations) {
  saveStatus_(status_);
  changed();
  // One task per stream; this one waits until both have ended.
  auto running = std::make_shared<int>(2);
  auto ended = std::make_shared<Timer>(executor_, clock_);
  // Runs when a follower ends, by an exception too, which is dropped. The cancel only wakes the
  // wait below; the count ends the loop, so streams that end before the wait begins are not
  // missed.
  const auto done = [running, ended](std::exception_ptr) {
    if (--*running == 0) ended->cancel();
  };
  asio::co_spawn(executor_, follow(std::move(requests), *this), done);
  asio::co_spawn(executor_, follow(std::move(conversations), *this), done);
  while (*running > 0) co_await ended->waitUntil(Clock::time_point::max());
}

void LiveActivityPusher::changed() {
  // Later changes do not restart the timer: with a debounce of one second, changes at 0, 0.4 and
  // 0.9 s share the flush due at 1 s, so a steady run of changes cannot hold it off.
  if (flushArranged_) return;
  flushArranged_ = true;
  asio::co_spawn(executor_, debounced(this, std::make_shared<Timer>(executor_, clock_), debounce_), asio::detached);
}

asio::awaitable<void> LiveActivityPusher::debounced(LiveActivityPusher* self, std::shared_ptr<Timer> timer,
                                                    Clock::duration span) {
  co_await timer->waitFor(span);
  co_await self->flush();
}

asio::awaitable<void> LiveActivityPusher::flush() {
  if (flushing_) {
    flushDue_ = true;
    co_return;
  }
  flushing_ = true;
  do {
    // Cleared before the pass, not after it, or a flush falling due during the pass would be lost;
    // several of them cost one more pass.
    flushDue_ = false;
    co_await flushOnce();
  } while (flushDue_);
  flushing_ = false;
}

asio::awaitable<void> LiveActivityPusher::flushOnce() {
  // A change from here on arranges the next flush.
  flushArranged_ = false;

  // A damaged pairings file names no phone, which must not read as every phone unpaired.
  const std::optional<std::set<std::string>> paired = pairedKeyIDs_();
  // Returning here leaves the tokens, the engine and an armed wake untouched. The flag keeps
  // repeated flushes from logging again until a read succeeds.
  if (!paired) {
    if (!pairingsUnreadable_) log_("live tokens: pairings.json cannot be read; tokens kept");
    pairingsUnreadable_ = true;
    co_return;
  }
  pairingsUnreadable_ = false;
  for (const std::string& keyID : tokens_->prune(*paired)) {
    engine_.forget(keyID);
    log_("live tokens dropped: pairing " + keyID.substr(0, 6) + " removed");
  }

  const LiveActivitySnapshot snapshot = co_await snapshot_();
  const Date now = clock_.date();
  // The tokens are read after the snapshot wait, and nothing suspends between that read and
  // plan(), so an upload stored meanwhile counts.
  const LiveActivityPushEngine::Plan plan = engine_.plan(tokens_->all(), snapshot, now);
  const std::int64_t phonesBefore = status_.phones;
  for (const LiveActivityPushEngine::Planned& planned : plan.pushes) {
    const Result result = co_await send(planned, now);
    // The payload is dated by the planning time but the outcome by a fresh clock reading, so
    // minInterval and the backoff count from the end of the send.
    if (const auto gone = engine_.record(planned, result, clock_.date())) tokens_->drop(planned.keyID, *gone);
    note(result);
  }
  status_.phones = storedPhones();
  // The phone count changes without a push too: after a start with tokens stored, or a prune.
  if (!plan.pushes.empty() || status_.phones != phonesBefore) saveStatus_(status_);
  schedule(plan.wake);
}

asio::awaitable<Result> LiveActivityPusher::send(const LiveActivityPushEngine::Planned& planned, Date now) {
  if (!transport_->isAvailable()) co_return Result::notConfigured();
  const Date stale = now + staleAfter;
  std::optional<LiveActivityPayload::Bytes> payload;
  try {
    switch (planned.event) {
      case Event::start:
        payload = planned.trigger
                      ? LiveActivityPayload::start(planned.state, now, stale, planned.trigger->agent,
                                                   planned.trigger->kind, planned.trigger->title)
                      : LiveActivityPayload::start(planned.state, now, stale, "", VelmoRequest::Kind::permission, "");
        break;
      case Event::update:
        payload = LiveActivityPayload::update(planned.state, now, stale);
        break;
      case Event::end:
        payload = LiveActivityPayload::end(planned.state, now, now);
        break;
    }
  } catch (const std::exception&) {
    payload.reset();
  }
  // A body that cannot be built or is too large never reaches the transport; the 413 made here
  // puts the engine into backoff like any other failed push.
  if (!payload || payload->size() > LiveActivityPayload::maxBytes) co_return Result::failed(413, "PayloadTooLarge");
  // Planned carries only a priority, so urgency is read back from it: 10 or more is urgent, the
  // default 5 is not.
  const LiveActivityPushKind kind = planned.event == Event::update ? LiveActivityPushKind::update(planned.priority >= 10)
                                    : planned.event == Event::start ? LiveActivityPushKind::start()
                                                                    : LiveActivityPushKind::end();
  co_return co_await transport_->send(planned.token, std::move(*payload), kind);
}

// The latest sent or failed result wins: a failure followed by a success in one pass leaves the
// status on, without an error. A dead token concerns one phone, so it leaves the status alone.
void LiveActivityPusher::note(const Result& result) {
  const auto failedWith = [this](std::string error) {
    status_.state = LivePushStatus::State::error;
    status_.lastError = std::move(error);
  };
  switch (result.kind()) {
    case Result::Case::sent:
      status_.state = LivePushStatus::State::on;
      status_.lastError.reset();
      status_.lastPushAt = clock_.date();
      break;
    case Result::Case::authFailed:
      failedWith(result.text());
      break;
    case Result::Case::failed:
      // A text of "-" gives no reason, so a status of 500 is kept as "HTTP 500".
      failedWith(result.text() == "-" ? "HTTP " + std::to_string(result.status()) : result.text());
      break;
    case Result::Case::unreachable:
      failedWith("unreachable");
      break;
    case Result::Case::throttled:
      failedWith("TooManyRequests");
      break;
    case Result::Case::tokenGone:
    case Result::Case::notConfigured:
      break;
  }
}

void LiveActivityPusher::schedule(std::optional<Date> wake) {
  if (wakeTimer_) {
    wakeTimer_->cancel();
    wakeTimer_.reset();
  }
  if (!wake) return;
  // A wake already past, as after slow sends, becomes a zero delay instead of a negative one; 1.5
  // s ahead gives 1500 ms. The flush follows a debounce after that.
  const auto delay = std::chrono::floor<std::chrono::milliseconds>(std::max(*wake - clock_.date(), Date::duration::zero()));
  wakeTimer_ = std::make_shared<Timer>(executor_, clock_);
  asio::co_spawn(executor_, wakeAfter(this, wakeTimer_, delay), asio::detached);
}

asio::awaitable<void> LiveActivityPusher::wakeAfter(LiveActivityPusher* self, std::shared_ptr<Timer> timer,
                                                    Clock::duration span) {
  co_await timer->waitFor(span);
  // A later schedule() replaced this timer.
  if (self->wakeTimer_ != timer) co_return;
  self->wakeTimer_.reset();
  self->changed();
}

asio::awaitable<RemoteLiveTokensAck> LiveActivityPusher::accept(std::string keyID, LiveTokens tokens) {
  const bool push = transport_->isAvailable();
  const std::optional<std::set<std::string>> paired = pairedKeyIDs_();
  // The order matters: the store is offered tokens only for a paired phone, and unreadable
  // pairings refuse the upload too.
  if (!paired || !paired->contains(keyID) || !tokens_->accept(keyID, tokens)) co_return RemoteLiveTokensAck{false, push};
  const LiveActivitySnapshot snapshot = co_await snapshot_();
  // Read back after the wait, during which a flush may have pruned or dropped them, so the engine
  // hears only of what is still stored.
  if (const auto stored = tokens_->tokens(keyID)) engine_.tokensChanged(keyID, *stored, snapshot);
  status_.phones = storedPhones();
  saveStatus_(status_);
  log_("live tokens from " + keyID.substr(0, 6) + ": activity=" + flag(tokens.activity.has_value()) +
       " start=" + flag(tokens.start.has_value()));
  co_return RemoteLiveTokensAck{true, push};
}

std::int64_t LiveActivityPusher::storedPhones() const { return static_cast<std::int64_t>(tokens_->all().size()); }

}  // namespace velmo
