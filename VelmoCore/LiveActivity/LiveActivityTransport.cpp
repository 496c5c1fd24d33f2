/*
 * Forwards a whole push to the implementation's own send(), and gives the stand-by transports
 * their immediate answer.
 */
#include "VelmoCore/LiveActivity/LiveActivityTransport.h"

namespace velmo {

boost::asio::awaitable<LiveActivityPushResult> LiveActivityTransport::send(LiveActivityPush push) {
  // Taken first, while the push is still whole, since the next line moves parts out of it.
  const LiveActivityPushKind kind = push.kind();
  co_return co_await send(std::move(push.deviceToken), std::move(push.payload), kind);
}

boost::asio::awaitable<LiveActivityPushResult> StandbyTransport::send(std::string, std::vector<std::uint8_t>,
                                                                      LiveActivityPushKind) {
  co_return LiveActivityPushResult::notConfigured();
}

}  // namespace velmo
