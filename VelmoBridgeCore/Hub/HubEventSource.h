#pragma once
// The bridge's one view of the local hub: its live event stream and a few reads. An
// implementation that only streams and lists pending requests is complete; the other reads
// have defaults.

#include "Platform/Time/Clock.h"
#include "VelmoBridgeCore/Concurrency/AsyncStream.h"
#include "VelmoBridgeCore/Hub/SSEParser.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Start/StartOptions.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

using SSEItemStream = AsyncStream<SSEItem>;

// What a follower of the stream waits before it connects again, after one failure after
// another; a connection that worked starts the ladder again.
inline constexpr std::array<Clock::duration, 8> reconnectDelays = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(250), std::chrono::milliseconds(500),
    std::chrono::seconds(1),        std::chrono::seconds(2),        std::chrono::seconds(4),
    std::chrono::seconds(8),        std::chrono::seconds(15)};

class HubEventSource {
 public:
  virtual ~HubEventSource() = default;

  // The event stream's items until it ends or fails; throws when it cannot be opened.
  virtual boost::asio::awaitable<SSEItemStream> connect() = 0;
  // In the hub's order. Throws.
  virtual boost::asio::awaitable<std::vector<VelmoRequest>> pendingRequests() = 0;
  // Every request the hub still holds; by default the pending ones. Throws.
  virtual boost::asio::awaitable<std::vector<VelmoRequest>> allRequests();
  // Absent when they cannot be had; by default absent. Never throws.
  virtual boost::asio::awaitable<std::optional<std::vector<Conversation>>> conversations();
  virtual boost::asio::awaitable<std::optional<Conversation>> conversation(std::string agent, std::string sessionID);
  virtual boost::asio::awaitable<std::optional<StartOptions>> startOptions();
};

extern template class AsyncStream<SSEItem>;

}  // namespace velmo
