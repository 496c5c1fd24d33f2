#pragma once
// What the bridge's suites share: requests and dates to feed them, a scripted HTTP peer on
// the test's own loop, and stand-ins for the hub and the stores.

#include "Platform/URLSession/URLError.h"
#include "VelmoBridgeCore/Hub/HubAnswerer.h"
#include "VelmoBridgeCore/Hub/HubEventSource.h"
#include "VelmoBridgeCore/Store/ReplyStore.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/SampleRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmo::testing {

inline Date date(std::int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

inline VelmoRequest pendingRequest(std::string id, VelmoRequest::Kind kind = VelmoRequest::Kind::permission) {
  return sampleRequest({.id = std::move(id), .kind = kind, .detail = "ls", .createdAt = date(1'735'689'000)});
}

// The exception a finished coroutine threw, as T; nothing when it threw something else or
// nothing.
template <typename E, typename T>
std::optional<E> thrown(const Spawned<T>& call) {
  try {
    call.value();
  } catch (const E& error) {
    return error;
  } catch (...) {
  }
  return std::nullopt;
}

// A loopback HTTP peer that answers what the test tells it to, on the test's loop.
struct ScriptedPeer {
  explicit ScriptedPeer(Loop& loop) : loop(loop), server(loop.io) {}

  std::string host() const { return "127.0.0.1"; }
  std::uint16_t port() const { return server.port(); }

  // Turns the loop until the peer holds `count` requests; the last one.
  std::string awaitRequest(std::size_t count) {
    EXPECT_TRUE(runUntil(loop.io, [&] { return server.requests().size() >= count; })) << server.requests().size();
    const auto requests = server.requests();
    return requests.size() >= count ? requests[count - 1] : std::string();
  }
  // An answer on the newest connection.
  void reply(int status, const std::string& body, const std::string& reason = "X") {
    server.send(server.connections() - 1, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  template <typename T>
  void awaitDone(const Spawned<T>& call) {
    ASSERT_TRUE(runUntil(loop.io, [&] { return call.done(); }));
  }

  Loop& loop;
  LoopbackServer server;
};

// The head of a request up to its blank line.
inline std::string head(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 2); }
inline std::string body(const std::string& request) {
  const std::size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// A hub whose event stream and lists the test scripts, one connection at a time.
class FakeSource final : public HubEventSource {
 public:
  struct Connection {
    std::exception_ptr connectFailure{};  // connect() throws it
    std::exception_ptr pendingFailure{};  // pendingRequests() throws it
    std::vector<VelmoRequest> pending{};
    std::optional<std::vector<VelmoRequest>> all{};  // none: allRequests() throws
    std::optional<std::vector<Conversation>> conversations{};
  };

  explicit FakeSource(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Connections after the scripted ones are refused.
  std::deque<Connection> script;
  // The producer of the stream of the latest connection.
  std::optional<SSEItemStream::Continuation> feed;
  int connects = 0;
  // What conversation() gives, by conversation key; absent for the others.
  std::map<std::string, Conversation> full;
  // What startOptions() gives, and how often it was asked.
  std::optional<StartOptions> options;
  int optionAsks = 0;

  boost::asio::awaitable<SSEItemStream> connect() override {
    ++connects;
    current_ = Connection{};
    current_.connectFailure = std::make_exception_ptr(URLError(7));
    if (!script.empty()) {
      current_ = std::move(script.front());
      script.pop_front();
    }
    if (current_.connectFailure) std::rethrow_exception(current_.connectFailure);
    auto [stream, continuation] = SSEItemStream::make(executor_, Clock::system());
    feed = continuation;
    co_return std::move(stream);
  }
  boost::asio::awaitable<std::vector<VelmoRequest>> pendingRequests() override {
    if (current_.pendingFailure) std::rethrow_exception(current_.pendingFailure);
    co_return current_.pending;
  }
  boost::asio::awaitable<std::vector<VelmoRequest>> allRequests() override {
    if (!current_.all) throw URLError(52);
    co_return *current_.all;
  }
  boost::asio::awaitable<std::optional<std::vector<Conversation>>> conversations() override {
    co_return current_.conversations;
  }
  boost::asio::awaitable<std::optional<Conversation>> conversation(std::string agent, std::string sessionID) override {
    const auto found = full.find(Conversation::key(agent, sessionID));
    if (found == full.end()) co_return std::nullopt;
    co_return found->second;
  }
  boost::asio::awaitable<std::optional<StartOptions>> startOptions() override {
    ++optionAsks;
    co_return options;
  }

 private:
  boost::asio::any_io_executor executor_;
  Connection current_;
};

// A reply store and an answerer that are there and hold nothing.
class EmptyReplies final : public ReplyStore {
 public:
  boost::asio::awaitable<ReplyBatch> fetchReplies(std::optional<ReplyChangeToken>) override { co_return ReplyBatch{}; }
  boost::asio::awaitable<void> deleteReply(std::string) override { co_return; }
};

class RecordingAnswerer final : public HubAnswerer {
 public:
  boost::asio::awaitable<HubAnswerOutcome> answer(std::string id, VelmoAnswer) override {
    answered.push_back(std::move(id));
    co_return HubAnswerOutcome::applied;
  }
  std::vector<std::string> answered;
};

}  // namespace velmo::testing
