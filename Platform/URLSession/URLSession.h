#pragma once
// The HTTP client of the programs: libcurl's multi interface driven from an Asio executor, so a
// loop that awaits a transfer never blocks on it. HTTP/1.1, and HTTP/2 where TLS offers it, with
// one pool of connections per session: requests to one server reuse a kept connection, and
// HTTP/2 requests share it.
//
// Always: no redirects followed (unless a request asks for it), no cookies, no cache, only http and https. No proxy either
// (whatever http_proxy says), unless the session is configured with one: loopback and the
// local network are reached directly, and only the clients of outside services (the cloud's
// web services, the updater) honour the user's proxy. A time-out is the longest time without a byte moving, never a cap on the whole
// transfer. Cancelling the awaiting coroutine (Asio's per-operation cancellation) ends its
// transfer at once and throws operation_aborted.
//
// A session belongs to one executor whose io_context runs on one thread: create it, call it and
// destroy it there. Destroying it ends the transfers in flight with operation_aborted.
//
// Asio headers: include this only from source files that await it.

#include "Platform/Time/Clock.h"
#include "Platform/URLSession/URLRequest.h"
#include "Platform/URLSession/URLSessionConfiguration.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace velmo {

class URLSession {
 public:
  using Proxy = URLProxy;
  using Configuration = URLSessionConfiguration;

  // What a streamed transfer hands over as it arrives. The handlers run on the session's
  // executor, inside the session: they must not destroy it. Returning false ends the transfer
  // there, as a success; an exception ends it and comes out of stream().
  struct StreamHandlers {
    // Once, when the head of the final response is in: its status.
    std::function<bool(int status)> onResponse;
    // Each piece of the body, in order.
    std::function<bool(std::span<const std::uint8_t> piece)> onData;
  };

  // The clock counts the time-outs; tests hand a ManualClock.
  explicit URLSession(const boost::asio::any_io_executor& executor, Clock& clock = Clock::system(),
                      Configuration configuration = {});
  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  // The whole response. Any HTTP status is a response; URLError when the transfer fails before
  // the body is complete (and for a header name or value that cannot be sent, or an unknown
  // method), operation_aborted when cancelled.
  boost::asio::awaitable<URLResponse> data(URLRequest request);
  // The body goes to the handlers instead; returns the status, as data() does, and puts the
  // final response's URL (URLResponse::url) in `finalURL` when given.
  boost::asio::awaitable<int> stream(URLRequest request, StreamHandlers handlers, std::string* finalURL = nullptr);

  class Multi;

 private:
  std::shared_ptr<Multi> multi_;
};

}  // namespace velmo
