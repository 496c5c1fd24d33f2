#pragma once
// The eleven sealed LAN operations mapped onto the hub's services: each checks the arguments its
// op reads, calls the service, and encodes the response envelope that the gate then seals.
// Failures are answered in band with an error code. Runs on the hub's loop, inside the gate.

#include "Platform/Time/Clock.h"
#include "VelmoCore/Remote/RemoteServices.h"
#include "VelmoCore/RequestStore/RequestEvent.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Remote/RemoteRequest.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmo {

class RequestStore;

class RemoteOperations {
 public:
  // The longest a poll may wait for something new.
  static constexpr std::int64_t maxPollWaitSeconds = 25;

  // `relay` is read afresh at every hello; none leaves the relay settings out of it. The store
  // and the services must outlive the operations.
  RemoteOperations(RequestStore& store, std::string macName, std::optional<std::string> macID, std::string version,
                   std::function<RelaySettings()> relay, RemoteServices services = {});

  // The encoded response for the phone with this key id (already admitted by the gate); nothing
  // only when the response cannot be encoded.
  boost::asio::awaitable<std::optional<std::string>> perform(RemoteRequest request, std::string keyID);

  // The request events after the cursor, waiting up to `wait` for the first of: a request event,
  // a conversation change past `seen`, the end of the wait. Neither wait outlives the call.
  static boost::asio::awaitable<RequestEventPage> racePoll(RequestStore& store, std::int64_t cursor,
                                                           Clock::duration wait,
                                                           RemoteServices::Conversations& conversations,
                                                           std::int64_t seen);

 private:
  using Response = std::optional<std::string>;

  boost::asio::awaitable<Response> hello() const;
  Response list(const RemoteArgs& args, const std::string& keyID) const;
  Response answer(const RemoteArgs& args, const std::string& keyID);
  boost::asio::awaitable<Response> poll(const RemoteArgs& args, const std::string& keyID);
  boost::asio::awaitable<Response> conversations();
  boost::asio::awaitable<Response> conversation(const RemoteArgs& args);
  boost::asio::awaitable<Response> send(RemoteArgs args);
  boost::asio::awaitable<Response> forget(const RemoteArgs& args);
  boost::asio::awaitable<Response> liveTokens(const RemoteArgs& args, const std::string& keyID);
  boost::asio::awaitable<Response> markRead(const RemoteArgs& args);
  boost::asio::awaitable<Response> start(RemoteArgs args);
  MessagingSettings messagingSettings() const;

  RequestStore& store_;
  std::string macName_;
  std::optional<std::string> macID_;
  std::string version_;
  std::function<RelaySettings()> relay_;
  RemoteServices services_;
};

}  // namespace velmo
