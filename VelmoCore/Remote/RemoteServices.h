#pragma once
// The hub services the sealed LAN operations reach beyond the request store. Each is optional:
// an operation whose service the hub runs without answers "unknown_op", so a service joins the
// LAN link by being handed in at start-up. The hub's own services implement these interfaces,
// directly or through a thin adapter; they belong to the hub's loop and outlive the gate.

#include "Platform/Time/Clock.h"
#include "VelmoCore/Remote/LiveTokenSink.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Conversations/MessagingSettings.h"
#include "VelmoShared/Conversations/SendStatus.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmo {

class AgentStarter;

struct RemoteServices {
  // The conversation store.
  class Conversations {
   public:
    virtual ~Conversations() = default;
    // The change counter: 0 when made, raised on every change.
    virtual std::int64_t version() const = 0;
    virtual boost::asio::awaitable<std::optional<Conversation>> get(std::string agent, std::string sessionID) = 0;
    // Prunes, then every conversation, newest first.
    virtual boost::asio::awaitable<std::vector<Conversation>> list() = 0;
    // True when there was one to remove.
    virtual boost::asio::awaitable<bool> forget(std::string agent, std::string sessionID) = 0;
    // The read mark that results, if any.
    virtual boost::asio::awaitable<std::optional<Date>> markRead(std::string agent, std::string sessionID,
                                                                 Date upTo) = 0;
    // Returns once version() is above `after`, the timeout has passed, or the awaiting coroutine
    // is cancelled, whichever comes first.
    virtual boost::asio::awaitable<void> waitForChange(std::int64_t after, Clock::duration timeout) = 0;
  };

  // The message sender: delivers the phone's messages into agent sessions.
  class Sender {
   public:
    using Refused = SendRefused;
    // Sent with its status, or refused with an error code.
    using Outcome = SendOutcome;

    virtual ~Sender() = default;
    virtual boost::asio::awaitable<Outcome> send(std::string agent, std::string sessionID, std::string text,
                                                 std::vector<std::vector<std::uint8_t>> images,
                                                 std::optional<std::string> clientID) = 0;
  };

  // The session titles of the Hermes gateway, put into the conversation store on request.
  class Titles {
   public:
    virtual ~Titles() = default;
    virtual boost::asio::awaitable<void> refresh() = 0;
  };

  Conversations* conversations = nullptr;
  Sender* sender = nullptr;
  Titles* titles = nullptr;
  // Read afresh for every conversation answer; none allows nothing.
  std::function<MessagingSettings()> messaging;
  LiveTokenSink* liveTokens = nullptr;
  // Without it "start" answers "unknown_op" and hello offers no start options.
  AgentStarter* starter = nullptr;
};

}  // namespace velmo
