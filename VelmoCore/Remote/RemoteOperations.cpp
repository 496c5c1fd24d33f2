/*
 * Takes one decoded request, picks the handler for its op text and hands back the encoded
 * envelope. Handlers that touch only the request store run straight through, while those that use
 * a service suspend, so anything read from a service may change between two awaits and the order
 * of reads matters. Refusals and bad arguments travel as encoded error codes, and a service that
 * is absent gives the same code as an op that does not exist. A poll joins both worlds: it waits
 * on request events and conversation changes together and answers with a cursor for each.
 */
#include "VelmoCore/Remote/RemoteOperations.h"

#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoCore/Start/AgentStarter.h"
#include "VelmoShared/Conversations/ConversationErrorCode.h"
#include "VelmoShared/Remote/RemoteResponse.h"
#include "VelmoShared/Remote/RemoteResults.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>

namespace velmo {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

using Response = std::optional<std::string>;

// Encoding replaces ill-formed text rather than failing; only running out of memory is left.
template <typename Result>
Response encoded(const RemoteResponse<Result>& response) {
  // An encoding failure becomes an empty Response, which the handlers pass up unchanged as the
  // result of perform.
  try {
    return VelmoJSON::encode(response.toJSON());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

template <typename Result>
Response success(Result result) {
  return encoded(RemoteResponse<Result>::success(std::move(result)));
}

// An error carries no result, so the envelope is instantiated with NoResult whichever op failed.
Response failure(std::string_view code) { return encoded(RemoteResponse<NoResult>::failure(code)); }

// Tests presence only: an empty string counts as given and goes on to the service.
bool isAbsent(const std::optional<std::string>& a) { return !a.has_value(); }

Response startResponse(const AgentStarter::Outcome& outcome) {
  if (const auto* refused = std::get_if<AgentStarter::Refused>(&outcome)) return failure(refused->code);
  return success(std::get<RemoteStarted>(outcome));
}

// The task of a poll's race: a wait that ends, rather than throws, when the race cancels it, also
// when the cancellation comes before the wait has begun.
asio::awaitable<RequestEventPage> pageOf(RequestStore& store, std::int64_t cursor, Clock::duration wait) {
  // By default a co_await throws in a coroutine that has been cancelled. With that off, the wait
  // below still starts and returns a page, which racePoll needs even when the conversation side
  // wins.
  co_await asio::this_coro::throw_if_cancelled(false);
  co_return co_await store.eventsAfter(cursor, wait);
}

asio::awaitable<void> changeOf(RemoteServices::Conversations& conversations, std::int64_t seen,
                               Clock::duration wait) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await conversations.waitForChange(seen, wait);
}

}  // namespace

RemoteOperations::RemoteOperations(RequestStore& store, std::string macName, std::optional<std::string> macID,
                                   std::string version, std::function<RelaySettings()> relay,
                                   RemoteServices services)
    : store_(store),
      macName_(std::move(macName)),
      macID_(std::move(macID)),
      version_(std::move(version)),
      relay_(std::move(relay)),
      services_(std::move(services)) {}

// The request and key id are taken by value, so they live in this coroutine's frame. That is what
// lets the handlers below take references and keep using them after a suspension: perform awaits
// each handler before its frame goes.
asio::awaitable<Response> RemoteOperations::perform(RemoteRequest request, std::string keyID) {
  const std::optional<RemoteOp> op = fromRawValue<RemoteOp>(request.op);
  if (!op) co_return failure(RemoteErrorCode::unknownOp);
  RemoteArgs& args = request.args;
  switch (*op) {
    case RemoteOp::hello:
      co_return co_await hello();
    case RemoteOp::list:
      co_return list(args, keyID);
    case RemoteOp::answer:
      co_return answer(args, keyID);
    case RemoteOp::poll:
      co_return co_await poll(args, keyID);
    case RemoteOp::conversations:
      co_return co_await conversations();
    case RemoteOp::conversation:
      co_return co_await conversation(args);
    case RemoteOp::send:
      // send and start take the arguments over because they move the strings on into the service.
      // Nothing reads args after either call.
      co_return co_await send(std::move(args));
    case RemoteOp::forget:
      co_return co_await forget(args);
    case RemoteOp::liveTokens:
      co_return co_await liveTokens(args, keyID);
    case RemoteOp::markRead:
      co_return co_await markRead(args);
    case RemoteOp::start:
      co_return co_await start(std::move(args));
  }
  // Reached only if the enum holds a value without a case above.
  co_return failure(RemoteErrorCode::unknownOp);
}

asio::awaitable<Response> RemoteOperations::hello() const {
  std::optional<RelaySettings> relay;
  // Calling an empty std::function throws, so it is tested first; the settings then stay unset in
  // the reply.
  if (relay_) relay = relay_();
  // After the relay settings.
  std::optional<StartOptions> start;
  if (services_.starter) start = services_.starter->options();
  co_return success(RemoteHello{macName_, version_, macID_, std::move(relay), std::nullopt, std::move(start)});
}

Response RemoteOperations::list(const RemoteArgs& args, const std::string& keyID) const {
  std::optional<VelmoRequest::State> state;
  // No state means requests in every state. A state that is given but not recognised is refused,
  // so a misspelt filter cannot pass for an empty list.
  if (args.state) {
    state = fromRawValue<VelmoRequest::State>(*args.state);
    if (!state) return failure(RemoteErrorCode::invalidArgs);
  }
  std::vector<VelmoRequest> requests = store_.list(state);
  // Filters the copy that the store returned; the store keeps the hidden requests.
  std::erase_if(requests, [&](const VelmoRequest& r) { return !r.isVisible(keyID); });
  return success(RemoteList{std::move(requests)});
}

Response RemoteOperations::answer(const RemoteArgs& args, const std::string& keyID) {
  // A missing id or answer gives invalidAnswer here, not the invalidArgs that the other handlers
  // use.
  if (!args.id || !args.answer) return failure(RemoteErrorCode::invalidAnswer);
  // Another phone's test request is as unknown to this one as a request that does not exist.
  if (const auto existing = store_.get(*args.id); existing && !existing->isVisible(keyID)) {
    return failure(RemoteErrorCode::notFound);
  }
  // The store reports a refusal by throwing. Each code is turned into its remote counterpart, and
  // invalidAnswer leaves the switch to reach the return below it.
  try {
    // The store keeps the channel only on answers to test requests; for the other kinds it is
    // dropped.
    return success(RemoteAnswered{store_.answer(*args.id, *args.answer, VelmoAnswer::Channel::lan)});
  } catch (const StoreError& error) {
    switch (error.code()) {
      case StoreError::Code::notFound:
        return failure(RemoteErrorCode::notFound);
      case StoreError::Code::alreadyResolved:
        return failure(RemoteErrorCode::alreadyResolved);
      case StoreError::Code::invalidAnswer:
        break;
    }
    return failure(RemoteErrorCode::invalidAnswer);
  }
}

asio::awaitable<Response> RemoteOperations::poll(const RemoteArgs& args, const std::string& keyID) {
  if (!args.cursor) co_return failure(RemoteErrorCode::invalidArgs);
  // Clamps the wait to 0 through maxPollWaitSeconds: absent, 0 or -3 gives 0, 10 stays 10, and 40
  // becomes 25.
  const std::int64_t seconds = !args.wait || *args.wait < 1 ? 0 : std::min(*args.wait, maxPollWaitSeconds);
  const Clock::duration wait = std::chrono::seconds(seconds);

  RequestEventPage page;
  std::optional<std::int64_t> messages;
  if (args.messages && services_.conversations) {
    RemoteServices::Conversations& conversations = *services_.conversations;
    // With the counter at 7, a phone that reports 5 is behind and gets its reply without waiting.
    // One that reports 7 joins the race and waits for 8.
    if (*args.messages < conversations.version()) {
      // Behind on conversations already: answer at once.
      page = co_await store_.eventsAfter(*args.cursor, 0s);
    } else {
      page = co_await racePoll(store_, *args.cursor, wait, conversations, *args.messages);
    }
    // Read after the wait, so a change that ended the race is already counted in the number the
    // phone sends with its next poll.
    messages = conversations.version();
  } else {
    page = co_await store_.eventsAfter(*args.cursor, wait);
  }
  if (page.isCursorTooOld()) co_return failure(RemoteErrorCode::cursorTooOld);

  // The cursor is the page's own, even if events are filtered out below. If events 11 and 12 are
  // read and 12 is hidden from this key, the phone gets event 11 with cursor 12 and does not fetch
  // 12 again.
  RemotePoll result{page.cursor, {}, messages};
  for (const SequencedRequestEvent& logged : page.events) {
    const VelmoRequest& request = logged.event.request();
    if (!request.isVisible(keyID)) continue;
    result.events.push_back(RemoteEvent{logged.seq, std::string(logged.event.name()), request});
  }
  co_return success(std::move(result));
}

asio::awaitable<RequestEventPage> RemoteOperations::racePoll(RequestStore& store, std::int64_t cursor,
                                                             Clock::duration wait,
                                                             RemoteServices::Conversations& conversations,
                                                             std::int64_t seen) {
  const auto executor = co_await asio::this_coro::executor;
  // The first task to finish has the other cancelled; the group completes once both have ended,
  // so neither outlives the poll. A cancelled page task gives the page it then has.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, pageOf(store, cursor, wait), asio::deferred),
      asio::co_spawn(executor, changeOf(conversations, seen, wait), asio::deferred));
  // The results come as the completion order, then the exception and page of the first task, then
  // the exception of the second. The page is used whichever task finished first.
  auto [order, pageError, page, changeError] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)changeError;
  // Only a failed page read fails the poll. An error from the conversation wait is dropped, since
  // the page is still a full answer.
  if (pageError) std::rethrow_exception(pageError);
  co_return page;
}

MessagingSettings RemoteOperations::messagingSettings() const {
  return services_.messaging ? services_.messaging() : MessagingSettings{};
}

asio::awaitable<Response> RemoteOperations::conversations() {
  RemoteServices::Conversations* store = services_.conversations;
  if (!store) co_return failure(RemoteErrorCode::unknownOp);
  // Comes before the version and the list are read, so that titles it puts into the store are part
  // of this answer.
  if (services_.titles) co_await services_.titles->refresh();
  const MessagingSettings settings = messagingSettings();
  // Read before list() suspends. If the counter goes from 4 to 5 meanwhile, the phone is told 4,
  // and its next poll finds 4 < 5 and returns at once. Read afterwards, the number could cover a
  // change the list lacks, and the phone would not hear of it.
  const std::int64_t version = store->version();
  std::vector<Conversation> all = co_await store->list();
  RemoteConversations result{{}, version};
  result.conversations.reserve(all.size());
  for (const Conversation& conversation : all) {
    // The overview sends latest(1) of each conversation; the single-conversation op sends the
    // stored one without that cut.
    result.conversations.push_back(conversation.latest(1).withMessaging(settings));
  }
  co_return success(std::move(result));
}

asio::awaitable<Response> RemoteOperations::conversation(const RemoteArgs& args) {
  RemoteServices::Conversations* store = services_.conversations;
  if (!store) co_return failure(RemoteErrorCode::unknownOp);
  if (isAbsent(args.agent) || isAbsent(args.sessionID)) co_return failure(RemoteErrorCode::invalidArgs);
  const std::optional<Conversation> found = co_await store->get(*args.agent, *args.sessionID);
  if (!found) co_return failure(ConversationErrorCode::unknownConversation);
  co_return success(RemoteConversation{found->withMessaging(messagingSettings())});
}

asio::awaitable<Response> RemoteOperations::send(RemoteArgs args) {
  RemoteServices::Sender* sender = services_.sender;
  if (!sender) co_return failure(RemoteErrorCode::unknownOp);
  // These checks also guard the dereferences in the call below, as reading an empty optional is
  // undefined.
  if (isAbsent(args.agent) || isAbsent(args.sessionID) || isAbsent(args.text)) {
    co_return failure(RemoteErrorCode::invalidArgs);
  }
  // GCC 12: no temporaries beside a co_await.
  std::vector<std::vector<std::uint8_t>> images = std::move(args.images).value_or(std::vector<std::vector<std::uint8_t>>{});
  const RemoteServices::Sender::Outcome outcome = co_await sender->send(
      std::move(*args.agent), std::move(*args.sessionID), std::move(*args.text), std::move(images), std::move(args.clientID));
  if (const auto* refused = std::get_if<RemoteServices::Sender::Refused>(&outcome)) {
    co_return failure(refused->code);
  }
  co_return success(RemoteSent{std::get<SendStatus>(outcome)});
}

asio::awaitable<Response> RemoteOperations::forget(const RemoteArgs& args) {
  RemoteServices::Conversations* store = services_.conversations;
  if (!store) co_return failure(RemoteErrorCode::unknownOp);
  if (isAbsent(args.agent) || isAbsent(args.sessionID)) co_return failure(RemoteErrorCode::invalidArgs);
  // Having nothing to remove is no error: the reply is a success that carries false.
  const bool forgotten = co_await store->forget(*args.agent, *args.sessionID);
  co_return success(RemoteForgotten{forgotten});
}

asio::awaitable<Response> RemoteOperations::liveTokens(const RemoteArgs& args, const std::string& keyID) {
  LiveTokenSink* sink = services_.liveTokens;
  if (!sink) co_return failure(RemoteErrorCode::unknownOp);
  if (!args.liveTokens || !args.liveTokens->isWellFormed()) co_return failure(RemoteErrorCode::invalidArgs);
  // The tokens are filed under the key id given to perform, not under anything in the arguments.
  const RemoteLiveTokensAck ack = co_await sink->accept(keyID, *args.liveTokens);
  co_return success(ack);
}

asio::awaitable<Response> RemoteOperations::markRead(const RemoteArgs& args) {
  RemoteServices::Conversations* store = services_.conversations;
  if (!store) co_return failure(RemoteErrorCode::unknownOp);
  if (isAbsent(args.agent) || isAbsent(args.sessionID) || !args.upTo) co_return failure(RemoteErrorCode::invalidArgs);
  // An empty result is still a success and is passed on as no read mark.
  const std::optional<Date> lastReadAt = co_await store->markRead(*args.agent, *args.sessionID, *args.upTo);
  co_return success(RemoteMarkedRead{lastReadAt});
}

asio::awaitable<Response> RemoteOperations::start(RemoteArgs args) {
  AgentStarter* starter = services_.starter;
  if (!starter) co_return failure(RemoteErrorCode::unknownOp);
  if (isAbsent(args.agent) || isAbsent(args.folder) || isAbsent(args.text) || isAbsent(args.clientID)) {
    co_return failure(RemoteErrorCode::invalidArgs);
  }
  // Dereferencing is allowed only because all four fields were checked above. The strings are
  // moved out, so args must not be read from here on.
  StartRequest request{std::move(*args.agent), std::move(*args.folder), std::move(*args.text), std::move(*args.clientID)};
  // GCC 12: no temporaries beside a co_await.
  std::string via = "lan";
  const AgentStarter::Outcome outcome = co_await starter->start(std::move(request), std::move(via));
  co_return startResponse(outcome);
}

}  // namespace velmo
