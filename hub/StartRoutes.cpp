/*
 * Passes a decoded start request to the agent starter and turns its outcome into a reply, and
 * separately reports the starter's options. A refusal keeps the starter's code as the error text,
 * and only the HTTP status is chosen here. Both handlers hold the starter by reference, so it must
 * outlive the router and any start still suspended.
 */
#include "hub/StartRoutes.h"

#include "hub/JSONResponse.h"
#include "VelmoCore/Start/AgentStarter.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Remote/RemoteResponse.h"
#include "VelmoShared/Start/StartErrorCode.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace velmo::StartRoutes {
namespace asio = boost::asio;

int status(std::string_view code) noexcept {
  if (code == StartErrorCode::disabled || code == StartErrorCode::folderNotAllowed) return 403;
  if (code == StartErrorCode::rateLimited) return 429;
  if (code == StartErrorCode::launchFailed) return 502;
  return 400;
}

asio::awaitable<HTTP::Response> start(const HTTP::Request& request, AgentStarter& starter) {
  std::optional<StartRequest> body;
  if (const auto value = VelmoJSON::tryParse(request.body)) {
    try {
      // On a DecodeError the body stays empty, so the single check below answers for bad JSON and
      // for a wrong shape.
      body = StartRequest::fromJSON(*value);
    } catch (const DecodeError&) {
    }
  }
  if (!body) co_return errorReply(RemoteErrorCode::invalidArgs, 400);
  std::string via = request.queryValue("via") == "icloud" ? "icloud" : "local";
  // The body is moved into the starter and must not be read afterwards.
  const AgentStarter::Outcome outcome = co_await starter.start(std::move(*body), std::move(via));
  if (const auto* refused = std::get_if<AgentStarter::Refused>(&outcome)) {
    co_return errorReply(refused->code, status(refused->code));
  }
  // Any outcome other than Refused is read as RemoteStarted; std::get would throw for a third
  // alternative.
  co_return encoded(std::get<RemoteStarted>(outcome), 200);
}

void add(HTTP::Router& router, AgentStarter& starter) {
  router.post(
      "/v1/start", [&starter](const HTTP::Request& request) { return start(request, starter); },
      HTTP::BodyLimit{maxBodyBytes,
                      [](const HTTP::Request&) { return errorReply(RemoteErrorCode::invalidArgs, 400); }});
  router.get("/v1/start/options", [&starter](const HTTP::Request&) -> asio::awaitable<HTTP::Response> {
    co_return encoded(starter.options(), 200);
  });
}

}  // namespace velmo::StartRoutes
