/*
 * Decodes a posted turn or activity record, hands it to ConversationHooks together with the store,
 * and reports whether it was taken. Each route has a single refusal, shared by its handler and its
 * body limit, so a caller gets the same reply for a body that is too long, unreadable or refused.
 * The handlers are coroutines only in form: they await nothing. They hold the store by reference,
 * so it must outlive the router.
 */
#include "hub/PostedRoutes.h"

#include "hub/HubLimits.h"
#include "hub/JSONResponse.h"
#include "VelmoCore/Conversations/PostedRecords.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Remote/RemoteResponse.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace velmo::PostedRoutes {
namespace {

constexpr std::string_view invalidMessage = "invalid_message";

// The body read as the record; none when it is not JSON or not such a record.
template <typename Record>
std::optional<Record> decoded(const HTTP::Request& request) {
  // tryParse reports bad JSON as an empty value, so only fromJSON needs the catch below.
  const std::optional<nlohmann::json> value = VelmoJSON::tryParse(request.body);
  if (!value) return std::nullopt;
  try {
    return Record::fromJSON(*value);
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

HTTP::Response refusedMessage() { return errorReply(invalidMessage, 400); }
HTTP::Response refusedActivity() { return errorReply(RemoteErrorCode::invalidArgs, 400); }

}  // namespace

HTTP::Response message(const HTTP::Request& request, ConversationStore& store) {
  const auto posted = decoded<ConversationHooks::Posted>(request);
  // The order matters: record runs only on a body that decoded.
  if (!posted || !ConversationHooks::record(*posted, store)) return refusedMessage();
  return json("{\"ok\":true}", 200);
}

HTTP::Response activity(const HTTP::Request& request, ConversationStore& store) {
  const auto posted = decoded<ConversationHooks::PostedActivity>(request);
  // Empty stands for both an undecoded body and a refused record, while false is a success that
  // changed nothing. The check below must therefore test for presence, not for the value.
  const std::optional<bool> changed = posted ? ConversationHooks::apply(*posted, store) : std::nullopt;
  if (!changed) return refusedActivity();
  return json(*changed ? "{\"ok\":true,\"changed\":true}" : "{\"ok\":true,\"changed\":false}", 200);
}

void add(HTTP::Router& router, ConversationStore& store) {
  router.post(
      "/v1/messages",
      [&store](const HTTP::Request& request) -> boost::asio::awaitable<HTTP::Response> {
        co_return message(request, store);
      },
      HTTP::BodyLimit{HubLimits::maxBodyBytes, [](const HTTP::Request&) { return refusedMessage(); }});
  router.post(
      "/v1/activity",
      [&store](const HTTP::Request& request) -> boost::asio::awaitable<HTTP::Response> {
        co_return activity(request, store);
      },
      HTTP::BodyLimit{activityBodyLimit, [](const HTTP::Request&) { return refusedActivity(); }});
}

}  // namespace velmo::PostedRoutes
