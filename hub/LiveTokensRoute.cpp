/*
 * Checks an upload of push tokens step by step and passes it to the sink, whose acknowledgement
 * becomes the reply. Nothing reaches the sink until the body, the tokens and the pairing have all
 * passed.
 */
#include "hub/LiveTokensRoute.h"

#include "hub/JSONResponse.h"
#include "VelmoCore/Remote/LiveTokenSink.h"
#include "VelmoShared/Remote/RemoteResponse.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace velmo::LiveTokensRoute {

boost::asio::awaitable<HTTP::Response> handle(const HTTP::Request& request, LiveTokenSink* sink,
                                              const PairingStore& pairings) {
  std::optional<LiveTokensUpload> upload;
  // Text that is not JSON and JSON of the wrong shape both leave upload empty, so one check below
  // answers for both.
  if (const auto body = VelmoJSON::tryParse(request.body)) {
    try {
      upload = LiveTokensUpload::fromJSON(*body);
    } catch (const DecodeError&) {
    }
  }
  if (!upload || !upload->tokens.isWellFormed()) co_return errorReply(RemoteErrorCode::invalidArgs, 400);
  if (!sink) co_return errorReply(RemoteErrorCode::unknownOp, 404);
  if (!pairings.key(upload->keyID)) co_return errorReply(RemoteErrorCode::notFound, 404);
  // The upload is moved from here, so nothing after this line may read it.
  const RemoteLiveTokensAck ack = co_await sink->accept(std::move(upload->keyID), std::move(upload->tokens));
  co_return encoded(ack, 200);
}

// The closure owns the pairing store that handle() takes by reference, so it must live until the
// coroutine ends.
void add(HTTP::Router& router, LiveTokenSink* sink, PairingStore pairings) {
  router.post(
      "/v1/live-tokens",
      [sink, pairings = std::move(pairings)](const HTTP::Request& request) { return handle(request, sink, pairings); },
      HTTP::BodyLimit{maxBodyBytes,
                      [](const HTTP::Request&) { return errorReply(RemoteErrorCode::invalidArgs, 400); }});
}

}  // namespace velmo::LiveTokensRoute
