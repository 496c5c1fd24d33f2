/*
 * Turns agent polls and phone messages into calls on the conversation services, and each outcome
 * into a status and JSON body. A listen takes one of two paths: claude suspends in the store until
 * a message, a timeout or a cancel, while another accepted agent gets what is queued at once,
 * without waiting. A send hands the decoded fields to the sender and maps a refusal's code to a
 * status. Bodies that are too long and bodies that do not decode get the same invalid_args reply.
 */
#include "hub/MessagingRoutes.h"

#include "hub/HubLimits.h"
#include "hub/JSONResponse.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/Messaging/MessageSender.h"
#include "VelmoCore/Remote/RemoteGate.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationErrorCode.h"
#include "VelmoShared/Conversations/ConversationRequests.h"
#include "VelmoShared/Conversations/ListenWake.h"
#include "VelmoShared/Remote/RemoteResponse.h"
#include "VelmoShared/Remote/RemoteResults.h"
#include "VelmoShared/Conversations/MessagingSettings.h"
#include "VelmoShared/Text/ASCII.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmo::MessagingRoutes {
namespace {

using Outcome = ConversationStore::ListenOutcome;

HTTP::Response invalidArgs() { return errorReply(RemoteErrorCode::invalidArgs, 400); }
HTTP::Response noContent() { return HTTP::Response(204); }

template <typename Record>
std::optional<Record> decoded(const std::string& body) {
  // Parsing and fromJSON share one try, so a DecodeError from either becomes an empty result; an
  // exception of another type passes on to the caller.
  try {
    return Record::fromJSON(VelmoJSON::parse(body));
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

// A code not named here falls to 400, so a new refusal code that needs another status must be
// added to this list.
int statusOf(std::string_view code) {
  if (code == ConversationErrorCode::notAllowed) return 403;
  if (code == ConversationErrorCode::notListening) return 409;
  if (code == ConversationErrorCode::sendFailed) return 502;
  return 400;
}

}  // namespace

std::chrono::seconds listenWait(std::optional<std::string_view> wait) {
  const std::chrono::seconds longest(ListenWake::maxWaitSeconds);
  // An absent wait and one that does not read as an integer both end as nullopt, so one check
  // below serves both.
  const std::optional<std::int64_t> seconds = wait ? Text::integer<std::int64_t>(*wait) : std::nullopt;
  if (!seconds) return longest;
  // Zero and negative numbers land here too: "-5" gives 1 s, while "30" passes on and gives 30 s.
  if (*seconds < 2) return std::chrono::seconds(1);
  return std::min(std::chrono::seconds(*seconds), longest);
}

boost::asio::awaitable<HTTP::Response> listen(const HTTP::Request& request, const ConversationServices& services) {
  const std::optional<std::string> agent = request.parameter("agent");
  // Claude is accepted by name because it alone takes the waiting path; any other agent must have
  // next-stop delivery. The null check comes first, since the rest dereferences the name.
  if (!agent || (*agent != ConversationAgent::claude &&
                 ConversationAgent::delivery(*agent) != MessageDelivery::nextStop)) {
    co_return invalidArgs();
  }
  const std::optional<ListenRequest> body = decoded<ListenRequest>(request.body);
  if (!body || !ConversationMessage::isValidSessionID(body->sessionID)) co_return invalidArgs();

  // This path never waits: wait, rearm, leaving and listenerID are not looked at.
  if (*agent != ConversationAgent::claude) {
    // Checked before the store is asked, so an agent that is not allowed takes nothing from its
    // queue and gets the same 204 as one with no messages.
    if (!services.messaging().isAllowed(*agent)) co_return noContent();
    const std::vector<std::string> messages = services.store.takeQueued(*agent, body->sessionID);
    if (messages.empty()) co_return noContent();
    co_return encodedWith([&messages] { return nlohmann::json{{"messages", messages}}; }, 200);
  }
  // An absent or false value goes on to listen. Without a listenerID there is nothing to remove,
  // and the reply is still 204.
  if (body->leaving == true) {
    if (body->listenerID) services.store.leave(*agent, body->sessionID, *body->listenerID);
    co_return noContent();
  }
  const std::chrono::seconds wait = listenWait(request.queryValue("wait"));
  const bool rearm = request.queryValue("rearm") == "1";
  // The coroutine suspends here for up to the whole wait, so the services behind the reference
  // must stay alive until it resumes.
  const Outcome outcome = co_await services.store.listen(*agent, body->sessionID, wait, body->listenerID);
  switch (outcome.kind) {
    case Outcome::Kind::message:
      co_return encodedWith([&outcome] { return nlohmann::json{{"text", outcome.text}}; }, 200);
    case Outcome::Kind::timedOut:
      if (rearm) co_return json("{\"rearm\":true}", 200);
      break;
    case Outcome::Kind::cancelled:
      break;
  }
  co_return noContent();
}

boost::asio::awaitable<HTTP::Response> send(const HTTP::Request& request, const ConversationServices& services) {
  std::optional<SendRequest> body = decoded<SendRequest>(request.body);
  if (!body) co_return invalidArgs();
  std::vector<std::vector<std::uint8_t>> images = std::move(body->images).value_or(std::vector<std::vector<std::uint8_t>>{});
  // The fields are moved out of the body, which must not be read after this call.
  const MessageSender::Outcome outcome =
      co_await services.sender.send(std::move(body->agent), std::move(body->sessionID), std::move(body->text),
                                    std::move(images), std::move(body->clientID));
  if (const auto* refused = std::get_if<MessageSender::Refused>(&outcome)) {
    co_return errorReply(refused->code, statusOf(refused->code));
  }
  // With Refused ruled out above, the outcome is read as a SendStatus; std::get would throw for
  // any other alternative.
  co_return encoded(RemoteSent{std::get<SendStatus>(outcome)}, 200);
}

void add(HTTP::Router& router, const ConversationServices& services) {
  const HTTP::BodyLimit listenLimit{HubLimits::maxBodyBytes, [](const HTTP::Request&) { return invalidArgs(); }};
  // The handler returns listen's awaitable unawaited, and an asio awaitable runs only once
  // awaited. The references it holds are to the router's request and to the copy of services
  // captured here, so both must outlive the coroutine.
  router.post("/v1/listen/:agent", [services](const HTTP::Request& r) { return listen(r, services); }, listenLimit);
  // A listen without an agent name is still this route's: it answers invalid_args.
  router.post("/v1/listen/", [services](const HTTP::Request& r) { return listen(r, services); }, listenLimit);
  // As much as the LAN gate takes: four images of 1.5 MB in Base64, with room for the rest.
  router.post("/v1/send", [services](const HTTP::Request& r) { return send(r, services); },
              HTTP::BodyLimit{RemoteGate::maxImageBodyBytes, [](const HTTP::Request&) { return invalidArgs(); }});
}

}  // namespace velmo::MessagingRoutes
