#pragma once
// POST /v1/start and GET /v1/start/options: the phone's starts, from the cloud bridge or a local
// caller, handed to the agent starter, and what the phone may start.

#include "Platform/HTTP/Request.h"
#include "Platform/HTTP/Response.h"
#include "Platform/HTTP/Router.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string_view>

namespace velmo {

class AgentStarter;

namespace StartRoutes {

inline constexpr std::size_t maxBodyBytes = 65'536;

// The status of a refusal's {"error": code}: 403 for a start that is off or a folder that is not
// allowed, 429 for the rate limit, 502 for a terminal that could not be opened, else 400.
int status(std::string_view code) noexcept;

// A body that is too long or does not decode is 400 {"error":"invalid_args"}. The channel is
// "icloud" when the query's `via` is exactly that, else "local".
boost::asio::awaitable<HTTP::Response> start(const HTTP::Request& request, AgentStarter& starter);

void add(HTTP::Router& router, AgentStarter& starter);

}  // namespace StartRoutes
}  // namespace velmo
