/*
 * Turns each operation into a RemoteOp with its RemoteArgs and hands it to call, which asks the
 * candidate hosts one after another, or passes hello to race when there are at least two. Both
 * rely on attempt, which seals one request, posts it to one candidate, opens the reply and sums it
 * up as an Outcome. The callers then decide which outcomes settle the operation and which move on
 * to the next candidate. A reply that opens and decodes also sets preferred_, so a later call
 * starts with that candidate.
 */
#include "VelmoShared/VelmoRemoteClient/VelmoRemoteClient.h"

#include "Platform/Time/Timer.h"
#include "Platform/URLSession/URLComponents.h"
#include "Platform/URLSession/URLError.h"
#include "Platform/URLSession/URLSession.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Remote/RemoteResponse.h"
#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Crypto/SecureRandom.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <utility>

namespace velmo {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

[[noreturn]] void throwAborted() { throw boost::system::system_error(asio::error::operation_aborted); }

// Read as `isCancelled(co_await asio::this_coro::cancellation_state)`: awaiting a coroutine of
// our own instead would make Asio throw operation_aborted out of the await once the caller is
// cancelled, before the race could end its children.
bool isCancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// The host, then the addresses, each once, in the order given; empty ones left out.
std::vector<std::string> candidatesOf(const PairingLink& link) {
  std::vector<std::string> out;
  // A linear search rather than a set, because the order matters: it is the order in which call
  // tries the names.
  auto take = [&out](const std::string& name) {
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  take(link.host());
  for (const auto& address : link.addresses()) take(address);
  return out;
}

// Takes the session by value, so the coroutine's own frame keeps it alive until the exchange ends,
// even if the transport is gone by then.
asio::awaitable<URLResponse> exchange(std::shared_ptr<URLSession> session, URLRequest request) {
  URLResponse response = co_await session->data(std::move(request));
  // A negative status means that no HTTP response came. Thrown here, it reaches attempt as
  // unreachable; returned, it would count as rejected, as if a host had replied.
  if (response.status < 0) throw URLError(URLError::badServerResponse);
  co_return response;
}

}  // namespace

// The base is built before the members, so the message reads `code` while it is still whole; only
// afterwards is it moved into the field.
VelmoRemoteClient::ClientError::ClientError(Kind kind, std::string code)
    : std::runtime_error(kind == Kind::remote        ? "remote " + code
                         : kind == Kind::unreachable ? std::string("unreachable")
                                                     : std::string("rejected")),
      kind(kind),
      code(std::move(code)) {}

VelmoRemoteClient::ClientError VelmoRemoteClient::ClientError::remote(std::string code) {
  return ClientError(Kind::remote, std::move(code));
}
VelmoRemoteClient::ClientError VelmoRemoteClient::ClientError::unreachable() { return ClientError(Kind::unreachable, {}); }
VelmoRemoteClient::ClientError VelmoRemoteClient::ClientError::rejected() { return ClientError(Kind::rejected, {}); }

template <typename T>
struct VelmoRemoteClient::Outcome {
  // The first three settle the operation, since a reply that opened and decoded came from the hub;
  // rejected and unreachable say something about one candidate only, so another may still do
  // better.
  enum class Kind {
    result,       // the reply opened and decoded, said ok and carried a result
    remote,       // ... said not ok and carried an error code
    malformed,    // ... but said ok without a result, or not ok without a code
    rejected,     // a status other than 200, or a body that does not open or decode
    unreachable,  // no URL, no seal, or no HTTP response
    stagger,      // the race's timer: the next candidate is due
  };
  // A child that ends by an exception reports a default Outcome beside the error, so race looks at
  // the error first and leaves this value unread.
  Kind kind = Kind::unreachable;
  std::optional<T> value;
  std::string code;
};

VelmoRemoteClient::VelmoRemoteClient(const asio::any_io_executor& executor, PairingLink link)
    : VelmoRemoteClient(executor, std::move(link), urlSessionTransport(executor, Clock::system()), Clock::system()) {}

// keyID_ and candidates_ are computed from link_, not from the moved parameter, so link_ has to
// stay declared before them in the class.
VelmoRemoteClient::VelmoRemoteClient(const asio::any_io_executor& executor, PairingLink link, Transport transport,
                                     Clock& clock)
    : executor_(executor),
      link_(std::move(link)),
      keyID_(PairingLink::keyID(link_.key())),
      candidates_(candidatesOf(link_)),
      transport_(std::move(transport)),
      clock_(clock) {}

VelmoRemoteClient::Transport VelmoRemoteClient::urlSessionTransport(const asio::any_io_executor& executor, Clock& clock) {
  auto session = std::make_shared<URLSession>(executor, clock);
  return [session](URLRequest request) { return exchange(session, std::move(request)); };
}

// Tries the candidates one at a time until an outcome settles the operation. A reply lost on its
// way counts as unreachable, so the next candidate may be sent the same operation again, with the
// same args but a new request id.
template <typename T>
asio::awaitable<T> VelmoRemoteClient::call(RemoteOp op, RemoteArgs args, std::chrono::seconds extraTime) {
  const std::size_t n = candidates_.size();
  std::vector<std::size_t> order;
  // Rotates the list to begin at preferred_: with three candidates and preferred_ 2 the order is
  // 2, 0, 1. With no candidates the loop does not run, so there is no division by zero.
  for (std::size_t i = 0; i < n; ++i) order.push_back((preferred_ + i) % n);
  // race takes args and order by reference; both live in this frame, which waits until race and
  // its children have ended.
  if (op == RemoteOp::hello && n >= 2) co_return co_await race<T>(op, args, order);

  if (order.empty()) throw ClientError::unreachable();
  bool rejectedSeen = false;
  for (const std::size_t candidate : order) {
    // Stops between attempts, so that a cancelled caller does not cause a request to the next
    // candidate.
    if (isCancelled(co_await asio::this_coro::cancellation_state)) throwAborted();
    Outcome<T> outcome = co_await attempt<T>(candidate, op, args, extraTime);
    using Kind = typename Outcome<T>::Kind;
    switch (outcome.kind) {
      case Kind::result:
        co_return std::move(*outcome.value);
      case Kind::remote:
        throw ClientError::remote(std::move(outcome.code));
      // The hub itself replied, though with nothing usable, so this ends the call at once instead
      // of trying another address.
      case Kind::malformed:
        throw ClientError::rejected();
      case Kind::rejected:
        rejectedSeen = true;
        break;
      case Kind::unreachable:
      // attempt does not return this kind; only race's timer does.
      case Kind::stagger:
        break;
    }
  }
  // One rejection outweighs any number of silent hosts: rejected followed by unreachable ends as
  // rejected, because something did reply.
  throw rejectedSeen ? ClientError::rejected() : ClientError::unreachable();
}

// Overlaps attempts on the candidates and takes the first outcome that settles the operation. The
// children only add reports to the group; this coroutine alone reads them, starts further
// candidates and picks the result. Before it returns or throws it cancels the children and waits
// for them, since attempts use `this` and hold a reference to args.
template <typename T>
asio::awaitable<T> VelmoRemoteClient::race(RemoteOp op, const RemoteArgs& args, const std::vector<std::size_t>& order) {
  using Kind = typename Outcome<T>::Kind;
  // An attempt or a stagger timer, spawned on the executor and cancelled through its signal.
  struct Child {
    asio::cancellation_signal signal;
    bool done = false;
    // Set once the signal has been emitted, so the closing loop, which may pass here several
    // times, signals a child only once.
    bool cancelled = false;
  };
  struct Report {
    std::exception_ptr error;
    Outcome<T> outcome;
  };
  // The children and their reports in the order they finish; shared with the completion handlers.
  struct Group {
    Group(const asio::any_io_executor& executor, Clock& clock) : wake(executor, clock) {}
    std::list<Child> children;  // addresses stay put for the signals
    std::deque<Report> reports;
    // Counts attempts and timers whose completion handler has not run yet, unlike inFlight below,
    // which counts attempts only.
    std::size_t running = 0;
    // Used as a condition variable: a waiter sleeps without a deadline until a handler cancels the
    // wait. Both loops look at the group's state before they sleep, so a report that came in
    // meanwhile is not missed.
    Timer wake;  // woken by every report
  };
  if (isCancelled(co_await asio::this_coro::cancellation_state)) throwAborted();
  const auto group = std::make_shared<Group>(executor_, clock_);

  // The handler holds its own share of the group, which also keeps the `child` it refers to alive.
  // The child is listed and counted before its task is spawned, so the handler finds both in
  // place.
  auto spawn = [this, &group](asio::awaitable<Outcome<T>> task) {
    Child& child = group->children.emplace_back();
    ++group->running;
    asio::co_spawn(executor_, std::move(task),
                   asio::bind_cancellation_slot(child.signal.slot(), [group, &child](std::exception_ptr error, Outcome<T> outcome) {
                     child.done = true;
                     --group->running;
                     group->reports.push_back(Report{error, std::move(outcome)});
                     group->wake.cancel();
                   }));
  };
  auto staggerTimer = [](asio::any_io_executor executor, Clock& clock) -> asio::awaitable<Outcome<T>> {
    Timer timer(executor, clock);
    // A cancelled timer ends with an error. race cancels its children only after its main loop,
    // when reports are no longer read, so this error does not fail the race.
    if (!co_await timer.waitFor(stagger)) throwAborted();
    co_return Outcome<T>{Kind::stagger, std::nullopt, {}};
  };
  // An attempt on the candidate at `position` and, when another candidate remains, its timer.
  auto launch = [&](std::size_t position) {
    spawn(attempt<T>(order[position], op, args, 0s));
    // With three candidates that stay silent, attempts start at 0, 300 and 600 ms; the third
    // starts no timer because nothing is left to launch.
    if (position + 1 < order.size()) spawn(staggerTimer(executor_, clock_));
  };

  launch(0);
  std::size_t next = 1, inFlight = 1;
  bool rejectedSeen = false, cancelled = false;
  std::optional<T> won;
  std::exception_ptr failure;
  // A function rather than a value, because rejectedSeen can still change until the last attempt
  // has failed.
  const auto allFailed = [&] {
    return std::make_exception_ptr(rejectedSeen ? ClientError::rejected() : ClientError::unreachable());
  };
  while (!won && !failure) {
    if (group->reports.empty()) {
      // With no report queued and no child running, nothing could end the wait below.
      if (group->running == 0) {
        failure = allFailed();
      } else if (isCancelled(co_await asio::this_coro::cancellation_state)) {
        cancelled = true;
        break;
      } else {
        co_await group->wake.waitUntil(Clock::time_point::max());
      }
      continue;
    }
    Report report = std::move(group->reports.front());
    group->reports.pop_front();
    // An exception ends the race without trying the rest, as it does in call; an oversized
    // request, for one, arrives this way.
    if (report.error) {
      failure = report.error;
      continue;
    }
    switch (report.outcome.kind) {
      case Kind::result:
        won = std::move(report.outcome.value);
        break;
      case Kind::remote:
        failure = std::make_exception_ptr(ClientError::remote(std::move(report.outcome.code)));
        break;
      case Kind::malformed:
        failure = std::make_exception_ptr(ClientError::rejected());
        break;
      case Kind::rejected:
        rejectedSeen = true;
        [[fallthrough]];
      case Kind::unreachable:
        // A failed attempt makes way for the next candidate at once instead of leaving it to the
        // timer.
        --inFlight;
        if (next < order.size()) {
          launch(next++);
          ++inFlight;
        } else if (inFlight == 0) {
          failure = allFailed();
        }
        break;
      case Kind::stagger:
        // A timer can go off after failures have already started the last candidate; next is then
        // past the end and nothing is launched.
        if (next < order.size() && inFlight > 0) {
          launch(next++);
          ++inFlight;
        }
        break;
    }
  }

  // Nothing outlives the race: every child still running is cancelled, and all are awaited.
  for (;;) {
    for (Child& child : group->children) {
      if (child.done || std::exchange(child.cancelled, true)) continue;
      child.signal.emit(asio::cancellation_type::terminal);
    }
    if (group->running == 0) break;
    if (isCancelled(co_await asio::this_coro::cancellation_state)) {
      // The caller's cancellation would end every wait at once; the children end in moments.
      cancelled = true;
      // Clears the cancelled state so that the wait below sleeps again instead of spinning;
      // `cancelled` remembers it for the throw after the loop.
      co_await asio::this_coro::reset_cancellation_state();
    }
    co_await group->wake.waitUntil(Clock::time_point::max());
  }
  // Cancellation comes first: a caller cancelled while the children wind down gets
  // operation_aborted even if a result was won.
  if (cancelled) throwAborted();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*won);
}

// Trouble with one candidate comes back as an Outcome, so that the caller can go on to the next.
// Cancellation and an oversized request are thrown instead, which ends the whole operation.
template <typename T>
asio::awaitable<VelmoRemoteClient::Outcome<T>> VelmoRemoteClient::attempt(std::size_t candidate, RemoteOp op,
                                                                          const RemoteArgs& args,
                                                                          std::chrono::seconds extraTime) {
  using Kind = typename Outcome<T>::Kind;
  // Made anew for each attempt and given to openResponse below, which ties the reply to this very
  // request.
  const std::string rid = SecureRandom::uuidString(true);
  const auto ts = std::chrono::floor<std::chrono::seconds>(clock_.date().time_since_epoch()).count();
  const RemoteRequest request(op, ts, rid, args);

  const std::optional<std::string> url =
      URLComponents{"http", candidates_[candidate], link_.port(), std::string(path)}.string();
  if (!url) co_return Outcome<T>{Kind::unreachable, std::nullopt, {}};
  Sealed::Bytes sealed;
  try {
    sealed = Sealed::sealRequest(request, link_.key());
  } catch (...) {
    co_return Outcome<T>{Kind::unreachable, std::nullopt, {}};
  }
  // Measured after sealing, as the limit applies to the bytes sent; a request of exactly
  // maxSealedBytes still goes out.
  if (sealed.size() > maxSealedBytes) throw ClientError::remote("too_large");

  // The time-out is 5 seconds plus the operation's own: a poll that waits 25 seconds gets 30.
  URLRequest http{"POST",
                  *url,
                  {{std::string(keyHeader), keyID_}, {"Content-Type", "application/octet-stream"}},
                  std::move(sealed),
                  silenceLimit + extraTime};
  if (isCancelled(co_await asio::this_coro::cancellation_state)) throwAborted();
  std::optional<URLResponse> response;
  try {
    response = co_await transport_(std::move(http));
  } catch (...) {
  }
  if (!response) {
    // Asked here and not in the handler above, since C++ allows no co_await inside a catch block.
    // Without it a cancelled exchange would pass for an unreachable host.
    if (isCancelled(co_await asio::this_coro::cancellation_state)) throwAborted();
    co_return Outcome<T>{Kind::unreachable, std::nullopt, {}};
  }
  // The body is not opened and preferred_ stays as it was.
  if (response->status != 200) co_return Outcome<T>{Kind::rejected, std::nullopt, {}};

  std::optional<RemoteResponse<T>> reply;
  try {
    const Sealed::Bytes plain = Sealed::openResponse(response->body, link_.key(), rid);
    reply = RemoteResponse<T>::fromJSON(VelmoJSON::parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size())));
  } catch (...) {
    co_return Outcome<T>{Kind::rejected, std::nullopt, {}};
  }
  // Any reply that is really the hub's moves the start of the next call, a refusal too.
  preferred_ = candidate;
  if (reply->ok && reply->result) co_return Outcome<T>{Kind::result, std::move(reply->result), {}};
  if (!reply->ok && reply->error) co_return Outcome<T>{Kind::remote, std::nullopt, std::move(*reply->error)};
  co_return Outcome<T>{Kind::malformed, std::nullopt, {}};
}

namespace {

// A wait of 40 becomes 25 and one of -3 becomes 0.
std::int64_t clampedWait(std::int64_t wait) {
  return std::clamp<std::int64_t>(wait, 0, VelmoRemoteClient::maxPollWaitSeconds);
}

}  // namespace

asio::awaitable<RemoteHello> VelmoRemoteClient::hello() { co_return co_await call<RemoteHello>(RemoteOp::hello, {}, 0s); }

asio::awaitable<std::vector<VelmoRequest>> VelmoRemoteClient::list(std::optional<VelmoRequest::State> state) {
  RemoteArgs args;
  if (state) args.state = std::string(rawValue(*state));
  RemoteList listed = co_await call<RemoteList>(RemoteOp::list, std::move(args), 0s);
  co_return std::move(listed.requests);
}

asio::awaitable<VelmoRequest> VelmoRemoteClient::answer(std::string id, VelmoAnswer answer) {
  RemoteArgs args;
  args.id = std::move(id);
  args.answer = std::move(answer);
  RemoteAnswered answered = co_await call<RemoteAnswered>(RemoteOp::answer, std::move(args), 0s);
  co_return std::move(answered.request);
}

asio::awaitable<RemotePoll> VelmoRemoteClient::poll(std::int64_t cursor, std::int64_t wait) {
  RemoteArgs args;
  args.cursor = cursor;
  // The clamped value is used twice, as the wait asked of the hub and as extra time, so the client
  // does not give up while the hub may still hold the reply.
  args.wait = clampedWait(wait);
  co_return co_await call<RemotePoll>(RemoteOp::poll, std::move(args), std::chrono::seconds(*args.wait));
}

asio::awaitable<RemotePoll> VelmoRemoteClient::pollWithMessages(std::int64_t cursor, std::int64_t wait,
                                                                std::int64_t messages) {
  RemoteArgs args;
  args.cursor = cursor;
  args.wait = clampedWait(wait);
  args.messages = messages;
  co_return co_await call<RemotePoll>(RemoteOp::poll, std::move(args), std::chrono::seconds(*args.wait));
}

asio::awaitable<RemoteConversations> VelmoRemoteClient::listConversations() {
  co_return co_await call<RemoteConversations>(RemoteOp::conversations, {}, 0s);
}

asio::awaitable<Conversation> VelmoRemoteClient::readConversation(std::string agent, std::string sessionID) {
  RemoteArgs args;
  args.agent = std::move(agent);
  args.sessionID = std::move(sessionID);
  RemoteConversation read = co_await call<RemoteConversation>(RemoteOp::conversation, std::move(args), 0s);
  co_return std::move(read.conversation);
}

asio::awaitable<SendStatus> VelmoRemoteClient::sendMessage(std::string agent, std::string sessionID, std::string text,
                                                           std::string clientID,
                                                           std::vector<std::vector<std::uint8_t>> images) {
  RemoteArgs args;
  args.agent = std::move(agent);
  args.sessionID = std::move(sessionID);
  args.text = std::move(text);
  args.clientID = std::move(clientID);
  // Leaves 10 seconds of silence for plain text and 35 with images.
  const auto extraTime = images.empty() ? 5s : 30s;
  if (!images.empty()) args.images = std::move(images);
  const RemoteSent sent = co_await call<RemoteSent>(RemoteOp::send, std::move(args), extraTime);
  co_return sent.status;
}

asio::awaitable<bool> VelmoRemoteClient::forgetConversation(std::string agent, std::string sessionID) {
  RemoteArgs args;
  args.agent = std::move(agent);
  args.sessionID = std::move(sessionID);
  const RemoteForgotten forgotten = co_await call<RemoteForgotten>(RemoteOp::forget, std::move(args), 0s);
  co_return forgotten.forgotten;
}

asio::awaitable<RemoteLiveTokensAck> VelmoRemoteClient::sendLiveTokens(LiveTokens tokens) {
  RemoteArgs args;
  args.liveTokens = std::move(tokens);
  co_return co_await call<RemoteLiveTokensAck>(RemoteOp::liveTokens, std::move(args), 0s);
}

asio::awaitable<std::optional<Date>> VelmoRemoteClient::markConversationRead(std::string agent, std::string sessionID,
                                                                              Date upTo) {
  RemoteArgs args;
  args.agent = std::move(agent);
  args.sessionID = std::move(sessionID);
  args.upTo = upTo;
  const RemoteMarkedRead marked = co_await call<RemoteMarkedRead>(RemoteOp::markRead, std::move(args), 0s);
  co_return marked.lastReadAt;
}

// The prompt and start id travel in the same text and clientID fields that sendMessage uses.
asio::awaitable<RemoteStarted> VelmoRemoteClient::startConversation(std::string agent, std::string folder,
                                                                    std::string prompt, std::string startID) {
  RemoteArgs args;
  args.agent = std::move(agent);
  args.folder = std::move(folder);
  args.text = std::move(prompt);
  args.clientID = std::move(startID);
  // The hub waits for the terminal to open, up to 15 seconds.
  co_return co_await call<RemoteStarted>(RemoteOp::start, std::move(args), 15s);
}

}  // namespace velmo
