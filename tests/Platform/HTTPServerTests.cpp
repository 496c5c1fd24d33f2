/*
 * Exercises an HTTP server end to end over real loopback sockets, comparing the bytes and
 * connection endings a client sees with what the handlers observe. makeRouter builds routes whose
 * handlers record into a shared Probe, and the fixture starts a RunningServer with them on a
 * thread of its own. A test sends raw requests through a blocking Client, waits on a Probe future
 * until the handler has reached a known point, then steers it with RunningServer::run, which
 * executes on the server's thread. That order matters: the Probe's channel, stream and stored
 * reply exist only once the matching "started" promise is set, and each promise can be set just
 * once.
 */
#include "Platform/HTTP/Server.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <future>
#include <stdexcept>

#include "tests/Platform/HTTPTestSupport.h"
#include "tests/Support/Eventually.h"

namespace velmo::HTTP {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using testing::Client;
using testing::patience;
using testing::RunningServer;

// Waits a bounded time, so a signal that does not come fails the test's expectation instead of
// blocking in get(). The future is left unconsumed, so the caller can still call get() for the
// value.
template <typename T>
bool arrives(std::future<T>& future) {
  return future.wait_for(patience) == std::future_status::ready;
}

// What the handlers let a test see and steer. Touched by handlers on the server's thread and by
// the test through futures, atomics and RunningServer::run.
struct Probe {
  // Counted by /text and the echo routes only. Tests use it to show that a reply came from a guard
  // or a body limit and not from the handler.
  std::atomic<int> handlerCalls{0};
  // A promise accepts one set_value and one get_future; a second call of either throws. A route
  // that signals through one can therefore be requested once per test, unless the test puts a new
  // promise in place first.
  std::promise<void> waitStarted;
  std::promise<error_code> waitEnded;
  std::promise<void> heldStarted;
  // Created by the /held handler, because the channel needs that coroutine's executor. It is null
  // until heldStarted is set.
  std::unique_ptr<asio::experimental::channel<void(error_code)>> release;
  // Shared between the response that streams it and the test, which keeps writing to it after the
  // handler has returned.
  std::shared_ptr<ResponseStream> stream;
  std::promise<void> streamStarted;
  std::promise<void> streamTerminated;
  // A route that answers later: its reply while it waits, and its client's going.
  std::optional<Reply> later;
  std::promise<void> laterStarted;
  // Set from the cancellation handler of /later/held, so it tells a cancelled wait from one that
  // ended with a reply.
  std::promise<void> laterGone;
};

Response json(std::string body) { return Response(200, {{"Content-Type", "application/json"}}, std::move(body)); }

// The handlers capture the probe by reference, so it has to outlive the server that owns the
// returned router.
Router makeRouter(Probe& probe) {
  Router router;
  // Pairs the limit in bytes with the reply for a body that breaks it. A body of 64 bytes reaches
  // the handler; one of 65 is answered with "{}" instead.
  const BodyLimit smallBody{64, [](const Request&) { return json("{}"); }};
  // An empty optional lets the request go on to its route; a Response ends it there. The prefix
  // test covers paths under /guarded that have no route as well.
  router.addGuard([](const Request& request) -> std::optional<Response> {
    if (request.path.starts_with("/guarded") && request.headers.value("Authorization") != "Bearer t") {
      return Response(401, {{"Content-Type", "application/json"}}, R"({"error":"unauthorized"})");
    }
    return std::nullopt;
  });
  router.get("/text", [&probe](const Request&) -> asio::awaitable<Response> {
    ++probe.handlerCalls;
    co_return Response(200, {{"Content-Type", "text/plain"}}, "hello");
  });
  // Returns the decoded path parameter and the body joined by a colon, so one string shows both:
  // "/echo/a%20b" with body "one" gives "a b:one". The parameter is dereferenced unchecked, which
  // holds because both routes using this handler declare ":name".
  auto echo = [&probe](const Request& request) -> asio::awaitable<Response> {
    ++probe.handlerCalls;
    co_return Response(200, {}, *request.parameter("name") + ":" + request.body);
  };
  router.post("/echo/:name", echo, smallBody);
  router.post("/guarded/:name", echo, smallBody);
  // Sets fields that clash with the server's own framing: a length of 999 for a 3-byte body, a
  // Connection and a Transfer-Encoding field, and a value with a line break in it. Of the five,
  // the client should see X-A alone, beside the server's own Content-Length of 3.
  router.get("/framing", [](const Request&) -> asio::awaitable<Response> {
    Response response(299, {{"X-A", "1"}, {"content-length", "999"}, {"Connection", "keep-alive"},
                            {"X-Split", "a\r\nInjected: yes"}, {"Transfer-Encoding", "chunked"}},
                      "abc");
    response.reason = "Fine";
    co_return response;
  });
  router.get("/nothing", [](const Request&) -> asio::awaitable<Response> { co_return Response(204); });
  router.get("/throws", [](const Request&) -> asio::awaitable<Response> {
    throw std::runtime_error("broken");
    // Not reached, but its presence makes the lambda a coroutine, so the exception surfaces when
    // the awaitable is awaited and not when the handler is called.
    co_return Response(200);
  });
  router.get("/slow", [](const Request&) -> asio::awaitable<Response> {
    auto executor = co_await asio::this_coro::executor;
    // Each post suspends the handler and goes back through the loop, giving requests pipelined
    // behind this one twenty chances to overtake it if the server did not keep their order.
    for (int i = 0; i < 20; ++i) co_await asio::post(executor, asio::use_awaitable);
    co_return Response(200, {}, "slow");
  });
  router.get("/wait", [&probe](const Request&) -> asio::awaitable<Response> {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, std::chrono::hours(1));
    // Nothing suspends between this signal and the timer wait, so the loop cannot run a
    // cancellation in between: once the test sees the signal, whatever it causes finds the timer
    // pending.
    probe.waitStarted.set_value();
    try {
      co_await timer.async_wait(asio::use_awaitable);
      probe.waitEnded.set_value(error_code{});
    } catch (const boost::system::system_error& error) {
      probe.waitEnded.set_value(error.code());
      // Rethrown after recording the code, so the cancellation still unwinds through the server's
      // own handling of the request.
      throw;
    }
    co_return Response(200, {}, "waited");
  });
  router.get("/held", [&probe](const Request&) -> asio::awaitable<Response> {
    auto executor = co_await asio::this_coro::executor;
    // A capacity of one lets try_send succeed even if the handler has not reached its receive yet;
    // the message then waits in the buffer.
    probe.release = std::make_unique<asio::experimental::channel<void(error_code)>>(executor, 1);
    probe.heldStarted.set_value();
    co_await probe.release->async_receive(asio::use_awaitable);
    co_return Response(200, {}, "released");
  });
  router.get("/events", [&probe](const Request&) -> asio::awaitable<Response> {
    probe.stream = std::make_shared<ResponseStream>();
    // Written before the response is returned, so the piece is already queued when the server
    // starts the body. Clients see it as the first chunk, after the head.
    probe.stream->write(": connected\n\n");
    probe.stream->onTermination([&probe] { probe.streamTerminated.set_value(); });
    // Signalled after the stream is stored and its termination callback set, so a test that has
    // waited for it can use the stream and rely on streamTerminated.
    probe.streamStarted.set_value();
    co_return Response::streamed(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}},
                                 probe.stream);
  });
  // Replies twice before the handler even returns. The first reply is the answer and the second
  // has to be ignored.
  router.addLater("GET", "/later/now", [](Request request, Reply reply) {
    reply(Response(200, {}, "now:" + request.path));
    reply(Response(200, {}, "again"));
  });
  router.addLater("GET", "/later/throws", [](Request, Reply) { throw std::runtime_error("broken"); });
  // The exception comes after the request has been answered, so it must not produce a 500 on top
  // of the reply.
  router.addLater("GET", "/later/replies-then-throws", [](Request, Reply reply) {
    reply(Response(200, {}, "replied"));
    throw std::runtime_error("broken");
  });
  router.addLater("POST", "/later/held", [&probe](Request request, Reply reply) {
    EXPECT_EQ(request.body, "body");
    // Replies at once, as a route should; nobody reads it.
    reply.cancellation().assign([&probe](asio::cancellation_type) {
      (*probe.later)(Response(200, {}, "gone"));
      probe.later.reset();
      probe.laterGone.set_value();
    });
    // Moved out after the cancellation handler is assigned, since that step still needs the local
    // object. The signal comes last, so a test that has seen it finds the reply in place.
    probe.later = std::move(reply);
    probe.laterStarted.set_value();
  }, BodyLimit{64, [](const Request&) { return json("{}"); }});
  return router;
}

// Each test calls start() itself instead of relying on SetUp, so it can choose the settings first.
// The helpers return once the handler has signalled, which makes the probe's stream or stored
// reply ready to use.
class HTTPServer : public ::testing::Test {
 protected:
  void start(ServerSettings settings = {}) { server = std::make_unique<RunningServer>(makeRouter(probe), settings); }
  std::uint16_t port() const { return server->port(); }
  // A client whose GET /events the handler has answered with probe.stream.
  std::unique_ptr<Client> openStream(std::string_view version = "1.1") {
    // Takes the only future streamStarted can give, so a test that calls this helper must not ask
    // for that one itself. Futures for other signals, such as streamTerminated, stay free to take.
    auto started = probe.streamStarted.get_future();
    auto client = std::make_unique<Client>(port());
    EXPECT_TRUE(client->send("GET /events HTTP/" + std::string(version) + "\r\n\r\n"));
    EXPECT_TRUE(arrives(started));
    return client;
  }
  // A client whose POST /later/held waits for probe.later.
  std::unique_ptr<Client> holdLater() {
    // Uses up the future of laterStarted. A further held request in the same test needs a new
    // promise first.
    auto started = probe.laterStarted.get_future();
    auto client = std::make_unique<Client>(port());
    EXPECT_TRUE(client->send("POST /later/held HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"));
    EXPECT_TRUE(arrives(started));
    return client;
  }
  // Invokes the stored reply on the server's thread and leaves it stored, so a test can call this
  // twice to check that a second answer is dropped. Once a cancellation has reset probe.later
  // there is nothing left to call.
  void replyLater(std::string body) {
    server->run([this, body] { (*probe.later)(Response(200, {}, body)); });
  }
  void TearDown() override {
    // What the handlers made belongs to the server's loop and goes before it.
    if (server) {
      // While the server's thread is joinable, run() posts the work and waits for it, which needs
      // a loop that is still running. Tests that stop or cut the server call finishes() before
      // they end; it joins the thread, and this work then runs in place.
      server->run([this] {
        probe.release.reset();
        probe.later.reset();
      });
    }
  }

  // Declared before the server so that it is destroyed after it: handlers and callbacks hold
  // references into the probe until the server's thread has been joined.
  Probe probe;
  std::unique_ptr<RunningServer> server;
};

TEST_F(HTTPServer, WritesResponsesExactlyAsGivenWithTheirLength) {
  start();
  struct Case {
    const char* target;
    std::string response;
  } cases[] = {
      {"/text", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"},
      // The server owns the framing fields, and never writes a field that would split the head.
      {"/framing", "HTTP/1.1 299 Fine\r\nX-A: 1\r\nContent-Length: 3\r\n\r\nabc"},
      {"/nothing", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"},
      {"/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"/throws", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"},
  };
  // One connection serves the whole table, so a wrong length or a stray byte in one answer would
  // also spoil the head read for the next case.
  Client client(port());
  for (const Case& c : cases) {
    ASSERT_TRUE(client.send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto response = client.readResponse();
    EXPECT_EQ(response.head + response.body, c.response) << c.target;
  }
}

TEST_F(HTTPServer, KeepsConnectionsOpenUnlessTheClientEndsThem) {
  start();
  struct Case {
    const char* request;
    // An empty optional means the response must carry no Connection field. The server states it
    // when it closes, or when an HTTP/1.0 client asked for keep-alive, which is not that version's
    // default.
    std::optional<std::string> connectionField;
    bool staysOpen;
  } cases[] = {
      {"GET /text HTTP/1.1\r\n\r\n", std::nullopt, true},
      {"GET /text HTTP/1.1\r\nConnection: close\r\n\r\n", "close", false},
      {"GET /text HTTP/1.0\r\n\r\n", "close", false},
      {"GET /text HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", true},
  };
  for (const Case& c : cases) {
    Client client(port());
    ASSERT_TRUE(client.send(c.request));
    auto first = client.readResponse();
    EXPECT_EQ(first.body, "hello") << c.request;
    EXPECT_EQ(first.headers.value("Connection"), c.connectionField) << c.request;
    if (c.staysOpen) {
      // A repeat of the same request shows the connection is usable, not merely left open.
      ASSERT_TRUE(client.send(c.request));
      EXPECT_EQ(client.readResponse().body, "hello") << c.request;
    } else {
      EXPECT_TRUE(client.endsWithoutMore()) << c.request;
    }
  }
}

TEST_F(HTTPServer, AnswersPipelinedRequestsInOrder) {
  start();
  Client client(port());
  // Five requests go out in one send, so the server has to find each boundary itself: the "one"
  // body runs straight into the next "GET", and the chunked body ends at its empty chunk. The
  // first route is the slow one, which would expose answers sent out of order.
  ASSERT_TRUE(client.send(
      "GET /slow HTTP/1.1\r\n\r\n"
      "POST /echo/a%20b HTTP/1.1\r\nContent-Length: 3\r\n\r\none"
      "GET /text HTTP/1.1\r\n\r\n"
      "POST /echo/c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n"
      "GET /missing HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.readResponse().body, "slow");
  EXPECT_EQ(client.readResponse().body, "a b:one");
  EXPECT_EQ(client.readResponse().body, "hello");
  EXPECT_EQ(client.readResponse().body, "c:two");
  EXPECT_EQ(client.readResponse().status, 404);
}

TEST_F(HTTPServer, CollectsBodiesSentInPieces) {
  start();
  Client client(port());
  // The breaks fall inside the method's path, a field name, the blank line, a chunk size and chunk
  // data. Size "1" then "0" is hexadecimal 10, that is 16 bytes, filled by "0123456789", "ab" and
  // "cdef"; the 3 bytes "xyz" follow as a second chunk.
  for (const char* piece : {"POST /ec", "ho/x HTTP/1.1\r\nTransfer-Enc", "oding: chunked\r\n\r", "\n", "1", "0\r\n",
                            "0123456789", "ab", "cdef\r\n", "3\r\nxyz\r\n0\r", "\n\r\n"}) {
    ASSERT_TRUE(client.send(piece));
  }
  EXPECT_EQ(client.readResponse().body, "x:0123456789abcdefxyz");
  // Sent on the same connection, so it also shows that the chunked body before it was consumed to
  // its exact end.
  for (const char* piece : {"POST /echo/y HTTP/1.1\r\nContent-Length: 4\r\n\r\n", "12", "3", "4"}) {
    ASSERT_TRUE(client.send(piece));
  }
  EXPECT_EQ(client.readResponse().body, "y:1234");
}

TEST_F(HTTPServer, AnswersOversizedHeadsAndCloses) {
  start();
  // Sizes a field by name plus value, leaving out the separator and line end: "X-Big" is 5 bytes,
  // so field(81'920) has a value of 81'915 bytes and sits exactly at the limit.
  auto field = [](std::size_t bytes) { return "X-Big: " + std::string(bytes - 5, 'v') + "\r\n"; };
  // Gives each field its own name, F1000 onwards, at 6 bytes of name and value. A thousand of them
  // come to 6'000 bytes, far below the size limit, so the count alone decides these cases.
  auto fields = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "F" + std::to_string(1000 + i) + ": 1\r\n";
    return text;
  };
  struct Case {
    const char* name;
    std::string head;
    int status;
  } cases[] = {
      {"a field at its limit", "GET /text HTTP/1.1\r\n" + field(81'920) + "\r\n", 200},
      {"a field one byte over", "GET /text HTTP/1.1\r\n" + field(81'921) + "\r\n", 431},
      {"all fields over", "GET /text HTTP/1.1\r\n" + field(41'000) + field(41'000) + "\r\n", 431},
      {"the most fields", "GET /text HTTP/1.1\r\n" + fields(1'000) + "\r\n", 200},
      {"one field too many", "GET /text HTTP/1.1\r\n" + fields(1'001) + "\r\n", 431},
      {"a target too long", "GET /" + std::string(81'920, 't') + " HTTP/1.1\r\n\r\n", 414},
      {"not HTTP", "GET /text HTTP/1.1\r\nBad Field\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    Client client(port());
    ASSERT_TRUE(client.send(c.head)) << c.name;
    auto response = client.readResponse();
    EXPECT_EQ(response.status, c.status) << c.name;
    // After a refused head the server does not go on to another request on that connection, so the
    // answer must announce the close and the close must follow.
    if (c.status != 200) {
      EXPECT_EQ(response.headers.value("Connection"), "close") << c.name;
      EXPECT_TRUE(client.endsWithoutMore()) << c.name;
    }
  }
}

TEST_F(HTTPServer, AnswersABodyOverTheRouteLimitWithTheRoutesOwnReplyWithoutReadingIt) {
  start();
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"declared length over the limit, no body sent", "POST /echo/x HTTP/1.1\r\nContent-Length: 10000000\r\n\r\n"},
      {"declared length over the limit, part sent", "POST /echo/x HTTP/1.1\r\nContent-Length: 65\r\n\r\n0123456789"},
      {"chunks past the limit", "POST /echo/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n28\r\n" +
                                    std::string(40, 'a') + "\r\n28\r\n" + std::string(40, 'b') + "\r\n"},
      {"a body that cannot be read", "POST /echo/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nnot a size\r\n"},
      {"a continue is not offered for a body too long",
       "POST /echo/x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 65\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Client client(port());
    ASSERT_TRUE(client.send(c.request)) << c.name;
    auto response = client.readResponse();
    EXPECT_EQ(response.head, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                             "Connection: close\r\n\r\n")
        << c.name;
    EXPECT_EQ(response.body, "{}") << c.name;
    EXPECT_TRUE(client.endsWithoutMore()) << c.name;
  }
  // Zero calls prove that the replies above came from the limit and that no handler started on a
  // partial body.
  EXPECT_EQ(probe.handlerCalls, 0);

  Client client(port());
  ASSERT_TRUE(client.send("POST /echo/x HTTP/1.1\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'z')));
  EXPECT_EQ(client.readResponse().body, "x:" + std::string(64, 'z'));
  // With a body inside the limit the server sends the interim 100 before the body arrives.
  // readResponse returns at a 1xx head without looking for a body, so the final answer is read
  // separately below.
  ASSERT_TRUE(client.send("POST /echo/x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  EXPECT_EQ(client.readResponse().head, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send("body"));
  EXPECT_EQ(client.readResponse().body, "x:body");
  // A route that reads no body answers, and the connection closes rather than read it.
  ASSERT_TRUE(client.send("GET /text HTTP/1.1\r\nContent-Length: 100000\r\n\r\n"));
  auto response = client.readResponse();
  EXPECT_EQ(response.body, "hello");
  EXPECT_EQ(response.headers.value("Connection"), "close");
  EXPECT_TRUE(client.endsWithoutMore());
}

TEST_F(HTTPServer, GuardAnswersBeforeTheRouteAndBeforeAnyBodyIsRead) {
  start();
  {
    Client client(port());
    // The declared body is far over the route's 64 bytes and asks for a 100. Getting 401 shows
    // that the guard comes before both the limit reply and the continue; the connection then
    // closes because the body is still unread.
    ASSERT_TRUE(client.send("POST /guarded/x HTTP/1.1\r\nContent-Length: 5000000\r\nExpect: 100-continue\r\n\r\n"));
    auto response = client.readResponse();
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.body, R"({"error":"unauthorized"})");
    EXPECT_EQ(response.headers.value("Connection"), "close");
    EXPECT_TRUE(client.endsWithoutMore());
  }
  Client client(port());
  ASSERT_TRUE(client.send("GET /guarded/nowhere HTTP/1.1\r\n\r\n"));  // guards see unrouted paths too
  EXPECT_EQ(client.readResponse().status, 401);
  // Reuses the connection of the refused GET, so a 401 to a request without a body leaves the
  // connection open.
  ASSERT_TRUE(client.send("POST /guarded/x HTTP/1.1\r\nAuthorization: Bearer t\r\nContent-Length: 2\r\n\r\nok"));
  EXPECT_EQ(client.readResponse().body, "x:ok");
  EXPECT_EQ(probe.handlerCalls, 1);
}

TEST_F(HTTPServer, AClientThatGoesAwayCancelsItsWaitingHandler) {
  start();
  auto started = probe.waitStarted.get_future();
  auto ended = probe.waitEnded.get_future();
  Client client(port());
  ASSERT_TRUE(client.send("GET /wait HTTP/1.1\r\n\r\n"));
  // The client may go only after the handler is waiting; an earlier close could end the connection
  // before there is a wait to cancel.
  ASSERT_TRUE(arrives(started));
  client.close();
  ASSERT_TRUE(arrives(ended));
  EXPECT_EQ(ended.get(), asio::error::operation_aborted);
}

TEST_F(HTTPServer, ARouteThatAnswersLaterIsAnsweredOnceAndItsConnectionGoesOn) {
  start();
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases{
      {"/later/now", 200, "now:/later/now"},  // the second reply is dropped
      {"/later/throws", 500, ""},
      {"/later/replies-then-throws", 200, "replied"},
  };
  Client client(port());
  for (const Case& c : cases) {
    ASSERT_TRUE(client.send("GET " + c.target + " HTTP/1.1\r\n\r\n"));
    const auto response = client.readResponse();
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
    // A follow-up on the same connection catches surplus output: if "again" or a late 500 had been
    // sent, it would be read here in place of "hello".
    ASSERT_TRUE(client.send("GET /text HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.readResponse().body, "hello") << c.target;
  }
}

TEST_F(HTTPServer, ARouteThatAnswersLaterRepliesFromTheLoopAndLaterRequestsFollowInOrder) {
  start();
  auto client = holdLater();
  // Sent while the route waits: read ahead, and answered after its reply.
  ASSERT_TRUE(client->send("GET /text HTTP/1.1\r\n\r\n"));
  // Silence here means two things: the held route has not answered, and the /text request behind
  // it was not answered ahead of its turn.
  EXPECT_TRUE(client->quietFor(std::chrono::milliseconds(100)));
  replyLater("later");
  replyLater("again");  // dropped: the turn is over
  EXPECT_EQ(client->readResponse().body, "later");
  EXPECT_EQ(client->readResponse().body, "hello");
  EXPECT_TRUE(client->quietFor(std::chrono::milliseconds(100)));
  // A second wait on the same connection.
  probe.laterStarted = std::promise<void>();
  // The handler sets laterStarted on each held request, and setting the used promise again would
  // throw inside it, hence the new promise before the request goes out.
  auto started = probe.laterStarted.get_future();
  ASSERT_TRUE(client->send("POST /later/held HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"));
  ASSERT_TRUE(arrives(started));
  replyLater("second");
  EXPECT_EQ(client->readResponse().body, "second");
  EXPECT_EQ(server->connectionCount(), 1u);
}

TEST_F(HTTPServer, AClientThatGoesAwayCancelsTheWaitOfARouteThatAnswersLater) {
  start();
  auto gone = probe.laterGone.get_future();
  auto client = holdLater();
  // A short wait with the client still connected rules out a cancellation that fires without
  // cause; the close below must be what triggers it.
  EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  client->close();
  ASSERT_TRUE(arrives(gone));
  // Polled because the cancellation handler signals from inside the teardown, which may be before
  // the server has dropped the connection from its count.
  EXPECT_TRUE(::velmo::testing::eventually([&] { return server->connectionCount() == 0; }, patience));
}

TEST_F(HTTPServer, AStopLetsARouteThatAnswersLaterReply) {
  start();
  auto gone = probe.laterGone.get_future();
  auto client = holdLater();
  server->stop();
  // Empty work queued behind the stop works as a barrier: when it returns, the handlers the stop
  // had already posted have run, so the check below is not merely too early.
  server->run([] {});
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // a stop lets it wait
  replyLater("after stop");
  auto response = client->readResponse();
  EXPECT_EQ(response.body, "after stop");
  EXPECT_EQ(response.headers.value("Connection"), "close");
  EXPECT_TRUE(client->endsWithoutMore());
  EXPECT_TRUE(server->finishes());
}

TEST_F(HTTPServer, CutCancelsTheWaitOfARouteThatAnswersLater) {
  start();
  auto gone = probe.laterGone.get_future();
  auto client = holdLater();
  server->cut();
  ASSERT_TRUE(arrives(gone));
  // A cut sends no answer. The reply "gone", made while the wait is being cancelled, must not
  // reach the client.
  EXPECT_TRUE(client->endsWithoutMore());
  EXPECT_TRUE(server->finishes());
}

TEST_F(HTTPServer, StreamsABodyUntilTheClientGoesAway) {
  start();
  auto started = probe.streamStarted.get_future();
  auto terminated = probe.streamTerminated.get_future();
  Client client(port());
  ASSERT_TRUE(client.send("GET /events HTTP/1.1\r\n\r\n"));
  // Reads the head alone, since readResponse would go on collecting chunks until the last one, and
  // this stream is not finished.
  EXPECT_EQ(client.readHead().head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(client.readChunk(), ": connected\n\n");
  ASSERT_TRUE(arrives(started));
  server->run([&] {
    probe.stream->write("");  // must not end the chunked body
    probe.stream->write("event: a\n\n");
  });
  EXPECT_EQ(client.readChunk(), "event: a\n\n");
  EXPECT_EQ(terminated.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  client.close();
  ASSERT_TRUE(arrives(terminated));
  // The test's own reference keeps the stream object alive after the client has gone; a false
  // result is how a producer learns that its pieces go nowhere.
  EXPECT_FALSE(server->run([&] { return probe.stream->write("late"); }));
}

TEST_F(HTTPServer, AFinishedStreamEndsItsBodyAndTheConnectionGoesOn) {
  start();
  auto started = probe.streamStarted.get_future();
  Client client(port());
  ASSERT_TRUE(client.send("GET /events HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(arrives(started));
  // The piece and the finish are queued in one go, so finishing has to send what is still waiting
  // before the last chunk.
  server->run([&] {
    probe.stream->write("data: 1\n\n");
    probe.stream->finish();
  });
  auto response = client.readResponse();
  // readResponse returns a chunked body only after the empty last chunk, so getting here proves
  // that the stream was ended properly.
  EXPECT_EQ(response.body, ": connected\n\ndata: 1\n\n");
  ASSERT_TRUE(client.send("GET /text HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.readResponse().body, "hello");
}

TEST_F(HTTPServer, ACutStreamClosesTheConnectionOfAClientThatStoppedReading) {
  start();
  auto terminated = probe.streamTerminated.get_future();
  auto client = openStream();
  // The client reads nothing, so once the socket buffers are full the pieces stay queued.
  const std::string piece(1 << 20, 'x');
  std::size_t written = 0;
  const auto queued = [&] { return server->run([&] { return probe.stream->queuedBytes(); }); };
  // Writes 1 MiB pieces until 16 MiB are stuck in the queue. The second condition stops at 64 MiB,
  // so a queue that fails to build up ends the loop instead of running on.
  while (queued() < 16 * piece.size() && written < (64u << 20)) {
    ASSERT_TRUE(server->run([&] { return probe.stream->write(piece); }));
    written += piece.size();
  }
  server->run([&] { probe.stream->cut(); });
  ASSERT_TRUE(arrives(terminated));
  // A cut throws the queue away, unlike finish(), which sends it.
  EXPECT_EQ(queued(), 0u);
  EXPECT_FALSE(server->run([&] { return probe.stream->write("late"); }));
  // What was handed to the socket may still arrive; then the connection ends, without the last chunk.
  const std::string received = client->readToEnd();
  // The bytes received include the head and chunk framing and still come to less than the pieces
  // written, because the queued ones were dropped. Without the last chunk the client can tell a
  // cut body from a complete one.
  EXPECT_LT(received.size(), written);
  EXPECT_FALSE(received.ends_with("0\r\n\r\n"));
}

TEST_F(HTTPServer, AStreamCutBeforeItsFirstWriteStillClosesTheConnection) {
  start();
  auto terminated = probe.streamTerminated.get_future();
  auto client = openStream();
  // The test adds no piece of its own, so the stream may hold nothing beyond the handler's
  // greeting when it is cut. The connection must end even with no further write to bring that
  // about.
  server->run([&] { probe.stream->cut(); });
  ASSERT_TRUE(arrives(terminated));
  EXPECT_FALSE(client->readToEnd().ends_with("0\r\n\r\n"));
}

TEST_F(HTTPServer, StreamsToAnHTTP10ClientUpToTheClose) {
  start();
  auto terminated = probe.streamTerminated.get_future();
  auto client = openStream("1.0");
  server->run([&] { probe.stream->finish(); });
  // HTTP/1.0 has no chunked encoding, so the head carries neither a length nor a
  // Transfer-Encoding. readResponse then reads up to the close, which is what marks the end of the
  // body.
  auto response = client->readResponse();
  EXPECT_EQ(response.head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.body, ": connected\n\n");
  EXPECT_TRUE(arrives(terminated));
}

TEST_F(HTTPServer, StopsGracefully) {
  start();
  Client idle(port());
  ASSERT_TRUE(idle.send("GET /text HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(idle.readResponse().body, "hello");
  Client partial(port());
  // An unfinished head does not count as a request in progress, so a graceful stop closes this
  // connection just as it closes the idle one.
  ASSERT_TRUE(partial.send("GET /te"));
  auto held = probe.heldStarted.get_future();
  Client busy(port());
  ASSERT_TRUE(busy.send("GET /held HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(arrives(held));

  server->stop();
  auto drained = server->drained();
  EXPECT_TRUE(idle.endsWithoutMore());
  EXPECT_TRUE(partial.endsWithoutMore());
  // The listener goes with the stop, so a new connection is refused while the busy one is still
  // being served.
  EXPECT_FALSE(Client(port()).connected());
  server->run([] {});
  EXPECT_EQ(drained.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // the busy one is open

  server->run([&] { probe.release->try_send(error_code{}); });
  auto response = busy.readResponse();
  EXPECT_EQ(response.body, "released");
  EXPECT_EQ(response.headers.value("Connection"), "close");
  EXPECT_TRUE(busy.endsWithoutMore());
  EXPECT_TRUE(arrives(drained));
  EXPECT_TRUE(server->finishes());
}

TEST_F(HTTPServer, DrainedCompletesAtOnceWithoutConnectionsAndEndsWhenItsWaitIsCancelled) {
  start();
  auto idle = server->drained();
  EXPECT_TRUE(arrives(idle));

  auto held = probe.heldStarted.get_future();
  Client busy(port());
  ASSERT_TRUE(busy.send("GET /held HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(arrives(held));
  boost::asio::cancellation_signal cancel;
  // The signal has to outlive this wait, which is bound to its slot. The future is set on
  // completion and on cancellation alike, so the timeout check below is needed to show that the
  // wait was pending.
  auto waiting = server->drained(&cancel);
  server->run([] {});
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Emitted on the server's thread, where the waiting coroutine runs, because a cancellation
  // signal is not made for use from several threads at once.
  server->run([&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  EXPECT_TRUE(arrives(waiting));
  // Cancelling gives up the waiting and nothing else: the busy connection is still there and gets
  // its answer below.
  EXPECT_EQ(server->connectionCount(), 1u);
  // Answered before the fixture lets go of what the handler waits on.
  server->run([&] { probe.release->try_send(error_code{}); });
  EXPECT_EQ(busy.readResponse().body, "released");
}

TEST_F(HTTPServer, StopEndsAStreamedBodyAfterWhatIsQueued) {
  start();
  auto terminated = probe.streamTerminated.get_future();
  auto client = openStream();
  server->run([&] { probe.stream->write("data: last\n\n"); });
  server->stop();
  const auto response = client->readResponse();
  // A stop treats an open stream like finish(): queued pieces go out, then the last chunk, without
  // which this read would not return.
  EXPECT_EQ(response.body, ": connected\n\ndata: last\n\n");
  ASSERT_TRUE(arrives(terminated));
  EXPECT_TRUE(client->endsWithoutMore());
  EXPECT_TRUE(server->finishes());
}

TEST_F(HTTPServer, CutCancelsWorkInProgress) {
  start();
  auto started = probe.waitStarted.get_future();
  auto ended = probe.waitEnded.get_future();
  Client client(port());
  ASSERT_TRUE(client.send("GET /wait HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(arrives(started));
  server->stop();
  server->run([] {});  // whatever the stop set off has run
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // a stop lets it wait
  // The same wait that outlasted the stop is aborted by the cut, which is the difference between
  // the two calls.
  server->cut();
  ASSERT_TRUE(arrives(ended));
  EXPECT_EQ(ended.get(), asio::error::operation_aborted);
  EXPECT_TRUE(client.endsWithoutMore());
  EXPECT_TRUE(server->finishes());
}

TEST_F(HTTPServer, NetworkListenerTimeouts) {
  ServerSettings settings;
  settings.idleTimeout = std::chrono::milliseconds(30);
  settings.readTimeout = std::chrono::milliseconds(30);
  start(settings);
  Client served(port());
  // The response has to be read first, so that the close which follows is the idle limit running
  // between requests and not one that cuts the answer short.
  ASSERT_TRUE(served.send("GET /text HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(served.readResponse().body, "hello");
  EXPECT_TRUE(served.endsWithoutMore());  // idle between requests
  Client silent(port());
  EXPECT_TRUE(silent.endsWithoutMore());  // idle before the first request
  Client slow(port());
  ASSERT_TRUE(slow.send("GET /text HT"));
  EXPECT_TRUE(slow.endsWithoutMore());  // a head that does not come in time
}

TEST_F(HTTPServer, AHeadLimitCountsFromTheWaitsStartAndSparesRequestsWhoseHeadIsIn) {
  ServerSettings settings;
  settings.headTimeout = std::chrono::milliseconds(50);
  start(settings);
  auto heldStarted = probe.heldStarted.get_future();
  Client held(port());
  ASSERT_TRUE(held.send("GET /held HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(arrives(heldStarted));

  // Bytes that keep coming do not put the limit off: the head has to be in by then.
  Client trickling(port());
  const std::string head = "GET /text HTTP/1.1\r\nX-Slow: " + std::string(4000, 'x');
  bool cut = false;
  // Sends a byte about every 2 ms and leaves out the closing blank line. The 4'028 bytes would
  // take some 8 seconds, far beyond the 50 ms limit, so a limit restarted by each byte would let
  // the loop run to its end. A failed send, or a socket that turns readable, shows that the server
  // has ended the connection.
  for (std::size_t at = 0; at < head.size() && !cut; ++at) {
    cut = !trickling.send(head.substr(at, 1)) || !trickling.quietFor(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(cut || trickling.endsWithoutMore());

  // The limit counts again from the end of each response.
  Client served(port());
  ASSERT_TRUE(served.send("GET /text HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(served.readResponse().body, "hello");
  EXPECT_TRUE(served.endsWithoutMore());

  // The held request arrived before both and is still served.
  server->run([&] { probe.release->try_send(error_code{}); });
  EXPECT_EQ(held.readResponse().body, "released");
}

TEST_F(HTTPServer, AtTheConnectionCapNewcomersTakeThePlaceOfConnectionsThatAwaitARequest) {
  ServerSettings settings;
  settings.maxConnections = 2;
  start(settings);
  auto heldStarted = probe.heldStarted.get_future();
  auto waitStarted = probe.waitStarted.get_future();
  Client held(port());
  ASSERT_TRUE(held.send("GET /held HTTP/1.1\r\n\r\n"));
  // Waits until the request is in its handler, since a connection still awaiting a request could
  // be displaced by the newcomers below.
  ASSERT_TRUE(arrives(heldStarted));

  // One that sends nothing and one that sends its head a piece at a time each give way to the
  // next newcomer, oldest first; the connection inside a request keeps its place.
  Client silent(port());
  // With the cap at 2, the places go held and silent, then held and trickling, then held and
  // newcomer, then held and next. Each arrival displaces the one connection that is not inside a
  // request.
  Client trickling(port());
  ASSERT_TRUE(trickling.send("GET /te"));
  EXPECT_TRUE(silent.endsWithoutMore());
  Client newcomer(port());
  EXPECT_TRUE(trickling.endsWithoutMore());
  ASSERT_TRUE(newcomer.send("GET /text HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(newcomer.readResponse().body, "hello");

  // A connection idle between requests gives way too.
  Client next(port());
  EXPECT_TRUE(newcomer.endsWithoutMore());

  // With every place inside a request, a newcomer is turned away.
  ASSERT_TRUE(next.send("GET /wait HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(arrives(waitStarted));
  // The client can connect at the socket level and still be turned away: it sees the connection
  // end with no response bytes.
  Client refused(port());
  EXPECT_TRUE(refused.endsWithoutMore());
  server->run([&] { probe.release->try_send(error_code{}); });
  EXPECT_EQ(held.readResponse().body, "released");
}

TEST_F(HTTPServer, AStreamToAClientThatStopsReadingBacksUpWhereItsProducerSeesIt) {
  start();
  auto terminated = probe.streamTerminated.get_future();
  auto client = openStream();
  const auto queued = [&] { return server->run([&] { return probe.stream->queuedBytes(); }); };
  const std::string piece(64 * 1024, 'x');
  // Thirty-two pieces of 64 KiB make 2 MiB. The writes succeed although the client reads nothing,
  // so a producer has to watch queuedBytes() to notice the backlog.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(server->run([&] { return probe.stream->write(piece); }));
  // Until the socket takes no more: two looks in a row find the same queue.
  std::optional<std::size_t> now;
  ::velmo::testing::eventually(
      [&] {
        // Stores the new size and yields the previous one. The optional starts empty, so the first
        // look cannot match; the sizes have to agree on two successive looks, for example
        // 1'900'000 and then 1'900'000 again.
        const auto before = std::exchange(now, queued());
        return before == now;
      },
      std::chrono::seconds(2));
  // Two megabytes written; the kernel holds a little of them, the stream's queue the rest.
  EXPECT_GT(now.value_or(0), std::size_t{1} << 20);
  server->run([&] { probe.stream->cut(); });
  ASSERT_TRUE(arrives(terminated));
}

TEST_F(HTTPServer, BindFailureSaysWhy) {
  start();
  asio::io_context io;
  ServerSettings settings;
  settings.port = port();
  // This server's io_context is never run, so the error must come straight out of start() and not
  // from work done later on the loop.
  Server second(io, settings, Router());
  try {
    second.start();
    FAIL() << "a second listener on the same port started";
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::address_in_use);
    EXPECT_EQ(error.code().message(), "Address already in use");
  }
}

}  // namespace
}  // namespace velmo::HTTP
