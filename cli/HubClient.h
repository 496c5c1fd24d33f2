#pragma once
// velmo's client of the hub's loopback API: the base address, the bearer token, and one
// request per call on a fresh connection, with no retry, logging or decoding. No proxy can
// apply: the client only ever connects to 127.0.0.1.

#include "cli/HTTPConnection.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class HubClient {
 public:
  struct Response {
    int status = -1;
    std::string body;
  };

  // A response whose body is read as it arrives, one line at a time.
  class LineStream {
   public:
    int status() const noexcept { return status_; }
    // The next line without its line feed (and carriage return); nullopt when the stream ends.
    // Each read may wait up to the idle timeout; throws TransportError.
    std::optional<std::string> nextLine();

   private:
    friend class HubClient;
    LineStream(HTTPConnection connection, int status, std::chrono::milliseconds idleTimeout)
        : connection_(std::move(connection)), status_(status), idleTimeout_(idleTimeout) {}

    HTTPConnection connection_;
    int status_;
    std::chrono::milliseconds idleTimeout_;
    std::string pending_;
    bool ended_ = false;
  };

  // No single exchange lasts longer than this, whatever timeout the caller passes.
  static constexpr std::chrono::seconds transferLimit{3600};

  HubClient(std::string token, int port);
  // The port comes from VELMO_PORT in the environment.
  HubClient(std::string token, const EnvironmentMap& environment)
      : HubClient(std::move(token), VelmoEnvironment::port(environment)) {}

  // "http://127.0.0.1:<port>".
  const std::string& baseAddress() const noexcept { return baseAddress_; }
  const std::string& token() const noexcept { return token_; }
  int port() const noexcept { return port_; }

  // Sends the request and reads the whole response within the timeout (in seconds, at most the
  // transfer limit). A body is sent as "application/json". A reply that is not HTTP gives
  // status -1. Throws TransportError: refused at once, timedOut, or failed (also for a path
  // that cannot be a request target, and for a response body longer than `maxBodyBytes`);
  // notOurHub, before anything is sent, when the socket that accepted the connection does not
  // belong to this user or the kernel cannot say whose it is.
  Response send(std::string_view method, std::string_view path, const std::optional<std::string_view>& body,
                double timeoutSeconds, std::size_t maxBodyBytes = std::numeric_limits<std::size_t>::max()) const;

  // A GET whose body is streamed; only the gap between two reads is limited, by the idle
  // timeout. A reply that is not HTTP gives status -1. Throws TransportError when the stream
  // cannot be started, notOurHub as send() does.
  LineStream stream(std::string_view path, std::chrono::milliseconds idleTimeout) const;

  // The request's bytes as they go on the wire.
  std::string requestBytes(std::string_view method, std::string_view path,
                           const std::optional<std::string_view>& body) const;
  // A path that starts with "/" and holds only visible ASCII characters.
  static bool isRequestTarget(std::string_view path) noexcept;

 private:
  // Connects, then makes sure the accepted end is this user's before the token goes out.
  HTTPConnection connect(HTTPConnection::Deadline deadline) const;

  std::string token_;
  int port_;
  std::string baseAddress_;
};

}  // namespace velmo
