#pragma once
// Where the phone's live-activity push tokens go: the live-activity pusher. The LAN gate and the
// loopback live-tokens route hand it token sets they have already checked.

#include "VelmoShared/LiveActivity/LiveTokens.h"
#include "VelmoShared/Remote/RemoteResults.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace velmo {

class LiveTokenSink {
 public:
  virtual ~LiveTokenSink() = default;

  // Keeps the tokens when they are newer than what it holds for that phone; `push` says whether
  // this hub can push at all, not whether a push followed.
  virtual boost::asio::awaitable<RemoteLiveTokensAck> accept(std::string keyID, LiveTokens tokens) = 0;
};

}  // namespace velmo
