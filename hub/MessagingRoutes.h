#pragma once
// The loopback routes that carry messages from the phone into agent sessions. `velmo listen`
// long-polls POST /v1/listen/:agent for the next phone message of its session (Claude Code), or
// takes the messages kept for its next stop (Codex, Cursor); the cloud bridge posts the phone's
// messages to POST /v1/send.

#include "hub/ConversationServices.h"
#include "Platform/HTTP/Request.h"
#include "Platform/HTTP/Response.h"
#include "Platform/HTTP/Router.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string_view>

namespace velmo::MessagingRoutes {

// The listen route's `wait`: a decimal integer below 2 waits 1 s, a larger one at most 86,100 s;
// absent or anything else waits 86,100 s.
std::chrono::seconds listenWait(std::optional<std::string_view> wait);

// POST /v1/listen/:agent?wait=N&rearm=1: 200 {"text":…} with a phone message, 200
// {"rearm":true} for a wait that ran out when the caller asked to re-arm, 200 {"messages":[…]}
// with a next-stop agent's kept messages, 204 for the rest, 400 {"error":"invalid_args"} for an
// agent that takes no listener, a body that does not read, or an invalid session id.
boost::asio::awaitable<HTTP::Response> listen(const HTTP::Request& request, const ConversationServices& services);

// POST /v1/send: 200 {"status":…} or the sender's refusal: 403 not_allowed, 409 not_listening,
// 502 send_failed, 400 for the others and for a body that does not read.
boost::asio::awaitable<HTTP::Response> send(const HTTP::Request& request, const ConversationServices& services);

// Registers the listen route, then the send route.
void add(HTTP::Router& router, const ConversationServices& services);

}  // namespace velmo::MessagingRoutes
