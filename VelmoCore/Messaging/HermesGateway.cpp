/*
 * Each call on the client builds a fresh Operation and hands it both to a step coroutine and to
 * withDeadline(). The step runs the attach command, checks its output and the address, opens the
 * socket and exchanges numbered requests. The Operation is the state the two sides share: the step
 * puts its child process and socket there, and the deadline ends whichever exists. The static
 * functions at the end judge the output and the replies, and turn whatever does not fit into a
 * GatewayError.
 */
#include "VelmoCore/Messaging/HermesGateway.h"

#include "Platform/Process/ChildProcess.h"
#include "Platform/Time/Timer.h"
#include "Platform/WebSocket/WebSocket.h"
#include "VelmoCore/Start/AgentBinaries.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Crypto/SecureRandom.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <utility>

namespace velmo {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using json = nlohmann::json;
using GatewayError = HermesGateway::GatewayError;

namespace {

const GatewayError timedOut("timed out");

fs::path systemUserHome(const EnvironmentMap& environment) {
  // The user database comes first, so a changed HOME does not move the search; HOME counts only
  // when the database gives no folder, and "/" is the last resort.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  const auto home = environment.find("HOME");
  return home == environment.end() ? fs::path("/") : fs::path(home->second);
}

// What the deadline ends: the attach while it runs, then the connection.
struct Operation {
  std::optional<ChildProcess> attach;
  std::shared_ptr<WebSocket> socket;
  bool expired = false;

  void expire() noexcept {
    // The flag covers the moments when there is neither a process nor a socket to end: the step
    // finds it at its next stillRunning() and throws.
    expired = true;
    if (attach) attach->terminate();
    if (socket) socket->close(WebSocket::normalClosure);
  }
  void stillRunning() const {
    if (expired) throw timedOut;
  }
};

// Runs the attach command; its output is read and its exit awaited, both under the deadline.
asio::awaitable<HermesGateway::Attachment> attach(fs::path executable, std::shared_ptr<Operation> operation) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  operation->stillRunning();
  const std::vector<std::string> arguments(std::begin(HermesGateway::attachArguments),
                                           std::end(HermesGateway::attachArguments));
  // The process lives in the operation rather than in this coroutine, so that expire() can end it
  // while the output or the exit is awaited.
  operation->attach.emplace(executor, executable, arguments);
  const std::string output = co_await operation->attach->readOutput();
  const int status = co_await operation->attach->exitStatus();
  // Once the exit status is known there is nothing left to terminate, so a later expire() concerns
  // the socket alone.
  operation->attach.reset();
  if (status != 0) throw GatewayError("hermes gateway attach exited " + std::to_string(status));
  co_return HermesGateway::parseAttachment(output);
}

// Attaches and opens the connection. No connection is tried to a gateway elsewhere.
asio::awaitable<std::shared_ptr<WebSocket>> connect(fs::path executable, std::shared_ptr<Operation> operation) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const HermesGateway::Attachment attachment = co_await attach(executable, operation);
  const WebSocketURL url = HermesGateway::gatewayURL(attachment.url);
  // An attach that still exits with 0 after the deadline gets this far. The socket does not exist
  // yet, so expire() could not close it; without this check a connection would be opened that
  // nobody waits for.
  operation->stillRunning();
  // Stored in the operation before connecting, so that the deadline can also close a connection
  // that is still being set up.
  operation->socket = std::make_shared<WebSocket>(
      executor, WebSocket::Options{.protocols = attachment.protocols,
                                   .maxMessageBytes = HermesGateway::maxMessageBytes,
                                   // The gateway is on this computer: another user's server there gets no message.
                                   .ownPeerOnly = true});
  co_await operation->socket->connect(url);
  co_return operation->socket;
}

// Closes the connection with 1000 however the calls end.
struct Closing {
  std::shared_ptr<WebSocket> socket;
  ~Closing() { socket->close(WebSocket::normalClosure); }
};

// One request; the reply is the first message that answers its id. `counter` is the
// connection's: the first request has the id 1.
asio::awaitable<json> call(WebSocket& socket, std::int64_t& counter, std::string method, json params) {
  const std::int64_t id = ++counter;
  const json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
  co_await socket.send(VelmoJSON::encode(request));
  // Messages that are not JSON or carry another id are passed over: while request 2 waits, a late
  // message with id 1 or a notification without an id changes nothing. The loop has no limit of
  // its own; it ends with the reply or when receive() throws.
  for (;;) {
    const WebSocket::Message message = co_await socket.receive();
    std::optional<json> parsed = VelmoJSON::tryParse(message.data);
    if (parsed && HermesGateway::isReplyTo(*parsed, id)) co_return std::move(*parsed);
  }
}

asio::awaitable<std::vector<HermesSessionInfo>> listing(fs::path executable, std::shared_ptr<Operation> operation,
                                                        std::int64_t limit) {
  // Named first: GCC 12 releases a co_await result used to initialise an aggregate once too often.
  const std::shared_ptr<WebSocket> socket = co_await connect(std::move(executable), operation);
  // Declared after the socket is connected, so it closes the connection on a normal return and
  // when a call or the reading of its reply throws.
  const Closing connection{socket};
  std::int64_t counter = 0;
  json params = {{"limit", limit}};
  const json reply = co_await call(*connection.socket, counter, "session.list", std::move(params));
  co_return HermesGateway::sessions(reply);
}

asio::awaitable<std::string> submitting(fs::path executable, std::shared_ptr<Operation> operation,
                                        std::string sessionID, std::string text) {
  const std::shared_ptr<WebSocket> socket = co_await connect(std::move(executable), operation);
  const Closing connection{socket};
  std::int64_t counter = 0;
  json resume = {{"session_id", sessionID}};
  const json resumed = co_await call(*connection.socket, counter, "session.resume", std::move(resume));
  // A refused resume throws here, before the prompt is sent, so the text never goes to a session
  // that the gateway did not take up.
  HermesGateway::checkResumed(resumed);
  json prompt = {{"session_id", sessionID}, {"submission_id", SecureRandom::uuidString(false)}, {"text", text}};
  const json submitted = co_await call(*connection.socket, counter, "prompt.submit", std::move(prompt));
  co_return HermesGateway::status(submitted);
}

// Runs the step as a task of its own against the deadline, counted in whole milliseconds. The
// first to finish decides; a step past the deadline is ended (its attach asked to end, its
// connection closed) and finishes on its own.
template <typename Result>
asio::awaitable<Result> withDeadline(Clock& clock, double timeout, std::shared_ptr<Operation> operation,
                                     asio::awaitable<Result> step) {
  // Shared by the waiting coroutine and the completion handler: after a timeout the waiter is gone
  // while the step still finishes, and its handler must find this state alive.
  struct Race {
    Race(const asio::any_io_executor& executor, Clock& clock) : timer(executor, clock) {}
    Timer timer;
    bool done = false;
    std::exception_ptr error;
    std::optional<Result> value;
  };
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const auto race = std::make_shared<Race>(executor, clock);
  asio::co_spawn(executor, std::move(step), [race](std::exception_ptr error, Result value) {
    race->done = true;
    race->error = error;
    // When the step threw, the value passed in is only a placeholder, so it is kept only without
    // an error.
    if (!error) race->value.emplace(std::move(value));
    // Wakes the waiter early; it then sees that the step is done and does not take the ended wait
    // for a timeout.
    race->timer.cancel();
  });
  // The default of 15 seconds becomes 15000 ms. The cast cuts off fractions, so 0.0015 seconds
  // becomes 1 ms.
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeout));
  bool passed = true;
  // A step that is already done has cancelled the timer before any wait began, so waiting is
  // skipped here instead of relying on that cancel.
  if (!race->done) passed = co_await race->timer.waitFor(span);
  // Whether the step is done decides, not how the wait ended: a result that arrives together with
  // the deadline is still returned.
  if (!race->done) {
    operation->expire();
    // A caller that went away ends the operation as well.
    if (!passed) throw boost::system::system_error(asio::error::operation_aborted);
    throw timedOut;
  }
  if (race->error) std::rethrow_exception(race->error);
  co_return std::move(*race->value);
}

}  // namespace

HermesGateway::HermesGateway(fs::path executable, double timeout, Clock& clock)
    : executable_(std::move(executable)), timeout_(timeout), clock_(clock) {}

std::optional<fs::path> HermesGateway::locate(const EnvironmentMap& environment) {
  return locate(environment, systemUserHome(environment));
}

std::optional<fs::path> HermesGateway::locate(const EnvironmentMap& environment, const fs::path& userHome) {
  return AgentBinaries::locate(ConversationAgent::hermes, environment, userHome);
}

std::unique_ptr<HermesGateway> HermesGateway::local(const EnvironmentMap& environment) {
  std::optional<fs::path> executable = locate(environment);
  // No executable means no client, which callers must expect as a null pointer; with one, the
  // operations get the hub's 15 seconds and the system clock.
  if (!executable) return nullptr;
  return std::make_unique<HermesGateway>(std::move(*executable), hubTimeout);
}

asio::awaitable<std::vector<HermesSessionInfo>> HermesGateway::listSessions(std::int64_t limit) {
  auto operation = std::make_shared<Operation>();
  // The step does not start when it is created but when withDeadline() spawns it. It takes the
  // path and the operation by value, since after a timeout it can outlive this call.
  co_return co_await withDeadline(clock_, timeout_, operation, listing(executable_, operation, limit));
}

asio::awaitable<std::string> HermesGateway::submit(std::string sessionID, std::string text) {
  auto operation = std::make_shared<Operation>();
  co_return co_await withDeadline(clock_, timeout_, operation,
                                  submitting(executable_, operation, std::move(sessionID), std::move(text)));
}

HermesGateway::Attachment HermesGateway::parseAttachment(std::string_view output) {
  const GatewayError unreadable("unreadable attach output");
  const std::optional<json> parsed = VelmoJSON::tryParse(output);
  if (!parsed || !parsed->is_object()) throw unreadable;
  const json* url = VelmoJSON::member(*parsed, "url");
  const json* protocols = VelmoJSON::member(*parsed, "protocols");
  const json* state = parsed->contains("state") ? VelmoJSON::member(*parsed, "state") : nullptr;
  if (!url || !url->is_string() || !protocols || !protocols->is_array() || protocols->empty()) throw unreadable;
  if (state && !state->is_string()) throw unreadable;
  Attachment attachment{url->get<std::string>(), {}, std::nullopt};
  // One element that is not a string spoils the whole output; protocols are not dropped singly, as
  // the connection offers the list as given.
  for (const json& protocol : *protocols) {
    if (!protocol.is_string()) throw unreadable;
    attachment.protocols.push_back(protocol.get<std::string>());
  }
  if (state) attachment.state = state->get<std::string>();
  // Output without a "state" passes, as does "ready"; a value such as "starting" is refused even
  // when the address is good.
  if (attachment.state && *attachment.state != "ready") throw GatewayError("gateway not ready");
  return attachment;
}

WebSocketURL HermesGateway::gatewayURL(std::string_view url) {
  static constexpr std::array<std::string_view, 3> loopback = {"127.0.0.1", "localhost", "::1"};
  const std::optional<WebSocketURL> parsed = WebSocketURL::parse(url);
  if (!parsed || (parsed->scheme != "ws" && parsed->scheme != "wss") ||
      std::find(loopback.begin(), loopback.end(), parsed->host) == loopback.end()) {
    throw GatewayError("the gateway is not on this Mac");
  }
  return *parsed;
}

bool HermesGateway::isReplyTo(const json& message, std::int64_t id) noexcept {
  if (!message.is_object()) return false;
  const json* value = VelmoJSON::member(message, "id");
  // The id must be a number: for request 1 the string "1" does not match. An error message with a
  // null id answers no request either, so call() goes on waiting.
  if (!value || !value->is_number()) return false;
  const std::optional<std::int64_t> number = VelmoJSON::asInt(*value);
  return number && *number == id;
}

std::vector<HermesSessionInfo> HermesGateway::sessions(const json& reply) {
  const GatewayError none("no sessions in the reply");
  const json* result = reply.is_object() ? VelmoJSON::member(reply, "result") : nullptr;
  // An error reply to "session.list" has no "result" object and so ends here with the same text as
  // a malformed one.
  if (!result || !result->is_object()) throw none;
  const json* list = VelmoJSON::member(*result, "sessions");
  if (!list || !list->is_array()) throw none;
  std::vector<HermesSessionInfo> out;
  for (const json& session : *list) {
    // An element that is not an object fails the whole list, while an object without a string id
    // is only left out. A missing or non-text title keeps the session, without a title.
    if (!session.is_object()) throw none;
    const std::optional<std::string> id = VelmoJSON::stringValue(session, "session_id");
    if (!id) continue;
    out.push_back(HermesSessionInfo{*id, VelmoJSON::stringValue(session, "title")});
  }
  return out;
}

void HermesGateway::checkResumed(const json& reply) {
  if (reply.is_object() && reply.contains("error")) throw GatewayError("session.resume refused");
}

std::string HermesGateway::status(const json& reply) {
  // The error member is looked at first, so a reply that holds both "error" and "result" counts as
  // refused.
  if (reply.is_object() && reply.contains("error")) throw GatewayError("prompt.submit refused");
  const json* result = reply.is_object() ? VelmoJSON::member(reply, "result") : nullptr;
  if (result && result->is_object()) {
    if (std::optional<std::string> status = VelmoJSON::stringValue(*result, "status")) return *status;
  }
  throw GatewayError("no status in the reply");
}

}  // namespace velmo
