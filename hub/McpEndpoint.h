#pragma once
// POST /mcp: the hub as a Model Context Protocol server over HTTP, one JSON-RPC 2.0 message per
// POST. Two tools: `ask_user` puts a question on the user's phone and waits for the typed reply;
// `notify_user` posts a one-way notice. Both make ordinary requests in the request store, so
// they reach the phone, the menu and the event stream like the agents' hook requests. Nothing
// is kept between messages: a client that never sends initialize can still call the tools.

#include "Platform/HTTP/Request.h"
#include "Platform/HTTP/Response.h"
#include "Platform/HTTP/Router.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class RequestStore;

namespace MCP {

inline constexpr std::string_view latestProtocolVersion = "2025-06-18";
inline constexpr std::array<std::string_view, 3> supportedProtocolVersions = {"2024-11-05", "2025-03-26",
                                                                               "2025-06-18"};
inline constexpr std::chrono::seconds defaultAskTimeout{120};
inline constexpr std::chrono::seconds maxAskTimeout{3600};

// The `tools` array of tools/list: ask_user, then notify_user.
nlohmann::json toolDescriptions();

// How long ask_user waits for `timeout_seconds`: a JSON number held to 1...3600 seconds and
// cut to the millisecond; 120 seconds for anything else.
std::chrono::milliseconds askTimeout(const nlohmann::json* timeoutSeconds);
// "No answer within " + the timeout in seconds, integral ones without a fraction + " s".
std::string noAnswerText(std::chrono::milliseconds timeout);

// The reply to one JSON-RPC message, or none for a notification (a message without a usable
// id). Everything made in the store carries the agent "mcp:" + clientName. Never throws.
boost::asio::awaitable<std::optional<std::string>> handle(std::string jsonrpc, RequestStore& store,
                                                          std::string clientName);

// The route: 200 with the reply, 202 with no body for a notification, and 413
// {"error":"body_too_large"} for a body that cannot be collected within maxBodyBytes.
boost::asio::awaitable<HTTP::Response> route(const HTTP::Request& request, RequestStore& store);
HTTP::BodyLimit bodyLimit();

}  // namespace MCP
}  // namespace velmo
