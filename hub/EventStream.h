#pragma once
// GET /v1/events: one long response of server-sent events carrying what happens in the hub's
// stores from the moment the client connects, nothing replayed. The route greets, merges its
// sources (each one subscribed when the client connects and pumped on its own) and beats every
// 15 seconds. A client that stops reading is cut once a few megabytes wait for it, so a stalled
// client cannot grow the hub.

#include "Platform/Time/Clock.h"
#include "Platform/HTTP/Response.h"
#include "Platform/HTTP/ResponseStream.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class ConversationStore;
class RequestStore;
struct MessagingSettings;

namespace EventStream {

inline constexpr std::string_view greeting = ": connected\n\n";
inline constexpr std::string_view heartbeat = ": ping\n\n";
inline constexpr std::chrono::seconds heartbeatInterval{15};
// What may wait for one client before its stream is cut.
inline constexpr std::size_t maxQueuedBytes = 4 * 1024 * 1024;

// One client's output queue. Every frame is queued whole, after those queued before it.
class Output {
 public:
  Output(std::shared_ptr<HTTP::ResponseStream> stream, std::size_t maxQueued)
      : stream_(std::move(stream)), maxQueued_(maxQueued) {}

  // False once the stream has ended. A frame that would take the queue past its cap cuts the
  // stream instead; a frame always fits an empty queue, so one large event never cuts a client
  // that keeps up.
  bool write(HTTP::ResponseStream::Piece frame);
  bool write(std::string frame) { return write(std::make_shared<const std::string>(std::move(frame))); }
  // Ends the body after what is queued.
  void finish() { stream_->finish(); }

 private:
  std::shared_ptr<HTTP::ResponseStream> stream_;
  std::size_t maxQueued_;
};

// The pump of one subscription: forwards each event's frame, in the source's order, until the
// source ends or the stream does. `Subscription` has next(): awaitable<optional<Event>>.
template <typename Subscription, typename Frame>
boost::asio::awaitable<void> forward(Subscription subscription, std::shared_ptr<Output> out, Frame frame) {
  while (true) {
    auto event = co_await subscription.next();
    if (!event || !out->write(frame(*event))) co_return;
  }
}

// One source of frames. `subscribe` runs when a client connects: it subscribes at once, so
// nothing that happens after the request arrives is missed, and returns the pump.
struct Source {
  std::function<boost::asio::awaitable<void>(std::shared_ptr<Output>)> subscribe;
  // When this source ends, the stream ends.
  bool endsStream = false;
};

// The request store's events: "request.created", "request.resolved" and "notice" frames. The
// stream ends with them, when the store goes away.
Source requestEvents(RequestStore& store);

// Each changed conversation: "conversation.updated" with its newest 5 messages and the messaging
// settings read for that event.
Source conversationChanges(ConversationStore& store, std::function<MessagingSettings()> messaging);
// Each forgotten conversation: "conversation.forgotten".
Source forgottenConversations(ConversationStore& store);

// The response of one client: the greeting first, then the frames of every source and the
// heartbeat, until the client goes away, an ending source ends or the stream is cut. Each
// source's pump and the heartbeat run as tasks on `executor` and stop together with the stream.
HTTP::Response open(const std::vector<Source>& sources, Clock& clock, const boost::asio::any_io_executor& executor,
                    std::size_t maxQueued = maxQueuedBytes);

}  // namespace EventStream
}  // namespace velmo
