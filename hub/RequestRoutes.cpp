/*
 * Serves approval requests from the request store and phone sightings from the presence record, as
 * JSON. Each handler is a plain function that decodes its input, makes its store or sender call
 * and maps an empty result or a StoreError to an error reply; a wrapper turns it into the
 * coroutine the router takes. The registered handlers keep references to the store and the
 * presence, which must outlive them.
 */
#include "hub/RequestRoutes.h"

#include "hub/HubLimits.h"
#include "hub/JSONResponse.h"
#include "VelmoCore/Relay/PhonePresence.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoCore/RequestStore/TestRequests.h"
#include "VelmoShared/Remote/RemoteResponse.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace velmo::RequestRoutes {
namespace {

constexpr std::string_view unknownState = "unknown_state";
constexpr std::string_view invalidRequest = "invalid_request";

HTTP::Response invalidAnswer() { return errorReply(RemoteErrorCode::invalidAnswer, 400); }

// The record of a body, or none when it is not JSON or does not decode.
template <typename Record>
std::optional<Record> decoded(const std::string& body) {
  // tryParse gives an empty value for bad JSON, so the catch below is there for JSON of the wrong
  // shape.
  const std::optional<nlohmann::json> value = VelmoJSON::tryParse(body);
  if (!value) return std::nullopt;
  try {
    return Record::fromJSON(*value);
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

// Shared by test and demo: both senders return an empty value when there is no card to show, which
// becomes a 404.
HTTP::Response card(const std::optional<VelmoRequest>& sent) {
  if (!sent) return notFound();
  return encoded(*sent, 200);
}

// At most maxBodyBytes of body; a longer or unreadable one is answered with `failure`.
HTTP::BodyLimit upToTheLimit(HTTP::Response (*failure)()) {
  // The function pointer is copied into the lambda, so the limit depends on nothing local to this
  // call.
  return HTTP::BodyLimit{HubLimits::maxBodyBytes, [failure](const HTTP::Request&) { return failure(); }};
}

HTTP::Response invalidTestRequest() { return errorReply(invalidRequest, 400); }

// The routes do not suspend: each answers from one call on a store of the hub's loop.
template <typename Answer>
HTTP::Handler synchronous(Answer answer) {
  // The coroutine reaches the answer through the closure, not through a copy in its own frame, so
  // the stored handler must stay alive until the coroutine ends.
  return [answer = std::move(answer)](const HTTP::Request& request) -> boost::asio::awaitable<HTTP::Response> {
    co_return answer(request);
  };
}

}  // namespace

HTTP::Response list(const HTTP::Request& request, const RequestStore& store) {
  // Left empty, the state filters nothing and the whole store is listed.
  std::optional<VelmoRequest::State> state;
  if (const std::optional<std::string> raw = request.queryValue("state")) {
    state = fromRawValue<VelmoRequest::State>(*raw);
    // An unknown state is refused rather than dropped, since dropping it would list every request
    // instead.
    if (!state) return errorReply(unknownState, 400);
  }
  // One request at a time: thousands of waiting requests never stand in memory as one JSON tree.
  std::string body = "[";
  // The text is built in full before a reply exists, so an exception halfway discards the partial
  // list and the caller gets only the error.
  try {
    store.forEach(state, [&body](const VelmoRequest& r) {
      // The opening bracket makes the size 1, so a larger size means an element is already there.
      // Two requests grow the body as "[", "[{a}", "[{a},{b}"; none at all ends as "[]".
      if (body.size() > 1) body += ',';
      body += VelmoJSON::encode(r.toJSON());
    });
  } catch (const std::exception&) {
    return encodingFailed();
  }
  body += ']';
  return json(std::move(body), 200);
}

HTTP::Response answer(const HTTP::Request& request, RequestStore& store) {
  const std::optional<std::string> id = request.parameter("id");
  if (!id) return invalidAnswer();
  const std::optional<VelmoAnswer> sent = decoded<VelmoAnswer>(request.body);
  if (!sent) return invalidAnswer();
  // Only an exact channel name counts; any other value answers without one.
  std::optional<VelmoAnswer::Channel> via;
  if (const std::optional<std::string> raw = request.queryValue("via")) via = fromRawValue<VelmoAnswer::Channel>(*raw);
  try {
    return encoded(store.answer(*id, *sent, via), 200);
  } catch (const StoreError& error) {
    switch (error.code()) {
      case StoreError::Code::notFound:
        return notFound();
      case StoreError::Code::alreadyResolved:
        return errorReply(RemoteErrorCode::alreadyResolved, 409);
      // Leaves the switch for the return at the end, which any other standard exception reaches
      // too.
      case StoreError::Code::invalidAnswer:
        break;
    }
  } catch (const std::exception&) {
  }
  return invalidAnswer();
}

HTTP::Response test(const HTTP::Request& request, const Services& services) {
  const std::optional<TestNotificationRequest> body = decoded<TestNotificationRequest>(request.body);
  if (!body) return invalidTestRequest();
  // macName must hold a callable, since calling an empty std::function throws.
  const std::string macName = services.macName();
  return card(TestNotification::send(services.store, body->keyID, services.pairings, macName));
}

HTTP::Response demo(const HTTP::Request& request, const Services& services) {
  const std::optional<TestNotificationRequest> body = decoded<TestNotificationRequest>(request.body);
  if (!body) return invalidTestRequest();
  return card(DemoRequest::send(services.store, body->keyID, services.pairings));
}

HTTP::Response presence(const PhonePresence& presence) {
  const PhonePresence::Map seen = presence.all();
  return encodedWith(
      [&seen] {
        // Starts as an explicit object because a default json value is null, and no sightings must
        // encode as {}.
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [keyID, date] : seen) out[keyID] = VelmoJSON::formatDate(date);
        return out;
      },
      200);
}

void add(HTTP::Router& router, const Services& services) {
  // Binds to the store itself, so the lambdas below do not refer to the services parameter, which
  // may be gone once add returns.
  RequestStore& store = services.store;
  router.get("/v1/requests", synchronous([&store](const HTTP::Request& r) { return list(r, store); }));
  // One handler is copied into both registrations below, which keeps the two paths answering
  // alike.
  const auto answering = synchronous([&store](const HTTP::Request& r) { return answer(r, store); });
  router.post("/v1/requests/:id/answer", answering, upToTheLimit(invalidAnswer));
  // An empty id is still the answer route's: it answers invalid_answer.
  router.post("/v1/requests//answer", answering, upToTheLimit(invalidAnswer));
  // Capturing services by value copies the pairings and macName, but its store and presence
  // members are references and still point at the caller's objects.
  router.post("/v1/test", synchronous([services](const HTTP::Request& r) { return test(r, services); }),
              upToTheLimit(invalidTestRequest));
  router.post("/v1/demo", synchronous([services](const HTTP::Request& r) { return demo(r, services); }),
              upToTheLimit(invalidTestRequest));
  const PhonePresence& phones = services.presence;
  router.get("/v1/presence", synchronous([&phones](const HTTP::Request&) { return presence(phones); }));
}

}  // namespace velmo::RequestRoutes
