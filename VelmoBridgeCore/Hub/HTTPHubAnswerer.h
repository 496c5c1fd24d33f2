#pragma once
// Every capability of the hub interfaces over the hub's loopback HTTP API. Each call checks
// its arguments before anything else (a bad id never reaches the hub), reads the token again,
// and maps the hub's status by the call's own table; a status outside it is an AnswerError.
// Refused messages and starts are outcomes, not errors.
//
// An answerer belongs to the executor it was made on (its URL session does); copies share the
// session.

#include "VelmoBridgeCore/Hub/HubAnswerer.h"
#include "VelmoBridgeCore/Hub/HubEndpoint.h"

#include "Platform/Time/Clock.h"

#include <boost/asio/any_io_executor.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace velmo {

class URLSession;

class HTTPHubAnswerer final : public HubAnswerer,
                              public HubMessenger,
                              public HubLiveTokens,
                              public HubStarter,
                              public HubForgetter,
                              public HubTestSender,
                              public HubOnboarding {
 public:
  struct AnswerError : std::exception {
    enum class Case { status, noToken, invalidID };

    static AnswerError status(int code) { return AnswerError(Case::status, code); }
    static AnswerError noToken() { return AnswerError(Case::noToken, 0); }
    static AnswerError invalidID() { return AnswerError(Case::invalidID, 0); }

    Case kind;
    int statusCode;  // the unexpected HTTP status of `status`, -1 without an HTTP response; else 0

    const char* what() const noexcept override;
    bool operator==(const AnswerError& other) const noexcept {
      return kind == other.kind && statusCode == other.statusCode;
    }

   private:
    AnswerError(Case kind, int statusCode) : kind(kind), statusCode(statusCode) {}
  };

  // The body of a refused start.
  struct Refusal {
    std::string error;
    // Strict: "error" must be a string.
    static Refusal fromJSON(const nlohmann::json& value);
  };

  // `via` is named to the hub with every answer; the clock counts the time-outs.
  HTTPHubAnswerer(const boost::asio::any_io_executor& executor, HubEndpoint endpoint,
                  std::optional<VelmoAnswer::Channel> via, Clock& clock = Clock::system());
  static HTTPHubAnswerer local(const boost::asio::any_io_executor& executor, const EnvironmentMap& environment,
                               std::optional<VelmoAnswer::Channel> via, Clock& clock = Clock::system());

  const std::optional<VelmoAnswer::Channel>& via() const noexcept { return via_; }

  boost::asio::awaitable<HubAnswerOutcome> answer(std::string id, VelmoAnswer answer) override;
  boost::asio::awaitable<HubSendOutcome> send(SendPayload payload) override;
  boost::asio::awaitable<HubSendOutcome> send(SendPayload payload, std::vector<Sealed::Bytes> images) override;
  boost::asio::awaitable<RemoteLiveTokensAck> liveTokens(std::string keyID, LiveTokens tokens) override;
  boost::asio::awaitable<HubStartOutcome> start(StartPayload payload) override;
  boost::asio::awaitable<bool> forget(std::string agent, std::string sessionID) override;
  boost::asio::awaitable<VelmoRequest> sendTest(std::string keyID) override;
  boost::asio::awaitable<VelmoRequest> sendDemo(std::string keyID) override;
  boost::asio::awaitable<std::map<std::string, Date>> presence() override;

 private:
  URLRequest build(std::string method, std::string path, std::optional<std::string> query,
                   std::chrono::milliseconds timeout) const;
  boost::asio::awaitable<VelmoRequest> testRequest(std::string path, std::string keyID);

  HubEndpoint endpoint_;
  std::optional<VelmoAnswer::Channel> via_;
  std::shared_ptr<URLSession> session_;
};

}  // namespace velmo
