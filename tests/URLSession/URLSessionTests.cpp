/*
 * Checks URLSession against a scripted loopback server, and URLComponents on its own. The session
 * and the server share one loop in the fixture, so neither moves unless the test turns it. A
 * typical test starts a call, waits until the server holds the request, sends the raw bytes of a
 * reply, waits for the call to end and then reads its value or exception. Time-outs follow a
 * manual clock that moves only with clock.advance(). The server counts requests and connections
 * over the whole test, so the expected counts and indexes grow from one step to the next.
 */
#include "Platform/Time/ManualClock.h"
#include "Platform/URLSession/URLComponents.h"
#include "Platform/URLSession/URLError.h"
#include "Platform/URLSession/URLSession.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/Ports.h"
#include "tests/Support/StrangersListener.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::runUntil;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The head of a received request, field names in lower case, one per line after the request line.
std::vector<std::string> headLines(const std::string& request) {
  std::vector<std::string> lines;
  const std::string head = request.substr(0, request.find("\r\n\r\n"));
  // The last line has no line break after it, so end becomes the head's size and at goes past it,
  // which ends the loop. For "GET / HTTP/1.1\r\nHost: x", 23 characters long, at goes 0, 16, 25.
  for (std::size_t at = 0; at <= head.size();) {
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    std::string line = head.substr(at, end - at);
    // The request line is kept as received; in the others only the part before the colon is
    // lowered, so the values are still compared exactly.
    if (!lines.empty()) {
      for (char& c : line) {
        if (c == ':') break;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    lines.push_back(line);
    at = end + 2;
  }
  return lines;
}

// The code a failed transfer threw; 0 when it did not throw a URLError.
template <typename T>
int errorCode(const testing::Spawned<T>& call) {
  // value() rethrows what ended the transfer. Success and other exceptions both give 0, so a
  // comparison with a real code fails for them.
  try {
    call.value();
  } catch (const URLError& error) {
    return error.code();
  } catch (...) {
  }
  return 0;
}

// True only for a call that ended with operation_aborted; one that returned normally or threw
// something else gives false.
template <typename T>
bool aborted(const testing::Spawned<T>& call) {
  try {
    call.value();
  } catch (const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
  } catch (...) {
  }
  return false;
}

// The order of the members matters: session and server are built from loop and clock, so they come
// after them and are destroyed before them. The session is an optional so that a test can destroy
// it while a transfer is running.
struct URLSessionTest : ::testing::Test {
  testing::Loop loop;
  ManualClock clock;
  std::optional<URLSession> session{std::in_place, loop.executor(), clock};
  LoopbackServer server{loop.io};

  std::string url(const std::string& path = "/p/v1") const {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
  }
  // Turns the loop until the server holds `count` requests.
  void awaitRequests(std::size_t count) {
    // The count covers the whole test, not just the latest call. A failed ASSERT here leaves only
    // this helper, so the test itself goes on after it.
    ASSERT_TRUE(runUntil(loop.io, [&] { return server.requests().size() >= count; })) << server.requests().size();
  }
  template <typename T>
  void awaitDone(const testing::Spawned<T>& call) {
    ASSERT_TRUE(runUntil(loop.io, [&] { return call.done(); }));
  }
};

TEST_F(URLSessionTest, SendsOnlyTheGivenFieldsAndTheBodyAndReturnsAnyStatusWithItsBody) {
  struct Case {
    const char* name;
    std::string method;
    std::size_t bodyBytes;
    std::vector<std::string> expectedHead;
  };
  // The port is part of the field because it is not the default one for http.
  const std::string host = "host: 127.0.0.1:" + std::to_string(server.port());
  // A body past 1 MiB would make libcurl ask for "100 Continue" and wait a second for it; one of
  // 9 MiB also outlasts every socket buffer, so the upload must be driven to its end.
  const std::vector<Case> cases = {
      {"post", "POST", 30, {"POST /p/v1 HTTP/1.1", host, "x-velmo-key: 0123456789abcdef", "content-type: application/octet-stream", "content-length: 30"}},
      {"large post", "POST", 9'437'184, {"POST /p/v1 HTTP/1.1", host, "x-velmo-key: 0123456789abcdef", "content-type: application/octet-stream", "content-length: 9437184"}},
      {"get", "GET", 0, {"GET /p/v1 HTTP/1.1", host, "x-velmo-key: 0123456789abcdef", "content-type: application/octet-stream"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    URLRequest request{c.method, url(), {{"X-Velmo-Key", "0123456789abcdef"}, {"Content-Type", "application/octet-stream"}},
                       std::vector<std::uint8_t>(c.bodyBytes, 0x5a)};
    auto call = loop.start(session->data(std::move(request)));
    awaitRequests(i + 1);
    const std::string received = server.requests().at(i);
    // Comparing the whole list also catches any field that libcurl might add, such as accept or
    // user-agent.
    EXPECT_EQ(headLines(received), c.expectedHead);
    // What follows the blank line is the body: in a 184-byte request with the separator at 150,
    // 184 - 150 - 4 = 30 bytes.
    EXPECT_EQ(received.size() - received.find("\r\n\r\n") - 4, c.bodyBytes);

    server.send(server.connections() - 1,
                "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\nX-Next:  a b \r\nx-next: second\r\n\r\nnope!");
    awaitDone(call);
    // Repeated fields stay separate, in order and with their names as sent, while the blanks
    // around a value are cut: " a b " becomes "a b". header() ignores case and gives the first
    // match.
    const URLResponse expected{404, bytes("nope!"), {{"Content-Length", "5"}, {"X-Next", "a b"}, {"x-next", "second"}}, url()};
    EXPECT_EQ(call.value(), expected);
    ASSERT_TRUE(call.value().header("X-NEXT"));
    EXPECT_EQ(*call.value().header("X-NEXT"), "a b");
  }
}

TEST_F(URLSessionTest, AKeptConnectionServesTheNextRequest) {
  for (int i = 0; i < 2; ++i) {
    auto call = loop.start(session->data(URLRequest{"GET", url("/" + std::to_string(i))}));
    awaitRequests(static_cast<std::size_t>(i) + 1);
    // Both replies go to connection 0, so a request on a second connection would stay unanswered
    // and fail the wait, before the count below is even reached.
    server.send(0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    awaitDone(call);
    EXPECT_EQ(call.value().status, 200);
  }
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(URLSessionTest, FollowsNoRedirectAndUsesNoProxyWhateverTheEnvironmentSays) {
  // A proxy that would refuse everything.
  ASSERT_EQ(::setenv("http_proxy", "http://127.0.0.1:1", 1), 0);
  // Both spellings are set because libcurl itself reads only the lower-case one for http. They
  // stay set until the transfer has ended, so they are in force whenever they might be looked up.
  ASSERT_EQ(::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1), 0);
  auto call = loop.start(session->data(URLRequest{"GET", url("/from")}));
  awaitRequests(1);
  server.send(0, "HTTP/1.1 302 Found\r\nLocation: /to\r\nSet-Cookie: a=b\r\nContent-Length: 0\r\n\r\n");
  awaitDone(call);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(call.value().status, 302);
  EXPECT_EQ(call.value().url, url("/from"));

  // The cookie is not sent back.
  auto next = loop.start(session->data(URLRequest{"GET", url("/from")}));
  awaitRequests(2);
  EXPECT_THAT(server.requests().at(1), Not(HasSubstr("a=b")));
  server.send(server.connections() - 1, "HTTP/1.1 204 No Content\r\n\r\n");
  awaitDone(next);
  // One request for each call, so the redirect to /to was never followed.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(URLSessionTest, AskedToItFollowsRedirectsAndSaysWhereItEnded) {
  URLRequest request{"GET", url("/from")};
  request.followsRedirects = true;
  std::string body, finalURL;
  std::vector<int> statuses;
  URLSession::StreamHandlers handlers;
  handlers.onResponse = [&statuses](int status) {
    statuses.push_back(status);
    return true;
  };
  handlers.onData = [&body](std::span<const std::uint8_t> piece) {
    body.append(piece.begin(), piece.end());
    return true;
  };
  // The final address is written through the pointer, so finalURL has to outlive the transfer.
  auto call = loop.start(session->stream(request, handlers, &finalURL));
  awaitRequests(1);
  // This redirect has a body of its own, which must not reach onData: the text collected at the
  // end is "body", without "moved".
  server.send(0, "HTTP/1.1 302 Found\r\nLocation: /middle\r\nContent-Length: 5\r\n\r\nmoved");
  awaitRequests(2);
  EXPECT_THAT(server.requests().at(1), ::testing::StartsWith("GET /middle HTTP/1.1\r\n"));
  // The first Location was a bare path and this one is a whole URL with a query, so both forms are
  // followed.
  server.send(server.connections() - 1,
              "HTTP/1.1 301 Moved\r\nLocation: " + url("/end?x=1") + "\r\nContent-Length: 0\r\n\r\n");
  awaitRequests(3);
  server.send(server.connections() - 1, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
  awaitDone(call);
  EXPECT_EQ(call.value(), 200);
  // Only the final response is one for the handlers.
  EXPECT_EQ(statuses, std::vector<int>{200});
  EXPECT_EQ(body, "body");
  EXPECT_EQ(finalURL, url("/end?x=1"));

  // Only to http and https, and not for ever.
  struct Case {
    const char* name;
    std::string location;
    int redirects;
    int code;
  };
  // With a limit of N, the first request and its N follow-ups are all answered with a redirect, N
  // + 1 answers in all, and the last one is refused. The other scheme fails on its first answer.
  for (const Case& c : {Case{"another scheme", "ftp://127.0.0.1/x", 1, 1 /* CURLE_UNSUPPORTED_PROTOCOL */},
                        Case{"too many", "/again", URLRequest::maxRedirects + 1, 47 /* CURLE_TOO_MANY_REDIRECTS */}}) {
    SCOPED_TRACE(c.name);
    // Requests from the earlier steps still count, so each wait below starts from here.
    const std::size_t before = server.requests().size();
    auto failing = loop.start(session->data(request));
    for (int i = 0; i < c.redirects; ++i) {
      awaitRequests(before + static_cast<std::size_t>(i) + 1);
      server.send(server.connections() - 1,
                  "HTTP/1.1 302 Found\r\nLocation: " + c.location + "\r\nContent-Length: 0\r\n\r\n");
    }
    awaitDone(failing);
    EXPECT_EQ(errorCode(failing), c.code);
  }
}

TEST_F(URLSessionTest, TransportFailuresCarryLibcurlsCode) {
  struct Case {
    const char* name;
    std::string reply;
    int code;
  };
  // The first reply has no status line, so it could only be HTTP/0.9, which libcurl refuses by
  // default. The last one promises 9 bytes and ends after 3.
  const std::vector<Case> cases = {
      {"not HTTP", "hello\r\n\r\n", 1},                                     // CURLE_UNSUPPORTED_PROTOCOL
      {"nothing", "", 52},                                                  // CURLE_GOT_NOTHING
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", 18},  // CURLE_PARTIAL_FILE
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto call = loop.start(session->data(URLRequest{"GET", url()}));
    awaitRequests(i + 1);
    // Each case closes its connection, so the next request opens a new one and connection i
    // belongs to case i.
    server.send(i, cases[i].reply);
    server.close(i);
    awaitDone(call);
    EXPECT_EQ(errorCode(call), cases[i].code);
  }

  // Nobody listens on a port that was just in use.
  std::uint16_t closedPort = 0;
  {
    LoopbackServer gone(loop.io);
    closedPort = gone.port();
  }
  auto refused = loop.start(session->data(URLRequest{"GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/"}));
  awaitDone(refused);
  EXPECT_EQ(errorCode(refused), 7);  // CURLE_COULDNT_CONNECT
  EXPECT_THAT(URLError(7).what(), HasSubstr("curl 7"));
}

// The true at the end of each request asks for the check of who owns the accepting socket. It has
// to let our own server through on a fresh connection and on a reused one, and stop the request
// before another user's.
TEST_F(URLSessionTest, ARequestForOurOwnServerGoesOutOnlyWhereOurOwnSocketAcceptedTheConnection) {
  // Ours, on a new connection and then on the kept one.
  for (int i = 0; i < 2; ++i) {
    auto call = loop.start(session->data(URLRequest{"GET", url("/" + std::to_string(i)), {}, {}, 60s, true}));
    awaitRequests(static_cast<std::size_t>(i) + 1);
    server.send(0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    awaitDone(call);
    EXPECT_EQ(call.value().status, 200);
  }
  EXPECT_EQ(server.connections(), 1u);

  // Skipping only here means that the part with our own server is still checked without root.
  if (const std::string why = testing::withoutStranger(); !why.empty()) GTEST_SKIP() << why;
  const std::uint16_t port = testing::freePort();
  // The stranger answers with a valid 200, so a request that did go out would end normally and
  // reach ADD_FAILURE instead of failing for another reason.
  testing::StrangersListener stranger(port, {.answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  ASSERT_TRUE(stranger.ready());
  const std::string theirs = "http://127.0.0.1:" + std::to_string(port) + "/v1/events";
  auto call = loop.start(session->data(URLRequest{"GET", theirs, {{"Authorization", "Bearer secret"}}, {}, 60s, true}));
  awaitDone(call);
  try {
    call.value();
    ADD_FAILURE() << "sent to another user's socket";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::abortedByCallback);
    EXPECT_EQ(error.peer(), (URLError::Peer{"127.0.0.1", port, true}));
    EXPECT_THAT(error.what(), HasSubstr("belongs to another user"));
  }
  // Not one byte arrived, so the Authorization field did not leave either.
  EXPECT_EQ(stranger.received(), "");
}

TEST_F(URLSessionTest, FieldsThatWouldBreakTheHeadAreRefusedBeforeAnythingIsSent) {
  // In order: a line break inside a value, a space in a field name, an empty name, and a method
  // that carries a path of its own.
  const std::vector<URLRequest> requests = {
      {"GET", url(), {{"X-Note", "a\r\nX-Injected: 1"}}},
      {"GET", url(), {{"X Note", "a"}}},
      {"GET", url(), {{"", "a"}}},
      {"GET /x", url()},
  };
  for (const URLRequest& request : requests) {
    auto call = loop.start(session->data(request));
    // There is no wait here: the call must have failed by the time start() returns.
    EXPECT_EQ(errorCode(call), 43);  // CURLE_BAD_FUNCTION_ARGUMENT
  }
  // Turning the loop gives a connection begun by mistake the chance to show up before the count is
  // checked.
  loop.settle();
  EXPECT_EQ(server.connections(), 0u);
}

// The time-out counts from the last byte: a stream that keeps sending lives past many of them,
// and one that falls silent ends one time-out after its last byte.
TEST_F(URLSessionTest, TheTimeOutIsTheLongestSilenceNotACapOnTheTransfer) {
  std::string body;
  int status = 0;
  URLSession::StreamHandlers handlers;
  handlers.onResponse = [&](int s) {
    status = s;
    return true;
  };
  handlers.onData = [&](std::span<const std::uint8_t> piece) {
    body.append(piece.begin(), piece.end());
    return true;
  };
  URLRequest request{"GET", url("/v1/events"), {}, {}, 45s};
  auto stream = loop.start(session->stream(std::move(request), handlers));
  awaitRequests(1);
  server.send(0, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The head must have been taken before the clock moves, because the silence is measured from the
  // last bytes received.
  ASSERT_TRUE(runUntil(loop.io, [&] { return status == 200; }));
  // Each silence is 44 of the 45 seconds allowed. Four of them make 176 seconds, so a cap on the
  // whole transfer would have ended it at the second.
  for (int ping = 0; ping < 4; ++ping) {
    clock.advance(44s);
    loop.settle();
    ASSERT_FALSE(stream.done()) << "ended after ping " << ping;
    const std::string comment = ": ping\n\n";
    // The 8 is the chunk's length in hexadecimal: ": ping" and two line feeds.
    server.send(0, "8\r\n" + comment + "\r\n");
    // Waits until the handler has the ping; otherwise the clock could move on before the session
    // has seen it, and the silence would seem longer than it was.
    ASSERT_TRUE(runUntil(loop.io, [&] { return body.size() == comment.size() * (ping + 1); }));
  }
  // 44 seconds after the last ping the stream still lives, and one more second makes exactly 45.
  clock.advance(44s);
  loop.settle();
  EXPECT_FALSE(stream.done());
  clock.advance(1s);
  loop.settle();
  ASSERT_TRUE(stream.done());
  EXPECT_EQ(errorCode(stream), 28);  // CURLE_OPERATION_TIMEDOUT
  EXPECT_TRUE(URLError(28).timedOut());
  EXPECT_TRUE(runUntil(loop.io, [&] { return server.connection(0).closedByPeer; })) << "the connection stays open";

  // A server that never answers at all.
  auto silent = loop.start(session->data(URLRequest{"POST", url(), {}, bytes("x"), 5s}));
  awaitRequests(2);
  // No byte ever comes back, so the 5 seconds run from the request itself: 4999 ms is still within
  // them and 5000 ms is not.
  clock.advance(4999ms);
  loop.settle();
  EXPECT_FALSE(silent.done());
  clock.advance(1ms);
  loop.settle();
  EXPECT_EQ(errorCode(silent), 28);
}

// A server that sends a byte now and then never trips the time-out; the deadline ends the
// transfer all the same, counted from its start.
TEST_F(URLSessionTest, TheDeadlineEndsATransferThatKeepsTrickling) {
  URLRequest request{"POST", url(), {}, bytes("x"), 30s};
  // Trace: four steps of 20 s reach 80 s, 19 more make 99, and the last one makes 100. The longest
  // silence is 20 s, below the time-out of 30, so only the deadline can end the call.
  request.deadline = 100s;
  auto call = loop.start(session->data(std::move(request)));
  awaitRequests(1);
  // A thousand bytes are promised and only four come, so the transfer cannot finish by itself.
  server.send(0, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
  std::size_t sent = 0;
  for (; sent < 4; ++sent) {
    clock.advance(20s);
    loop.settle();
    ASSERT_FALSE(call.done()) << "ended after byte " << sent;
    server.send(0, "a");
    loop.settle();
  }
  clock.advance(19s);
  loop.settle();
  EXPECT_FALSE(call.done());
  clock.advance(1s);
  loop.settle();
  ASSERT_TRUE(call.done());
  EXPECT_EQ(errorCode(call), 28);  // CURLE_OPERATION_TIMEDOUT
  EXPECT_TRUE(runUntil(loop.io, [&] { return server.connection(0).closedByPeer; })) << "the connection stays open";
}

TEST_F(URLSessionTest, ACancelledTransferEndsAtOnceAndClosesItsConnection) {
  auto call = loop.start(session->data(URLRequest{"POST", url(), {}, bytes("sealed"), 60s}));
  awaitRequests(1);
  call.cancel();
  loop.settle();
  ASSERT_TRUE(call.done());
  EXPECT_TRUE(aborted(call));
  EXPECT_TRUE(runUntil(loop.io, [&] { return server.connection(0).closedByPeer; }));
  // A timer left behind would still be waiting on the clock after its transfer had gone.
  EXPECT_EQ(clock.waiting(), 0u) << "a time-out is still pending";

  // The session goes on serving.
  auto next = loop.start(session->data(URLRequest{"GET", url()}));
  awaitRequests(2);
  // The cancelled call took connection 0 with it, so this request arrives on connection 1.
  server.send(1, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  awaitDone(next);
  EXPECT_EQ(next.value().status, 200);
}

TEST_F(URLSessionTest, DestroyingTheSessionEndsItsTransfers) {
  auto call = loop.start(session->data(URLRequest{"GET", url()}));
  awaitRequests(1);
  // The call still refers to the session when it goes, so the session must end the transfer
  // itself; the call then finishes as if it had been cancelled.
  session.reset();
  loop.settle();
  ASSERT_TRUE(call.done());
  EXPECT_TRUE(aborted(call));
  EXPECT_TRUE(runUntil(loop.io, [&] { return server.connection(0).closedByPeer; }));
}

TEST_F(URLSessionTest, AHandlerEndsTheStreamWithTheStatusOrWithItsException) {
  struct Case {
    const char* name;
    bool stopAtHead;  // else stop at the first piece of the body
    bool throws;
  };
  const std::vector<Case> cases = {
      {"head refused", true, false}, {"body refused", false, false}, {"handler throws", false, true}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    int pieces = 0;
    URLSession::StreamHandlers handlers;
    handlers.onResponse = [&](int) { return !c.stopAtHead; };
    handlers.onData = [&](std::span<const std::uint8_t>) {
      ++pieces;
      if (c.throws) throw std::runtime_error("reader failed");
      return false;
    };
    auto stream = loop.start(session->stream(URLRequest{"GET", url()}, handlers));
    awaitRequests(i + 1);
    // Only 11 of the 100 promised bytes are sent, so it must be the handler that ends the
    // transfer.
    server.send(i, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 100\r\n\r\nfirst piece");
    awaitDone(stream);
    // A refused head means that onData is never called; otherwise the first piece is also the
    // last.
    EXPECT_EQ(pieces, c.stopAtHead ? 0 : 1);
    if (c.throws) {
      EXPECT_THROW(stream.value(), std::runtime_error);
    } else {
      // Returning false is a normal way to stop, so the call gives the status instead of throwing.
      EXPECT_EQ(stream.value(), 401);
    }
    // The rest of the response is still owed on this connection, so it cannot serve another
    // request. Closing it is also what makes connection i belong to case i.
    EXPECT_TRUE(runUntil(loop.io, [&] { return server.connection(i).closedByPeer; }));
  }
}

TEST(URLComponents, TheHostCanOnlyBeTheHost) {
  struct Case {
    std::string host;
    std::optional<std::string> url;
  };
  // An IPv6 address counts as a host only in brackets, since "::1" followed by ":4751" could not
  // be told apart from a longer address.
  const std::vector<Case> cases = {
      {"127.0.0.1", "http://127.0.0.1:4751/p/v1"},
      {"Mac.local", "http://Mac.local:4751/p/v1"},
      {"[::1]", "http://[::1]:4751/p/v1"},
      // Pasted into a URL text, each of these would address another server or path.
      {"evil.example:80/x#", std::nullopt},
      {"a@b", std::nullopt},
      {"evil.example/x?", std::nullopt},
      {"::1", std::nullopt},
      {"a b", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((URLComponents{"http", c.host, 4751, "/p/v1"}.string()), c.url) << c.host;
  }
  // Without a port there is no colon after the host, and the query is joined on with its question
  // mark.
  EXPECT_EQ((URLComponents{"https", "api.example", std::nullopt, "/3/device/ab", "via=lan"}.string()),
            "https://api.example/3/device/ab?via=lan");
  // Ports outside 1 to 65535, a path without its leading slash, and a "?" or "#" that would end
  // the path or the query early all give no URL.
  for (const URLComponents& refused :
       {URLComponents{"http", "h", 0, "/"}, URLComponents{"http", "h", 65536, "/"}, URLComponents{"http", "h", 1, "p"},
        URLComponents{"http", "h", 1, "/p?x"}, URLComponents{"http", "h", 1, "/p", "x#y"}}) {
    EXPECT_EQ(refused.string(), std::nullopt) << refused.path;
  }
}

TEST(URLComponents, ReadsAURLWithTheSchemeAndHostAsWrittenAndAPortOnlyWhenGiven) {
  struct Case {
    const char* text;
    std::optional<URLComponents> parts;
  };
  // Parsing resolves dot segments, so "/a/../x" becomes "/x", and drops the fragment and any user
  // name and password. A port of 443 stays even though it is the default for https, while a colon
  // with nothing after it counts as no port.
  const Case cases[] = {
      {"https://u.test/updates/latest.json", URLComponents{"https", "u.test", std::nullopt, "/updates/latest.json"}},
      {"https://U.Test:443/a/../VelmoDassik-1.0-5.zip?x=1#top",
       URLComponents{"https", "U.Test", 443, "/VelmoDassik-1.0-5.zip", "x=1"}},
      {"HTTPS://u.test", URLComponents{"HTTPS", "u.test", std::nullopt, "/"}},
      {"http://127.0.0.1:8080/p", URLComponents{"http", "127.0.0.1", 8080, "/p"}},
      {"https://user:pw@[::1]:4751/x", URLComponents{"https", "[::1]", 4751, "/x"}},
      {"https://u.test:/x", URLComponents{"https", "u.test", std::nullopt, "/x"}},
      {"ftp://u.test/x", URLComponents{"ftp", "u.test", std::nullopt, "/x"}},
      // No host, or none that libcurl would not invent from the path.
      {"https:///nohost", std::nullopt},
      {"https://", std::nullopt},
      {"https://?x", std::nullopt},
      {"https://:443/x", std::nullopt},
      {"https:u.test/x", std::nullopt},
      {"mailto:x@u.test", std::nullopt},
      {"/updates/latest.json", std::nullopt},
      {"u.test/x", std::nullopt},
      {"1http://u.test/", std::nullopt},
      {"://u.test/", std::nullopt},
      {" https://u.test/", std::nullopt},
      {"https://u.test/a b", std::nullopt},
      {"https://u.test:99999/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(URLComponents::parse(c.text), c.parts) << c.text;
  EXPECT_EQ(URLComponents::parse(std::string_view("https://u.test/x\0y", 18)), std::nullopt);
}

TEST(URLComponents, TheLastPathComponentAndOneMore) {
  // A slash at the end is passed over, and the path is split before it is decoded: "/a%2Fb.zip" is
  // one component, "a/b.zip", not two.
  const auto last = [](const char* path) { return URLComponents{"https", "u.test", std::nullopt, path}.lastPathComponent(); };
  EXPECT_EQ(last("/updates/VelmoDassik-1.0-5.zip"), "VelmoDassik-1.0-5.zip");
  EXPECT_EQ(last("/updates/"), "updates");
  EXPECT_EQ(last("/VelmoDassik-1.0%20beta-5.zip"), "VelmoDassik-1.0 beta-5.zip");
  EXPECT_EQ(last("/a%2Fb.zip"), "a/b.zip");
  EXPECT_EQ(last("/"), "");

  const URLComponents base{"https", "u.test", 8443, "/updates", "v=1"};
  // The new component goes at the end of the path, ahead of the query, which is kept.
  EXPECT_EQ(base.appendingPathComponent("VelmoDassik-1.3-42.zip").string(),
            "https://u.test:8443/updates/VelmoDassik-1.3-42.zip?v=1");
  // The slash already there is not doubled, and the "/" and "?" inside the name are encoded, so
  // the name can neither add a folder level nor start a query.
  EXPECT_EQ((URLComponents{"https", "u.test", std::nullopt, "/updates/"}.appendingPathComponent("a b/c?.zip").string()),
            "https://u.test/updates/a%20b%2fc%3f.zip");
  // Encoding on the way in and decoding on the way out cancel each other, so the name comes back
  // unchanged.
  EXPECT_EQ(base.appendingPathComponent("a b.zip").lastPathComponent(), "a b.zip");
}

}  // namespace
}  // namespace velmo
