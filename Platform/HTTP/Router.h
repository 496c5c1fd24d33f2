#pragma once
// Routes of one listener: method, path pattern with ":name" parameters, an optional body limit,
// and guards that see every request before its route or body.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/HTTP/Request.h"
#include "Platform/HTTP/Response.h"

namespace velmo::HTTP {

// A handler runs as a coroutine on the server's io_context. When its client goes away (or the
// server is cut) while it waits, the server cancels it: the operation it awaits completes with
// boost::asio::error::operation_aborted (thrown as boost::system::system_error, or returned with
// as_tuple), and every later co_await of an asynchronous operation in the same coroutine chain
// throws the same. Clean-up after that must not await (the stores live on the same loop, so a
// plain call will do), or must first co_await this_coro::reset_cancellation_state(). Whatever the
// handler then returns is dropped. Tasks the handler co_spawns on its own are not cancelled.
using Handler = std::function<boost::asio::awaitable<Response>(const Request&)>;
// A handler given the request itself, for a route whose handler may wait long: the server then
// keeps nothing of the request (its fields, its body) while the handler runs.
using OwningHandler = std::function<boost::asio::awaitable<Response>(Request)>;

// How a route that answers later sends its response, from the server's loop. Copies share one
// turn of the connection: the first call answers, later ones are dropped, and so is a call after
// the connection closed. Until the call the connection holds no coroutine for the request.
class Reply {
 public:
  class Target {
   public:
    virtual void replyLater(std::uint64_t turn, Response response) = 0;
    virtual boost::asio::cancellation_slot goneSlot() = 0;

   protected:
    ~Target() = default;
  };

  Reply(std::shared_ptr<Target> target, std::uint64_t turn) : target_(std::move(target)), turn_(turn) {}
  void operator()(Response response) const { target_->replyLater(turn_, std::move(response)); }
  // Emitted (terminal) when the client goes away, or the server is cut, before the reply: the
  // route should then reply soon (with anything; it is dropped) and let go of what it holds.
  // One handler at a time may be assigned to it.
  boost::asio::cancellation_slot cancellation() const { return target_->goneSlot(); }

 private:
  std::shared_ptr<Target> target_;
  std::uint64_t turn_;
};

// A handler that takes the request over and answers through its Reply, now or later; the server
// keeps nothing of the request meanwhile. A handler that throws before it replies answers 500.
using LaterHandler = std::function<void(Request, Reply)>;

// Runs once the request head is parsed, before routing and before any body byte is read. A
// response answers in place of the route.
using Guard = std::function<std::optional<Response>(const Request&)>;

// How much body a route collects, and its own answer when the body is longer or cannot be read.
// The server never holds more than `maxBytes` of it; a declared length over the limit is answered
// before any of the body is read.
struct BodyLimit {
  std::size_t maxBytes = 0;
  std::function<Response(const Request&)> onFailure;
};

class Router {
 public:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // literal, or ":name" for a parameter
    Handler handler;
    OwningHandler owning;           // in place of `handler` when set
    LaterHandler later;             // in place of `handler` when set
    std::optional<BodyLimit> body;  // none: the route reads no body
  };

  Router();

  // Routes match in the order they were added. A route without a body limit reads no body; a
  // request that carries one anyway is answered and its connection closed.
  void add(std::string method, std::string_view pattern, Handler handler, std::optional<BodyLimit> body = {});
  void get(std::string_view pattern, Handler handler) { add("GET", pattern, std::move(handler)); }
  void post(std::string_view pattern, Handler handler, std::optional<BodyLimit> body = {}) {
    add("POST", pattern, std::move(handler), std::move(body));
  }
  void del(std::string_view pattern, Handler handler) { add("DELETE", pattern, std::move(handler)); }
  void addOwning(std::string method, std::string_view pattern, OwningHandler handler,
                 std::optional<BodyLimit> body = {});

  void addLater(std::string method, std::string_view pattern, LaterHandler handler,
                std::optional<BodyLimit> body = {});

  // Guards run in the order they were added; the first that answers wins.
  void addGuard(Guard guard) { guards_.push_back(std::move(guard)); }
  // Answers what no route matches (wrong method included); by default 404 with an empty body.
  void setFallback(Handler handler) { fallback_ = std::move(handler); }

  struct Match {
    const Route* route = nullptr;
    std::vector<std::pair<std::string, std::string>> parameters;
  };
  std::optional<Match> match(std::string_view method, std::string_view path) const;
  std::optional<Response> guard(const Request& request) const;
  const Handler& fallback() const { return fallback_; }

 private:
  std::vector<Route> routes_;
  std::vector<Guard> guards_;
  Handler fallback_;
};

}  // namespace velmo::HTTP
