/*
 * Turns each hub capability into one HTTP request and maps the reply to an outcome, a decoded body
 * or an AnswerError. Apart from forget(), which assembles its own request, the calls go through
 * build() for the token and the URL, add a JSON body where they have one, and await the shared
 * session. Ids are checked before build(), so a bad one is reported as invalidID even when there
 * is no token either. Which statuses count as results differs from call to call, so the tables
 * must not be merged.
 */
#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"

#include "VelmoBridgeCore/Hub/HubResponses.h"
#include "Platform/URLSession/URLSession.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationErrorCode.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Conversations/ConversationRequests.h"
#include "VelmoShared/Pairing/PairingLink.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace asio = boost::asio;
namespace J = VelmoJSON;
using namespace std::chrono_literals;

// The fallback for a messenger that does not override the image form: a message with images is
// refused whole rather than sent without them, and one without images goes to the plain send().
asio::awaitable<HubSendOutcome> HubMessenger::send(SendPayload payload, std::vector<Sealed::Bytes> images) {
  if (!images.empty()) co_return HubSendOutcome::refused(std::string(ConversationErrorCode::sendFailed));
  HubSendOutcome outcome = co_await send(std::move(payload));
  co_return outcome;
}

// The text leaves out the number; whoever needs the actual status reads statusCode.
const char* HTTPHubAnswerer::AnswerError::what() const noexcept {
  switch (kind) {
    case Case::noToken:
      return "no hub token";
    case Case::invalidID:
      return "invalid id";
    case Case::status:
      break;
  }
  return "unexpected hub status";
}

HTTPHubAnswerer::Refusal HTTPHubAnswerer::Refusal::fromJSON(const nlohmann::json& value) {
  J::requireObject(value, "refusal");
  return Refusal{J::requiredString(value, "error")};
}

HTTPHubAnswerer::HTTPHubAnswerer(const asio::any_io_executor& executor, HubEndpoint endpoint,
                                 std::optional<VelmoAnswer::Channel> via, Clock& clock)
    : endpoint_(std::move(endpoint)), via_(via), session_(std::make_shared<URLSession>(executor, clock)) {}

HTTPHubAnswerer HTTPHubAnswerer::local(const asio::any_io_executor& executor, const EnvironmentMap& environment,
                                       std::optional<VelmoAnswer::Channel> via, Clock& clock) {
  return HTTPHubAnswerer(executor, HubEndpoint::local(environment), via, clock);
}

// Throws noToken before it tries the URL, and invalidID when the endpoint cannot make a request
// from the path. The token is fetched on each call rather than kept, so a changed one is used from
// the next request on.
URLRequest HTTPHubAnswerer::build(std::string method, std::string path, std::optional<std::string> query,
                                  std::chrono::milliseconds timeout) const {
  const std::optional<std::string> token = endpoint_.token();
  if (!token) throw AnswerError::noToken();
  std::optional<URLRequest> request = endpoint_.request(std::move(method), std::move(path), std::move(query), timeout, *token);
  if (!request) throw AnswerError::invalidID();
  return std::move(*request);
}

asio::awaitable<HubAnswerOutcome> HTTPHubAnswerer::answer(std::string id, VelmoAnswer answer) {
  // The id is joined into the path below without encoding, so this check has to come first.
  if (!AlertSchema::isValidRequestID(id)) throw AnswerError::invalidID();
  std::optional<std::string> query;
  if (via_) query = "via=" + std::string(rawValue(*via_));
  URLRequest request = build("POST", "/v1/requests/" + id + "/answer", std::move(query), 15s);
  setJSONBody(request, answer.toJSON());
  const URLResponse response = co_await session_->data(std::move(request));
  // Four statuses are results for the caller: a 409, for example, gives alreadyResolved. Anything
  // else throws, so a 500 arrives as an AnswerError with statusCode 500.
  switch (response.status) {
    case 200:
      co_return HubAnswerOutcome::applied;
    case 404:
      co_return HubAnswerOutcome::notFound;
    case 409:
      co_return HubAnswerOutcome::alreadyResolved;
    case 400:
      co_return HubAnswerOutcome::invalid;
    default:
      throw AnswerError::status(response.status);
  }
}

// Not a coroutine itself: it hands back the awaitable of the image form, where an empty list means
// a message of text alone.
asio::awaitable<HubSendOutcome> HTTPHubAnswerer::send(SendPayload payload) {
  return send(std::move(payload), {});
}

asio::awaitable<HubSendOutcome> HTTPHubAnswerer::send(SendPayload payload, std::vector<Sealed::Bytes> images) {
  SendRequest body{.agent = std::move(payload.agent),
                   .sessionID = std::move(payload.sessionID),
                   .text = std::move(payload.text),
                   .clientID = std::move(payload.rid),
                   .images = std::nullopt};
  // Left unset for an empty list, which also picks the time-out below: no images wait 15 seconds,
  // one or more wait 30.
  if (!images.empty()) body.images = std::move(images);
  // Images take longer to hand over than a line of text.
  URLRequest request = build("POST", "/v1/send", std::nullopt, body.images ? 30s : 15s);
  setJSONBody(request, body.toJSON());
  const URLResponse response = co_await session_->data(std::move(request));
  if (response.status == 200) co_return HubSendOutcome::sent(RemoteSent::fromJSON(parsedBody(response)));
  // A 4xx or 5xx with an error code in its body is a refusal, so a 503 with a code is an outcome
  // here, unlike in start(). Without a code, or with a status such as 302, the call throws.
  if (response.status >= 400 && response.status <= 599) {
    if (std::optional<std::string> code = errorCode(response)) co_return HubSendOutcome::refused(std::move(*code));
  }
  throw AnswerError::status(response.status);
}

// The key ID travels in the body, not the path, but is still checked before the token is read.
// Only a 200 is decoded; there is no refused outcome, so each other status throws.
asio::awaitable<RemoteLiveTokensAck> HTTPHubAnswerer::liveTokens(std::string keyID, LiveTokens tokens) {
  if (!PairingLink::isKeyID(keyID)) throw AnswerError::invalidID();
  URLRequest request = build("POST", "/v1/live-tokens", std::nullopt, 15s);
  setJSONBody(request, LiveTokensUpload{std::move(keyID), std::move(tokens)}.toJSON());
  const URLResponse response = co_await session_->data(std::move(request));
  if (response.status != 200) throw AnswerError::status(response.status);
  co_return RemoteLiveTokensAck::fromJSON(parsedBody(response));
}

asio::awaitable<HubStartOutcome> HTTPHubAnswerer::start(StartPayload payload) {
  // The query is fixed for starts and does not follow via_, which answer() uses.
  URLRequest request = build("POST", "/v1/start", "via=icloud", 30s);
  setJSONBody(request, StartRequest{.agent = std::move(payload.agent),
                                    .folder = std::move(payload.folder),
                                    .prompt = std::move(payload.prompt),
                                    .startID = std::move(payload.rid)}
                           .toJSON());
  const URLResponse response = co_await session_->data(std::move(request));
  if (response.status == 200) co_return HubStartOutcome::started(RemoteStarted::fromJSON(parsedBody(response)));
  // Only the starter's own refusals are outcomes; a failed launch (5xx) is the hub's failure.
  if (response.status >= 400 && response.status <= 499) {
    // Stays empty when the 4xx body does not decode. The call then falls through to the
    // AnswerError below, so the caller sees the status, such as 404, instead of a DecodeError.
    std::optional<Refusal> refusal;
    try {
      refusal = Refusal::fromJSON(parsedBody(response));
    } catch (const DecodeError&) {
    }
    if (refusal) co_return HubStartOutcome::refused(std::move(refusal->error));
  }
  throw AnswerError::status(response.status);
}

// Gives true for a 200 and false for a 404, so a conversation the hub does not find is a result
// and not an error.
asio::awaitable<bool> HTTPHubAnswerer::forget(std::string agent, std::string sessionID) {
  if (!ConversationAgent::isReadable(agent) || !ConversationMessage::isValidSessionID(sessionID)) {
    throw AnswerError::invalidID();
  }
  const std::optional<std::string> token = endpoint_.token();
  if (!token) throw AnswerError::noToken();
  // Both ids become path segments and are encoded one by one, before the slashes between them are
  // added. If either cannot be encoded, nothing is sent.
  const std::optional<std::string> agentSegment = percentEncodedSegment(agent);
  const std::optional<std::string> sessionSegment = percentEncodedSegment(sessionID);
  if (!agentSegment || !sessionSegment) throw AnswerError::invalidID();
  std::optional<URLRequest> request =
      endpoint_.request("DELETE", "/v1/conversations/" + *agentSegment + "/" + *sessionSegment, std::nullopt, 15s, *token);
  if (!request) throw AnswerError::invalidID();
  const URLResponse response = co_await session_->data(std::move(*request));
  if (response.status == 200) co_return true;
  if (response.status == 404) co_return false;
  throw AnswerError::status(response.status);
}

// Shared by sendTest() and sendDemo(), which differ only in the path. The reply is the request the
// hub made, decoded strictly from a 200.
asio::awaitable<VelmoRequest> HTTPHubAnswerer::testRequest(std::string path, std::string keyID) {
  if (!PairingLink::isKeyID(keyID)) throw AnswerError::invalidID();
  URLRequest request = build("POST", std::move(path), std::nullopt, 15s);
  setJSONBody(request, nlohmann::json{{"keyID", std::move(keyID)}});
  const URLResponse response = co_await session_->data(std::move(request));
  if (response.status != 200) throw AnswerError::status(response.status);
  co_return VelmoRequest::fromJSON(parsedBody(response));
}

asio::awaitable<VelmoRequest> HTTPHubAnswerer::sendTest(std::string keyID) {
  return testRequest("/v1/test", std::move(keyID));
}

asio::awaitable<VelmoRequest> HTTPHubAnswerer::sendDemo(std::string keyID) {
  return testRequest("/v1/demo", std::move(keyID));
}

asio::awaitable<std::map<std::string, Date>> HTTPHubAnswerer::presence() {
  // This read gets 5 seconds, less than the 15 or 30 of the calls that hand something over.
  const URLResponse response = co_await session_->data(build("GET", "/v1/presence", std::nullopt, 5s));
  if (response.status != 200) throw AnswerError::status(response.status);
  // Kept in a named local because items() refers to it for the whole loop; a temporary would be
  // gone by then.
  const nlohmann::json value = parsedBody(response);
  J::requireObject(value, "presence");
  std::map<std::string, Date> out;
  // One entry that is not a text or not a date fails the whole call, so the caller gets a complete
  // map or an exception, never a partial one. An empty object gives an empty map.
  for (const auto& [keyID, seen] : value.items()) {
    if (!seen.is_string()) throw DecodeError("presence: a date is not a text");
    const std::optional<Date> date = J::parseDate(seen.get<std::string>());
    if (!date) throw DecodeError("presence: not a date");
    out.emplace(keyID, *date);
  }
  co_return out;
}

}  // namespace velmo
