#include "hub/ConversationRoutes.h"

#include "hub/JSONResponse.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoShared/Conversations/ConversationErrorCode.h"
#include "VelmoShared/Conversations/MessagingSettings.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace velmo::ConversationRoutes {
namespace {

HTTP::Response unknownConversation() { return errorReply(ConversationErrorCode::unknownConversation, 404); }

// The agent and session id of the path; none when either is empty.
std::optional<std::pair<std::string, std::string>> conversationOf(const HTTP::Request& request) {
  std::optional<std::string> agent = request.parameter("agent");
  std::optional<std::string> session = request.parameter("session");
  if (!agent || !session || agent->empty() || session->empty()) return std::nullopt;
  return std::pair{std::move(*agent), std::move(*session)};
}

// The routes do not suspend: each answers from calls on the store of the hub's loop.
template <typename Answer>
HTTP::Handler synchronous(Answer answer) {
  return [answer = std::move(answer)](const HTTP::Request& request) -> boost::asio::awaitable<HTTP::Response> {
    co_return answer(request);
  };
}

}  // namespace

HTTP::Response list(ConversationStore& store, const MessagingSettings& settings) {
  // Encoded one at a time, so the reply never stands in memory as one JSON tree.
  std::string body = "[";
  try {
    for (const Conversation& conversation : store.list(1)) {
      if (body.size() > 1) body += ',';
      body += VelmoJSON::encode(conversation.withMessaging(settings).toJSON());
    }
  } catch (const std::exception&) {
    return encodingFailed();
  }
  body += ']';
  return json(std::move(body), 200);
}

HTTP::Response get(const HTTP::Request& request, const ConversationServices& services) {
  const auto named = conversationOf(request);
  if (!named) return unknownConversation();
  const std::optional<Conversation> found = services.store.get(named->first, named->second);
  if (!found) return unknownConversation();
  return encoded(found->withMessaging(services.messaging()), 200);
}

HTTP::Response forget(const HTTP::Request& request, ConversationStore& store) {
  const auto named = conversationOf(request);
  if (!named || !store.forget(named->first, named->second)) return unknownConversation();
  return json("{\"ok\":true}", 200);
}

void add(HTTP::Router& router, const ConversationServices& services) {
  router.get("/v1/conversations", synchronous([services](const HTTP::Request&) {
               return list(services.store, services.messaging());
             }));
  const auto fetching = synchronous([services](const HTTP::Request& r) { return get(r, services); });
  const auto forgetting = synchronous([&store = services.store](const HTTP::Request& r) { return forget(r, store); });
  // An empty agent or session id is still these routes': it answers unknown_conversation.
  for (const char* pattern : {"/v1/conversations/:agent/:session", "/v1/conversations//:session",
                              "/v1/conversations/:agent/", "/v1/conversations//"}) {
    router.get(pattern, fetching);
    router.del(pattern, forgetting);
  }
}

}  // namespace velmo::ConversationRoutes
