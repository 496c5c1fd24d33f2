/*
 * Reads the hub in two ways: one event stream and short single reads. connect() starts
 * readStream() as a task of its own, waits on a shared Opening until the response head or a
 * failure is known, then hands the stream to the consumer while the task goes on feeding it. When
 * the stream terminates, a cancellation signal reaches that task. Lists of requests throw on
 * failure, while conversations and start options come back as nothing, so their callers cannot
 * tell a failure from a missing answer.
 */
#include "VelmoBridgeCore/Hub/HTTPHubEventSource.h"

#include "VelmoBridgeCore/Concurrency/AsyncStreamImpl.h"
#include "VelmoBridgeCore/Hub/HubResponses.h"
#include "Platform/Time/Timer.h"
#include "Platform/URLSession/URLSession.h"
#include "VelmoShared/Conversations/ConversationMessage.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <nlohmann/json.hpp>

namespace velmo {
namespace asio = boost::asio;

// Users of the stream header see declarations only; this line produces the member definitions they
// link against for SSEItem.
template class AsyncStream<SSEItem>;

// Defaults for a source that offers no more than pending requests: those stand in for the full
// list, and the optional reads below give nothing.
asio::awaitable<std::vector<VelmoRequest>> HubEventSource::allRequests() { return pendingRequests(); }

asio::awaitable<std::optional<std::vector<Conversation>>> HubEventSource::conversations() { co_return std::nullopt; }

asio::awaitable<std::optional<Conversation>> HubEventSource::conversation(std::string, std::string) {
  co_return std::nullopt;
}

asio::awaitable<std::optional<StartOptions>> HubEventSource::startOptions() { co_return std::nullopt; }

const char* HTTPHubEventSource::SourceError::what() const noexcept {
  return kind == Case::noToken ? "no hub token" : "unexpected hub status";
}

namespace {

// Any kind of cancellation counts, not just the terminal one.
bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// How far one stream has come: connect() waits here for the response head, and the reader
// task feeds the items on.
struct Opening {
  Opening(const asio::any_io_executor& executor, Clock& clock) : wake(executor, clock) {}

  std::optional<int> status;  // the head's status, or -1 once the transfer ended without one
  std::exception_ptr error;   // the transfer failed before the head
  Timer wake;
};

// Reads the body into the parser and yields its items until the body ends, fails or the
// consumer goes away.
asio::awaitable<void> readStream(std::shared_ptr<URLSession> session, URLRequest request,
                                 std::shared_ptr<Opening> opening, SSEItemStream::Continuation items) {
  // Lives in this coroutine's frame, which outlasts the transfer awaited below, so onData may hold
  // it by reference. It also carries an event split over two pieces.
  SSEParser parser;
  URLSession::StreamHandlers handlers;
  handlers.onResponse = [opening](int status) {
    // Set before the wake, because connect() looks at the status when its wait ends. The handler
    // gives true only for 200, the one status connect() accepts.
    opening->status = status;
    opening->wake.cancel();
    return status == 200;
  };
  handlers.onData = [&parser, items](std::span<const std::uint8_t> piece) {
    for (SSEItem& item : parser.feed(piece)) {
      // A refused item means the stream is over: the rest of this piece is dropped and the session
      // is told so by the false.
      if (!items.yield(std::move(item))) return false;
    }
    return true;
  };
  try {
    const int status = co_await session->stream(std::move(request), std::move(handlers));
    // Covers a transfer that returned without calling onResponse; otherwise connect() would go on
    // waiting.
    if (!opening->status) opening->status = status;
    items.finish();
  } catch (...) {
    // A failure before the head is for connect() to throw. After the head it reaches the consumer
    // alone, through finish(), behind the items already buffered.
    if (!opening->status) opening->error = std::current_exception();
    items.finish(std::current_exception());
  }
  // Needed for the endings without a head. After a normal head connect() has already moved on, and
  // the shared Opening keeps this call valid.
  opening->wake.cancel();
}

// Whatever one element's fromJSON throws ends the whole list, so a partial one is not returned. An
// empty array gives an empty list.
template <typename T>
std::vector<T> decodedArray(const URLResponse& response) {
  const nlohmann::json value = parsedBody(response);
  if (!value.is_array()) throw DecodeError("expected an array");
  std::vector<T> out;
  out.reserve(value.size());
  for (const nlohmann::json& element : value) out.push_back(T::fromJSON(element));
  return out;
}

}  // namespace

HTTPHubEventSource::HTTPHubEventSource(const asio::any_io_executor& executor, HubEndpoint endpoint, Clock& clock)
    : executor_(executor),
      clock_(&clock),
      endpoint_(std::move(endpoint)),
      session_(std::make_shared<URLSession>(executor, clock)) {}

HTTPHubEventSource HTTPHubEventSource::local(const asio::any_io_executor& executor, const EnvironmentMap& environment,
                                             Clock& clock) {
  return HTTPHubEventSource(executor, HubEndpoint::local(environment), clock);
}

URLRequest HTTPHubEventSource::build(std::string method, std::string path, std::optional<std::string> query,
                                     std::chrono::milliseconds timeout) const {
  const std::optional<std::string> token = endpoint_.token();
  if (!token) throw SourceError::noToken();
  std::optional<URLRequest> request = endpoint_.request(std::move(method), std::move(path), std::move(query), timeout, *token);
  // Our own paths always make a URL; a base that cannot is no answer from the hub.
  if (!request) throw SourceError::status(-1);
  return std::move(*request);
}

asio::awaitable<SSEItemStream> HTTPHubEventSource::connect() {
  URLRequest request = build("GET", "/v1/events", std::nullopt, streamTimeout);
  request.headers.emplace_back("Accept", "text/event-stream");

  auto [stream, items] = SSEItemStream::make(executor_, *clock_);
  auto opening = std::make_shared<Opening>(executor_, *clock_);
  // The task's completion handler shares ownership, so the signal lives at least as long as the
  // reader.
  auto reader = std::make_shared<asio::cancellation_signal>();
  // Ending the stream from the consumer's side ends the transfer.
  items.onTermination([weak = std::weak_ptr(reader)] {
    // Held weakly, so a stream that outlives its reader finds nothing to signal. The reader's own
    // finish() also comes through here, which is harmless because it awaits nothing afterwards.
    if (const auto signal = weak.lock()) signal->emit(asio::cancellation_type::terminal);
  });
  // The completion handler ignores its exception because readStream() has already passed failures
  // on through the Opening and the stream.
  asio::co_spawn(executor_, readStream(session_, std::move(request), opening, items),
                 asio::bind_cancellation_slot(reader->slot(), [reader](std::exception_ptr) {}));

  while (!opening->status && !opening->error) {
    co_await opening->wake.waitUntil(Clock::time_point::max());
    // Taken into a local: GCC 12 miscompiles a co_await in a condition whose branch leaves.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    // Leaving by an exception, here or below, destroys the local stream; its destructor terminates
    // it, and the handler above then stops the transfer.
    if (cancelled(state)) throw boost::system::system_error(asio::error::operation_aborted);
  }
  if (opening->error) std::rethrow_exception(opening->error);
  // Also reached without a head: a status of -1 becomes a SourceError just as a 401 does.
  if (*opening->status != 200) throw SourceError::status(*opening->status);
  // The move must be spelled out: a structured binding is not moved implicitly on return, and the
  // stream cannot be copied.
  co_return std::move(stream);
}

asio::awaitable<std::vector<VelmoRequest>> HTTPHubEventSource::requests(std::optional<std::string> query) {
  const URLResponse response = co_await session_->data(build("GET", "/v1/requests", std::move(query), readTimeout));
  if (response.status != 200) throw SourceError::status(response.status);
  co_return decodedArray<VelmoRequest>(response);
}

asio::awaitable<std::vector<VelmoRequest>> HTTPHubEventSource::pendingRequests() {
  return requests("state=" + std::string(rawValue(VelmoRequest::State::pending)));
}

asio::awaitable<std::vector<VelmoRequest>> HTTPHubEventSource::allRequests() { return requests(std::nullopt); }

// build() sits inside the try because it throws without a token; that, a failed transfer and an
// undecodable body all end as nothing.
asio::awaitable<std::optional<std::vector<Conversation>>> HTTPHubEventSource::conversations() {
  try {
    const URLResponse response = co_await session_->data(build("GET", "/v1/conversations", std::nullopt, readTimeout));
    if (response.status != 200) co_return std::nullopt;
    co_return decodedArray<Conversation>(response);
  } catch (...) {
    co_return std::nullopt;
  }
}

asio::awaitable<std::optional<Conversation>> HTTPHubEventSource::conversation(std::string agent, std::string sessionID) {
  // A malformed session ID gives nothing without asking the hub, where forget() on the answerer
  // throws instead.
  if (!ConversationMessage::isValidSessionID(sessionID)) co_return std::nullopt;
  const std::optional<std::string> agentSegment = percentEncodedSegment(agent);
  const std::optional<std::string> sessionSegment = percentEncodedSegment(sessionID);
  if (!agentSegment || !sessionSegment) co_return std::nullopt;
  try {
    const URLResponse response = co_await session_->data(
        build("GET", "/v1/conversations/" + *agentSegment + "/" + *sessionSegment, std::nullopt, readTimeout));
    if (response.status != 200) co_return std::nullopt;
    Conversation conversation = Conversation::fromJSON(parsedBody(response));
    // The reply must name the very pair asked for; another conversation is treated as no answer.
    if (conversation.agent() != agent || conversation.sessionID() != sessionID) co_return std::nullopt;
    co_return conversation;
  } catch (...) {
    co_return std::nullopt;
  }
}

// On nothing, publishStartCapabilities leaves its check time as it was, so its next pass asks
// again.
asio::awaitable<std::optional<StartOptions>> HTTPHubEventSource::startOptions() {
  try {
    const URLResponse response = co_await session_->data(build("GET", "/v1/start/options", std::nullopt, readTimeout));
    if (response.status != 200) co_return std::nullopt;
    co_return StartOptions::fromJSON(parsedBody(response));
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace velmo
