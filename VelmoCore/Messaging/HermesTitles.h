#pragma once
// The titles that the Hermes gateway gives its sessions, read at most once a minute and put into
// the conversations of Hermes sessions when a phone asks for the list of conversations.
//
// One object on the hub's loop; calls may interleave while the gateway is asked, and those that
// come meanwhile get the previous titles at once rather than asking again.

#include "Platform/Time/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velmo {

class ConversationStore;
class HermesGatewayClient;

class HermesTitles {
 public:
  // Session id to title.
  using Table = std::map<std::string, std::string, std::less<>>;

  static constexpr std::chrono::seconds cacheLifetime{60};
  // Sessions asked for at each read.
  static constexpr std::int64_t listLimit = 50;

  // Without a gateway there are no titles. The gateway and the clock must outlive the cache.
  HermesTitles(HermesGatewayClient* gateway, Clock& clock);

  // The titles of the last successful read, trimmed, blank ones left out. The gateway is asked
  // when the last attempt, successful or not, is 60 seconds old. Never fails.
  boost::asio::awaitable<Table> titles();
  // Hands the titles to the store's Hermes conversations; asks nothing while it holds none.
  // Never fails.
  boost::asio::awaitable<void> refresh(ConversationStore& store);

 private:
  HermesGatewayClient* gateway_;
  Clock& clock_;
  Table cached_;
  // The last attempt, on the boot timeline.
  std::optional<Clock::time_point> readAt_;
};

}  // namespace velmo
