/*
 * Feeds one client's event stream from several store subscriptions. A Source subscribes and
 * returns a forwarding coroutine; open() wraps each one in pump, adds beat and spawns them all on
 * the executor. The tasks share one Output, and a false from its write tells a task that the
 * stream is over. A task waiting on a quiet source or on the timer writes nothing, so the end of
 * the stream reaches it through the signals in Client instead.
 */
#include "hub/EventStream.h"

#include "Platform/Time/Timer.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoShared/Conversations/MessagingSettings.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <list>

namespace velmo::EventStream {
namespace asio = boost::asio;

namespace {

// The tasks of one client. Each runs under its own cancellation signal, so that the end of the
// stream, whatever caused it, stops them all.
struct Client {
  std::shared_ptr<Output> output;
  // A list, because a signal can be neither copied nor moved and the slots bound to the tasks
  // point back into it.
  std::list<asio::cancellation_signal> signals;

  void stopAll() {
    for (asio::cancellation_signal& signal : signals) signal.emit(asio::cancellation_type::terminal);
  }
};

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

asio::awaitable<void> beat(std::shared_ptr<Output> out, Clock& clock) {
  Timer timer(co_await asio::this_coro::executor, clock);
  // Its own schedule: 15 seconds after the connection, then every 15 seconds.
  Clock::time_point next = clock.now();
  while (true) {
    // Counted from the last due time, not from now, so a late beat does not shift later ones:
    // connected at 100 s, due at 115 and 130 even if the first runs at 116.
    next = addSaturating(next, heartbeatInterval);
    co_await timer.waitUntil(next);
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
    if (!out->write(std::string(heartbeat))) co_return;
  }
}

asio::awaitable<void> pump(asio::awaitable<void> forwarding, std::shared_ptr<Output> out, bool endsStream) {
  co_await std::move(forwarding);
  if (endsStream) out->finish();
}

}  // namespace

bool Output::write(HTTP::ResponseStream::Piece frame) {
  if (stream_->isEnded()) return false;
  const std::size_t queued = stream_->queuedBytes();
  // With a cap of 4 MiB, 3 MiB queued plus a 1 MiB frame still goes in; one byte more cuts the
  // stream.
  if (queued > 0 && queued + frame->size() > maxQueued_) {
    stream_->cut();
    return false;
  }
  return stream_->write(std::move(frame));
}

Source requestEvents(RequestStore& store) {
  return Source{[&store](std::shared_ptr<Output> out) {
                  // A plain lambda, not a coroutine: store.events() runs during the subscribe
                  // call, while the body of forward waits until its task is started.
                  return forward(store.events(), std::move(out), [](const RequestEvent& e) { return e.sharedFrame(); });
                },
                true};
}

Source conversationChanges(ConversationStore& store, std::function<MessagingSettings()> messaging) {
  return Source{[&store, messaging = std::move(messaging)](std::shared_ptr<Output> out) {
    // Holds its own copy of messaging, since the pump goes on after open() has returned and may
    // outlive the Source.
    return forward(store.events(), std::move(out), [messaging](const Conversation& changed) {
      return ConversationEvent(changed.latest(5).withMessaging(messaging())).sseFrame();
    });
  }};
}

Source forgottenConversations(ConversationStore& store) {
  return Source{[&store](std::shared_ptr<Output> out) {
    return forward(store.forgets(), std::move(out),
                   [](const ConversationForgottenEvent& forgotten) { return forgotten.sseFrame(); });
  }};
}

HTTP::Response open(const std::vector<Source>& sources, Clock& clock, const asio::any_io_executor& executor,
                    std::size_t maxQueued) {
  auto stream = std::make_shared<HTTP::ResponseStream>();
  auto client = std::make_shared<Client>();
  client->output = std::make_shared<Output>(stream, maxQueued);

  // Subscribed before anything else, in order, then the greeting as the first bytes.
  std::vector<asio::awaitable<void>> tasks;
  for (const Source& source : sources) {
    tasks.push_back(pump(source.subscribe(client->output), client->output, source.endsStream));
  }
  // No pump has started yet, so events that arrived since subscribing still follow the greeting.
  stream->write(std::string(greeting));
  tasks.push_back(beat(client->output, clock));

  for (asio::awaitable<void>& task : tasks) {
    asio::cancellation_signal& signal = client->signals.emplace_back();
    // The completion keeps the client, and so the signal, alive until the task is done with it.
    asio::co_spawn(executor, std::move(task),
                   asio::bind_cancellation_slot(signal.slot(), [client](std::exception_ptr) {}));
  }
  // Weak, because the client owns the Output and that owns the stream; a strong pointer here would
  // close a cycle.
  stream->onTermination([weak = std::weak_ptr<Client>(client)] {
    if (const auto client = weak.lock()) client->stopAll();
  });
  return HTTP::Response::streamed(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}},
                                  std::move(stream));
}

}  // namespace velmo::EventStream
