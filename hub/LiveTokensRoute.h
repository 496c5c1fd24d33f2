#pragma once
// POST /v1/live-tokens: a paired phone's live-activity push tokens, which the menu-bar app's
// cloud bridge found in the cloud, handed to the live-activity pusher.

#include "Platform/HTTP/Request.h"
#include "Platform/HTTP/Response.h"
#include "Platform/HTTP/Router.h"
#include "VelmoShared/Pairing/PairingStore.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>

namespace velmo {

class LiveTokenSink;

namespace LiveTokensRoute {

inline constexpr std::size_t maxBodyBytes = 16'384;

// In this order: a body that is too long or does not decode, then tokens that are not well
// formed, are 400 {"error":"invalid_args"}; no sink is 404 {"error":"unknown_op"}; a key id
// without a pairing key is 404 {"error":"not_found"}; else 200 with the sink's answer.
boost::asio::awaitable<HTTP::Response> handle(const HTTP::Request& request, LiveTokenSink* sink,
                                              const PairingStore& pairings);

void add(HTTP::Router& router, LiveTokenSink* sink, PairingStore pairings);

}  // namespace LiveTokensRoute
}  // namespace velmo
