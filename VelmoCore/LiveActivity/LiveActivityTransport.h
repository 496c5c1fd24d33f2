#pragma once
// The way a live-activity push leaves the hub. The direct APNs transport implements it, and so
// can a fake in tests; the stand-by transports never send. An implementation may be shared
// between tasks: send() is awaited from the pusher's task while other work goes on, and it
// never throws.

#include "VelmoShared/LiveActivity/LiveActivityPush.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace velmo {

class LiveActivityTransport {
 public:
  virtual ~LiveActivityTransport() = default;

  // Whether this transport can send at all.
  virtual bool isAvailable() const = 0;
  // One push to a device token (lower-case hex) with the body bytes.
  virtual boost::asio::awaitable<LiveActivityPushResult> send(std::string token, std::vector<std::uint8_t> payload,
                                                              LiveActivityPushKind kind) = 0;

  // The push's kind from its event and priority, then send() above. Implementations that
  // declare their own send() bring this one in with `using LiveActivityTransport::send;`.
  boost::asio::awaitable<LiveActivityPushResult> send(LiveActivityPush push);
};

// A transport that cannot push: unavailable, and every push is `notConfigured` at once.
class StandbyTransport : public LiveActivityTransport {
 public:
  using LiveActivityTransport::send;
  bool isAvailable() const final { return false; }
  boost::asio::awaitable<LiveActivityPushResult> send(std::string token, std::vector<std::uint8_t> payload,
                                                      LiveActivityPushKind kind) final;
};

// What the hub uses whenever pushing is off.
class NoTransport final : public StandbyTransport {};

// A second stand-by; nothing selects it.
class RelayTransport final : public StandbyTransport {};

}  // namespace velmo
