#pragma once
// What the bridge asks of the hub, one small interface per capability, so that each part of
// the bridge depends only on what it uses and any conformer can stand in for the HTTP one.
// Every requirement is awaited and may throw.

#include "VelmoShared/Cloud/SendPayload.h"
#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/LiveActivity/LiveTokens.h"
#include "VelmoShared/Remote/RemoteResults.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Start/StartPayload.h"
#include "VelmoShared/Start/StartRequest.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace velmo {

enum class HubAnswerOutcome { applied, notFound, alreadyResolved, invalid };

template <>
struct RawValues<HubAnswerOutcome> {
  static constexpr std::pair<HubAnswerOutcome, std::string_view> table[] = {
      {HubAnswerOutcome::applied, "applied"},
      {HubAnswerOutcome::notFound, "notFound"},
      {HubAnswerOutcome::alreadyResolved, "alreadyResolved"},
      {HubAnswerOutcome::invalid, "invalid"},
  };
};

// The hub's error code for a message or start it would not carry out.
struct HubRefused {
  std::string code;
  bool operator==(const HubRefused&) const = default;
};

struct HubSendOutcome {
  std::variant<RemoteSent, HubRefused> value;

  static HubSendOutcome sent(RemoteSent sent) { return {std::move(sent)}; }
  static HubSendOutcome refused(std::string code) { return {HubRefused{std::move(code)}}; }

  bool operator==(const HubSendOutcome&) const = default;
};

struct HubStartOutcome {
  std::variant<RemoteStarted, HubRefused> value;

  static HubStartOutcome started(RemoteStarted started) { return {std::move(started)}; }
  static HubStartOutcome refused(std::string code) { return {HubRefused{std::move(code)}}; }

  bool operator==(const HubStartOutcome&) const = default;
};

class HubAnswerer {
 public:
  virtual ~HubAnswerer() = default;
  virtual boost::asio::awaitable<HubAnswerOutcome> answer(std::string id, VelmoAnswer answer) = 0;
};

class HubMessenger {
 public:
  virtual ~HubMessenger() = default;
  virtual boost::asio::awaitable<HubSendOutcome> send(SendPayload payload) = 0;
  // By default only a message without images goes: with images it is refused "send_failed"
  // unsent.
  virtual boost::asio::awaitable<HubSendOutcome> send(SendPayload payload, std::vector<Sealed::Bytes> images);
};

class HubLiveTokens {
 public:
  virtual ~HubLiveTokens() = default;
  virtual boost::asio::awaitable<RemoteLiveTokensAck> liveTokens(std::string keyID, LiveTokens tokens) = 0;
};

class HubStarter {
 public:
  virtual ~HubStarter() = default;
  virtual boost::asio::awaitable<HubStartOutcome> start(StartPayload payload) = 0;
};

class HubForgetter {
 public:
  virtual ~HubForgetter() = default;
  // True when the hub forgot it, false when it did not know it.
  virtual boost::asio::awaitable<bool> forget(std::string agent, std::string sessionID) = 0;
};

class HubTestSender {
 public:
  virtual ~HubTestSender() = default;
  virtual boost::asio::awaitable<VelmoRequest> sendTest(std::string keyID) = 0;
};

class HubOnboarding {
 public:
  virtual ~HubOnboarding() = default;
  virtual boost::asio::awaitable<VelmoRequest> sendDemo(std::string keyID) = 0;
  // Each phone's key id and when the hub last saw it.
  virtual boost::asio::awaitable<std::map<std::string, Date>> presence() = 0;
};

}  // namespace velmo
