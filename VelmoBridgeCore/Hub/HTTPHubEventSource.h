#pragma once
// The hub event source over the hub's loopback HTTP API. Every call reads the token again and
// sends nothing without one. The event stream may go 45 s without a byte (the hub pings every
// 15 s); every other read 15 s.
//
// A source belongs to the executor it was made on (its URL session does); copies share the
// session.

#include "VelmoBridgeCore/Hub/HubEndpoint.h"
#include "VelmoBridgeCore/Hub/HubEventSource.h"

#include <boost/asio/any_io_executor.hpp>

#include <exception>
#include <memory>

namespace velmo {

class URLSession;

class HTTPHubEventSource final : public HubEventSource {
 public:
  struct SourceError : std::exception {
    enum class Case { status, noToken };

    static SourceError status(int code) { return SourceError(Case::status, code); }
    static SourceError noToken() { return SourceError(Case::noToken, 0); }

    Case kind;
    int statusCode;  // the HTTP status of `status`, -1 without an HTTP response; 0 for noToken

    const char* what() const noexcept override;
    bool operator==(const SourceError& other) const noexcept {
      return kind == other.kind && statusCode == other.statusCode;
    }

   private:
    SourceError(Case kind, int statusCode) : kind(kind), statusCode(statusCode) {}
  };

  static constexpr std::chrono::seconds streamTimeout{45};
  static constexpr std::chrono::seconds readTimeout{15};

  // The clock counts the time-outs.
  HTTPHubEventSource(const boost::asio::any_io_executor& executor, HubEndpoint endpoint,
                     Clock& clock = Clock::system());
  static HTTPHubEventSource local(const boost::asio::any_io_executor& executor, const EnvironmentMap& environment,
                                  Clock& clock = Clock::system());

  boost::asio::awaitable<SSEItemStream> connect() override;
  boost::asio::awaitable<std::vector<VelmoRequest>> pendingRequests() override;
  boost::asio::awaitable<std::vector<VelmoRequest>> allRequests() override;
  boost::asio::awaitable<std::optional<std::vector<Conversation>>> conversations() override;
  // Absent without a request for a session id that is not one, and for a conversation of
  // another session.
  boost::asio::awaitable<std::optional<Conversation>> conversation(std::string agent, std::string sessionID) override;
  // Absent on any failure.
  boost::asio::awaitable<std::optional<StartOptions>> startOptions() override;

 private:
  URLRequest build(std::string method, std::string path, std::optional<std::string> query,
                   std::chrono::milliseconds timeout) const;
  boost::asio::awaitable<std::vector<VelmoRequest>> requests(std::optional<std::string> query);

  boost::asio::any_io_executor executor_;
  Clock* clock_;
  HubEndpoint endpoint_;
  std::shared_ptr<URLSession> session_;
};

}  // namespace velmo
